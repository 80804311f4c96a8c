/*
 * Maps each root-relative path onto the sync root's own folder and passes the work to the shared
 * file helpers or std::filesystem, answering an int error code (0 for success) or a value. Apart
 * from the folder it is built with, no method keeps state, so calls depend on nothing but what is
 * on disk.
 */
#include "sync-client-windows-cfapi/platform/sim/folder_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace quenzil::cfapi::platform {

std::filesystem::path FolderStore::real(std::string_view path) const {
  // An empty path is the root itself; returning folder_ as it is avoids appending an empty
  // component, which would leave a trailing separator on the folder.
  return path.empty() ? folder_ : folder_ / path;
}

std::expected<RealEntry, int> FolderStore::stat(std::string_view path) const { return stat_entry(real(path)); }

bool FolderStore::crosses_link(std::string_view path) const {
  return platform::crosses_link(folder_, path);
}

std::expected<std::vector<std::string>, int> FolderStore::list(std::string_view path) const {
  std::vector<std::string> names;
  // The error_code overloads make a missing or unreadable folder end the loop and come back as its
  // code instead of throwing; a failure part way through drops the names gathered so far.
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(real(path), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return std::unexpected(ec.value());
  return names;
}

int FolderStore::make_folder(std::string_view path) {
  // The mode 0755 is still narrowed by the process umask; errno is read right after the failed
  // call, before anything else can change it.
  return ::mkdir(real(path).c_str(), 0755) == 0 ? 0 : errno;
}

int FolderStore::create_sparse(std::string_view path, uint64_t size) {
  return create_sparse_file(real(path), size);
}

int FolderStore::set_size(std::string_view path, uint64_t size) { return set_file_size(real(path), size); }

int FolderStore::write_at(std::string_view path, uint64_t offset, std::string_view bytes) {
  return platform::write_at(real(path), offset, bytes);
}

std::expected<std::string, int> FolderStore::read_at(std::string_view path, uint64_t offset,
                                                     uint64_t length) const {
  return platform::read_at(real(path), offset, length);
}

int FolderStore::dehydrate(std::string_view path, uint64_t size) { return empty_file(real(path), size); }

int FolderStore::remove_tree(std::string_view path) {
  std::error_code ec;
  // remove_all reports no error when nothing is at the path, so removing a missing item answers 0.
  std::filesystem::remove_all(real(path), ec);
  return ec.value();
}

int FolderStore::rename(std::string_view from, std::string_view to) {
  std::error_code ec;
  std::filesystem::rename(real(from), real(to), ec);
  return ec.value();
}

}  // namespace quenzil::cfapi::platform
