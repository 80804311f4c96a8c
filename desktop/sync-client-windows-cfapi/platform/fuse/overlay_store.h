// Where the FUSE service keeps a sync root's items. Folders, links and
// every file whose bytes are all local live in the root's own folder, which
// the service opened before its mount covered it; a file whose bytes are
// not all local lives as a sparse file in a backing folder of the data
// folder, under a name of its own, until its last byte arrives and it moves
// into the root's folder. So when the client is not running the folder
// shows every local file with its real bytes and nothing else: no file
// there ever holds bytes that are not the file's content.
//
// Called with the FUSE service's lock held, like every ItemStore; the file
// descriptors it hands out are used without it.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "sync-client-windows-cfapi/platform/sim/item_store.h"

namespace quenzil::cfapi::platform {

class OverlayStore final : public ItemStore {
 public:
  // `folder`: the root's own folder (a descriptor of the directory itself);
  // `backing`: the folder of the files not all local, made when missing.
  static std::expected<std::shared_ptr<OverlayStore>, int> open(base::UniqueFd folder,
                                                                const std::filesystem::path& backing);

  // ItemStore
  std::expected<RealEntry, int> stat(std::string_view path) const override;
  bool crosses_link(std::string_view path) const override;
  std::expected<std::vector<std::string>, int> list(std::string_view path) const override;
  int make_folder(std::string_view path) override;
  int create_sparse(std::string_view path, uint64_t size) override;
  int set_size(std::string_view path, uint64_t size) override;
  int write_at(std::string_view path, uint64_t offset, std::string_view bytes) override;
  std::expected<std::string, int> read_at(std::string_view path, uint64_t offset, uint64_t length) const override;
  int dehydrate(std::string_view path, uint64_t size) override;
  int completed(std::string_view path) override;
  int remove_tree(std::string_view path) override;
  int rename(std::string_view from, std::string_view to) override;

  // --- For the kernel's requests

  // The full status of what is at `path` (st_blocks: the bytes on the disk).
  std::expected<struct stat, int> attributes(std::string_view path) const;
  // Opens the file at `path` where it lives (`flags` as for open(2)).
  std::expected<base::UniqueFd, int> open_file(std::string_view path, int flags) const;
  // A new local file (O_CREAT | O_EXCL with `flags`), a link, a folder mode.
  std::expected<base::UniqueFd, int> create_file(std::string_view path, int flags, mode_t mode);
  int make_link(std::string_view target, std::string_view path);
  std::expected<std::string, int> read_link(std::string_view path) const;
  int change_mode(std::string_view path, mode_t mode);
  int change_owner(std::string_view path, uid_t uid, gid_t gid);
  // `times` as utimensat takes them (UTIME_OMIT, UTIME_NOW allowed).
  int change_times(std::string_view path, const struct timespec times[2]);
  int statfs(struct statvfs& out) const;
  // The root's own folder, for fsync of folders.
  int folder_fd() const { return folder_.get(); }
  bool is_backed(std::string_view path) const { return backed_.contains(std::string(path)); }

  // --- The backing folder's record, saved with the model

  // The backing file of each file that is not all local, by path.
  const std::map<std::string, std::string>& backed() const { return backed_; }
  // Names of backing files that hold kept content for no visible item.
  bool backing_exists(std::string_view name) const;
  // Makes `name`, a backing file kept from an earlier run, the content of
  // the file at `path` (which must be backed already): its own backing
  // file goes.
  int adopt_backing(std::string_view path, std::string_view name);
  // Deletes a backing file nobody uses.
  void drop_backing(std::string_view name);
  // Every backing file, for finding those nobody uses.
  std::vector<std::string> backing_names() const;
  // Set by every change to what is stored; cleared by whoever saved it.
  bool take_changed() {
    promoted_ = false;
    return std::exchange(changed_, false);
  }
  // Whether a file moved into the folder since the last take_changed: the
  // folder now holds a file the saved model does not know, which a crash
  // before the next save would leave there as a plain file.
  bool promoted() const { return promoted_; }

 private:
  OverlayStore(base::UniqueFd folder, base::UniqueFd backing);

  // The backing name of `path`, or none when it lives in the folder.
  const std::string* backing_of(std::string_view path) const;
  std::string new_backing_name();
  // A descriptor of the backing file `name`, kept open for the writes that
  // follow (a fetch arrives in pieces).
  std::expected<int, int> backing_for_write(const std::string& name);
  void forget_cached(const std::string& name);
  // Moves a backing file into the folder at `path`.
  int promote(std::string_view path, const std::string& name);

  base::UniqueFd folder_;
  base::UniqueFd backing_;
  std::map<std::string, std::string> backed_;  // path -> backing file name
  uint64_t next_name_ = 1;
  std::string cached_name_;
  base::UniqueFd cached_fd_;
  bool changed_ = false;
  bool promoted_ = false;
};

}  // namespace quenzil::cfapi::platform
