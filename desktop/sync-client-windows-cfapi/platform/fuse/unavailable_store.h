// The store of a root whose folder could not be opened for the FUSE
// service: everything fails with EIO, and registering the root fails with
// it (FusePlatform::root_added), so nothing ever lives here.
#pragma once

#include <cerrno>

#include "sync-client-windows-cfapi/platform/sim/item_store.h"

namespace quenzil::cfapi::platform {

class UnavailableStore final : public ItemStore {
 public:
  std::expected<RealEntry, int> stat(std::string_view) const override { return std::unexpected(EIO); }
  bool crosses_link(std::string_view) const override { return false; }
  std::expected<std::vector<std::string>, int> list(std::string_view) const override { return std::unexpected(EIO); }
  int make_folder(std::string_view) override { return EIO; }
  int create_sparse(std::string_view, uint64_t) override { return EIO; }
  int set_size(std::string_view, uint64_t) override { return EIO; }
  int write_at(std::string_view, uint64_t, std::string_view) override { return EIO; }
  std::expected<std::string, int> read_at(std::string_view, uint64_t, uint64_t) const override {
    return std::unexpected(EIO);
  }
  int dehydrate(std::string_view, uint64_t) override { return EIO; }
  int completed(std::string_view) override { return EIO; }
  int remove_tree(std::string_view) override { return EIO; }
  int rename(std::string_view, std::string_view) override { return EIO; }
};

}  // namespace quenzil::cfapi::platform
