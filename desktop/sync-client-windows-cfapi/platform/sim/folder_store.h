// The simulator's item store: every item is a real file or folder under the
// sync root's own folder, a placeholder whose content is not local a sparse
// file of its logical size. SimPlatform makes one per registered root.
#pragma once

#include <filesystem>

#include "sync-client-windows-cfapi/platform/sim/item_store.h"

namespace quenzil::cfapi::platform {

class FolderStore final : public ItemStore {
 public:
  explicit FolderStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::expected<RealEntry, int> stat(std::string_view path) const override;
  bool crosses_link(std::string_view path) const override;
  std::expected<std::vector<std::string>, int> list(std::string_view path) const override;
  int make_folder(std::string_view path) override;
  int create_sparse(std::string_view path, uint64_t size) override;
  int set_size(std::string_view path, uint64_t size) override;
  int write_at(std::string_view path, uint64_t offset, std::string_view bytes) override;
  std::expected<std::string, int> read_at(std::string_view path, uint64_t offset, uint64_t length) const override;
  int dehydrate(std::string_view path, uint64_t size) override;
  int completed(std::string_view) override { return 0; }
  int remove_tree(std::string_view path) override;
  int rename(std::string_view from, std::string_view to) override;

 private:
  std::filesystem::path real(std::string_view path) const;

  const std::filesystem::path folder_;
};

}  // namespace quenzil::cfapi::platform
