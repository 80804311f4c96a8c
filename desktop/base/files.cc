#include "base/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/uuid.h"

namespace quenzil::base {
namespace {

// The folder whose entry for `path` a rename changes.
std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  return folder.empty() ? std::filesystem::path(".") : folder;
}

// "<path>.tmp-<12 random hex digits>": beside `path`, so the rename stays in
// one file system, and unique without asking the folder.
Result<std::filesystem::path> temporary_name(const std::filesystem::path& path) {
  std::array<uint8_t, 6> random{};
  QZ_TRY_VOID(fill_os_random(random));
  std::filesystem::path name = path;
  name += ".tmp-";
  for (uint8_t byte : random) name += fmt::format("{:02x}", byte);
  return name;
}

// Writes what `produce` gives, syncs and closes the file.
Status write_and_sync(WritableFile& file, const std::function<Status(const ByteSink&)>& produce) {
  QZ_TRY_VOID(produce([&](std::string_view piece) { return file.append(piece); }));
  // Without this sync the rename could reach the disk before the bytes, and
  // a power loss would leave `path` empty or cut short.
  QZ_TRY_VOID(file.sync());
  return file.close();
}

}  // namespace

bool is_atomic_write_temp_name(std::string_view file_name) {
  constexpr std::string_view kMark = ".tmp-";
  constexpr size_t kDigits = 12;
  if (file_name.size() <= kMark.size() + kDigits) return false;
  const std::string_view tail = file_name.substr(file_name.size() - kDigits);
  return file_name.substr(file_name.size() - kDigits - kMark.size(), kMark.size()) == kMark &&
         std::all_of(tail.begin(), tail.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Status write_file_atomically(FileSystem& fs, const std::filesystem::path& path,
                             std::string_view bytes, const AtomicWriteOptions& options) {
  return write_file_atomically_from(
      fs, path, [&](const ByteSink& sink) { return sink(bytes); }, options);
}

Status write_file_atomically_from(FileSystem& fs, const std::filesystem::path& path,
                                  const std::function<Status(const ByteSink&)>& produce,
                                  const AtomicWriteOptions& options) {
  std::filesystem::path temp;
  if (options.temp_path) {
    temp = *options.temp_path;
  } else {
    auto unique = temporary_name(path);
    if (!unique) return fail("failed to write tmp file beside " + path.string(), unique.error());
    temp = std::move(*unique);
  }
  const auto temp_failure = [&](const Error& error) {
    return fail("failed to write tmp file " + temp.string(), root_cause(error));
  };
  if (options.temp_path) {
    // What an earlier failed write left there is replaced.
    auto found = fs.info(temp);
    if (!found) return temp_failure(found.error());
    if (*found) {
      if (auto removed = fs.remove(temp); !removed) return temp_failure(removed.error());
    }
  }
  auto file = fs.create_file(temp, 0600);
  if (!file) return temp_failure(file.error());
  Status renamed = write_and_sync(**file, produce);
  if (!renamed) {
    renamed = temp_failure(renamed.error());
  } else {
    renamed = fs.rename(temp, path);
  }
  if (!renamed) {
    // A fixed name is left for the next write to replace.
    if (!options.temp_path) {
      file->reset();
      ignore_result(fs.remove(temp));  // best effort: the error to report is the first
    }
    return renamed;
  }
  // The rename is only durable once the folder's entries are.
  return fs.sync_folder(folder_of(path));
}

Result<std::string> read_whole_file(FileSystem& fs, const std::filesystem::path& path) {
  QZ_TRY(std::unique_ptr<ReadableFile> file, fs.open_for_reading(path, Links::kFollow));
  std::string bytes;
  std::array<char, 1 << 16> buffer;
  for (;;) {
    QZ_TRY(size_t got, file->read(buffer));
    if (got == 0) return bytes;
    bytes.append(buffer.data(), got);
  }
}

Status create_folders(FileSystem& fs, const std::filesystem::path& folder, uint32_t permissions) {
  // "a/b/" names the folder "a/b".
  const std::filesystem::path target = folder.has_filename() ? folder : folder.parent_path();
  // The folders to make, innermost first: up to the first name that exists
  // (a relative path ends at the working folder, which does).
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path at = target; !at.empty();) {
    QZ_TRY(std::optional<FileInfo> found, fs.info(at));
    if (found && found->type == FileType::kFolder) break;
    if (found) {
      // What mkdir would say: the folder's own name taken, or a file on its way.
      return fail("failed to create folder " + target.string(),
                  Error(std::strerror(missing.empty() ? EEXIST : ENOTDIR)));
    }
    missing.push_back(at);
    const std::filesystem::path parent = at.parent_path();
    if (parent == at) break;
    at = parent;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (auto created = fs.create_folder(*it, permissions); !created) {
      // Someone else may have made it meanwhile, which is as good.
      auto now = fs.info(*it);
      if (!now || !*now || (*now)->type != FileType::kFolder) return created;
      continue;
    }
    QZ_TRY_VOID(fs.sync_folder(folder_of(*it)));
  }
  return {};
}

}  // namespace quenzil::base
