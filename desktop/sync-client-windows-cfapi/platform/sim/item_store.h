// Where the folders and bytes of one sync root's items live, as the
// on-demand file service's model (SimPlatform) reaches them: the simulator
// keeps them in the root's own folder (FolderStore); the FUSE service keeps
// the local ones in the folder under its mount and the rest in a backing
// store of the data folder. Paths are relative to the root with "/" between
// components ("" is the root itself). Calls come with the model's lock held;
// none follows a symbolic link, and every failure is an errno value.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"

namespace quenzil::cfapi::platform {

class ItemStore {
 public:
  virtual ~ItemStore() = default;

  // What is at `path`, without following a link there.
  virtual std::expected<RealEntry, int> stat(std::string_view path) const = 0;
  // True when a component of `path` before its last one is a symbolic link:
  // going through it could leave the root.
  virtual bool crosses_link(std::string_view path) const = 0;
  // The names in the folder at `path` (neither "." nor ".."), in no set order.
  virtual std::expected<std::vector<std::string>, int> list(std::string_view path) const = 0;

  // These answer 0 or the errno of what failed.
  virtual int make_folder(std::string_view path) = 0;
  // A new file of `size` bytes that holds no data yet.
  virtual int create_sparse(std::string_view path, uint64_t size) = 0;
  virtual int set_size(std::string_view path, uint64_t size) = 0;
  virtual int write_at(std::string_view path, uint64_t offset, std::string_view bytes) = 0;
  virtual std::expected<std::string, int> read_at(std::string_view path, uint64_t offset,
                                                  uint64_t length) const = 0;
  // Drops the file's data, keeping its size: its bytes are fetched again.
  virtual int dehydrate(std::string_view path, uint64_t size) = 0;
  // Every byte of the file at `path` is now its real content.
  virtual int completed(std::string_view path) = 0;
  // Removes the item and, for a folder, everything below it.
  virtual int remove_tree(std::string_view path) = 0;
  // Moves the item (a folder with everything below it), replacing a file
  // at `to`.
  virtual int rename(std::string_view from, std::string_view to) = 0;
};

}  // namespace quenzil::cfapi::platform
