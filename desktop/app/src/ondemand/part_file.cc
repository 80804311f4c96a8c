#include "app/src/ondemand/part_file.h"

#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "app/src/ondemand/ondemand_log.h"
#include "app/src/sync_files/part_file_mark.h"
#include "base/log/log.h"
#include "base/uuid.h"

namespace quenzil::app {
namespace {

namespace fs = std::filesystem;

// Names the target file a part file was made for; only files carrying it
// are ever reused.
constexpr const char* kOwnerAttribute = kPartFileMarkAttribute;
constexpr int kUniqueNameAttempts = 16;
// A document in the sync folder, so the permissions any new file gets (the
// umask applies); rename_over gives it the replaced file's instead.
constexpr uint32_t kNewFilePermissions = 0666;

bool names_target(std::optional<std::string> mark, const fs::path& target) {
  return mark && *mark == target.filename().string();
}

// A file system without extended attributes leaves the file unmarked: it is
// then never reused, only replaced by a unique name next time.
void mark_own(base::WritableFile& file, const fs::path& target) {
  base::ignore_result(file.set_attribute(kOwnerAttribute, target.filename().string()));
}

base::Result<std::string> random_suffix() {
  std::array<uint8_t, 4> bytes{};
  QZ_TRY_VOID(base::fill_os_random(bytes));
  return fmt::format("{:02x}{:02x}{:02x}{:02x}", bytes[0], bytes[1], bytes[2], bytes[3]);
}

// Takes over the client's own part file of the same target, left by an
// interrupted download; none when the file there is not one. Never opens
// through a link, and never waits on a FIFO.
std::unique_ptr<base::WritableFile> reuse_own(base::FileSystem& fs, const fs::path& path, const fs::path& target) {
  auto file = fs.open_for_writing(path);
  if (!file) return nullptr;
  const auto info = (*file)->info();
  if (!info || info->type != base::FileType::kRegular) return nullptr;
  if (!names_target((*file)->attribute(kOwnerAttribute).value_or(std::nullopt), target)) return nullptr;
  if (!(*file)->truncate(0)) return nullptr;
  return std::move(*file);
}

}  // namespace

base::Result<PartFile> PartFile::create(base::FileSystem& fs, const fs::path& target,
                                        const std::function<void(const fs::path&)>& before_use) {
  const auto announce = [&](const fs::path& path) {
    if (before_use) before_use(path);
  };
  const fs::path documented = part_file_path(target);
  // A file that is itself called "x.qzpart" would download into itself.
  if (documented != target) {
    announce(documented);
    auto created = fs.create_file(documented, kNewFilePermissions);
    if (created) {
      mark_own(**created, target);
      return PartFile(fs, std::move(*created), documented);
    }
    if (created.error().system_code() != EEXIST) return std::unexpected(base::with_root_cause(documented.string(), created.error()));
    if (auto reused = reuse_own(fs, documented, target)) return PartFile(fs, std::move(reused), documented);
  }
  // Someone else's file holds the name (a user's "x.qzpart", or the part
  // file of a namesake with another extension): leave it alone.
  const fs::path folder = documented.parent_path();
  const std::string stem = documented.stem().string();
  for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
    QZ_TRY(const std::string suffix, random_suffix());
    const fs::path unique = folder / (stem + "." + suffix + ".qzpart");
    if (unique == target) continue;
    announce(unique);
    auto created = fs.create_file(unique, kNewFilePermissions);
    if (created) {
      mark_own(**created, target);
      return PartFile(fs, std::move(*created), unique);
    }
    if (created.error().system_code() != EEXIST) return std::unexpected(base::with_root_cause(unique.string(), created.error()));
  }
  return base::fail(fmt::format("{}: no free part file name", documented.string()));
}

PartFile::PartFile(PartFile&& other) noexcept
    : fs_(other.fs_),
      file_(std::move(other.file_)),
      path_(std::move(other.path_)),
      on_disk_(std::exchange(other.on_disk_, false)) {}

PartFile::~PartFile() = default;

base::Status PartFile::write(std::string_view bytes) {
  if (auto written = file_->append(bytes); !written) {
    return std::unexpected(base::with_root_cause("writing " + path_.string(), written.error()));
  }
  return {};
}

base::Status PartFile::flush_and_close() {
  // The bytes must be on disk before the target's name points at them, or a
  // power loss leaves an empty file where the old content was.
  if (auto synced = file_->sync(); !synced) {
    return std::unexpected(base::with_root_cause("flushing " + path_.string(), synced.error()));
  }
  const auto closed = std::exchange(file_, nullptr)->close();
  if (!closed) return std::unexpected(base::with_root_cause("closing " + path_.string(), closed.error()));
  return {};
}

base::Status PartFile::rename_over(const fs::path& target) {
  // A new revision keeps the permissions the user gave the file.
  if (auto replaced = fs_->link_info(target); replaced && *replaced && (*replaced)->type == base::FileType::kRegular) {
    base::ignore_result(fs_->set_permissions(path_, (*replaced)->permissions));
  }
  // The finished document is no part file: left marked, it could later be
  // taken for one (renamed "x.qzpart" by its user) and emptied.
  if (auto unmarked = fs_->remove_attribute(path_, kOwnerAttribute); !unmarked) {
    QZ_LOG_WARN(kHydrationLogTarget, "could not unmark part file {}: {}", path_.string(),
                base::root_cause(unmarked.error()).message());
  }
  if (auto renamed = fs_->rename(path_, target); !renamed) {
    return std::unexpected(base::with_root_cause(fmt::format("renaming {} to {}", path_.string(), target.string()), renamed.error()));
  }
  on_disk_ = false;
  // The new bytes are in place from here on: a folder that cannot be flushed
  // only makes the rename less durable, and is no reason to report the
  // download as failed (the file would then no longer match its records).
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  if (auto flushed = fs_->sync_folder(folder); !flushed) {
    QZ_LOG_WARN(kHydrationLogTarget, "could not flush folder {} after replacing {}: {}", folder.string(),
                target.filename().string(), base::root_cause(flushed.error()).message());
  }
  return {};
}

void PartFile::remove() {
  file_.reset();
  // Best effort: a part file left behind is found and replaced by the next
  // download of the item.
  if (on_disk_) base::ignore_result(fs_->remove(path_));
  on_disk_ = false;
}

}  // namespace quenzil::app
