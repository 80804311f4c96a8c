/*
 * Loads and saves UserSettings as settings.json in the data folder the caller gives. Every file
 * operation goes through the caller's FileSystem, which lets tests inject faults into it.
 */
#include "app/src/settings/settings_file.h"

#include "base/files.h"

namespace quenzil::app {

std::filesystem::path settings_file_path(const std::filesystem::path& data_dir) {
  return data_dir / "settings.json";
}

base::Result<UserSettings> load_user_settings(base::FileSystem& fs,
                                              const std::filesystem::path& data_dir) {
  // A read failure, a missing file included, returns its error here before any decoding.
  QZ_TRY(const std::string bytes, base::read_whole_file(fs, settings_file_path(data_dir)));
  return user_settings_from_json(bytes);
}

UserSettings load_user_settings_or_defaults(base::FileSystem& fs,
                                            const std::filesystem::path& data_dir) {
  // Any error, from reading or from decoding, becomes the default record, and the error itself is
  // dropped.
  return load_user_settings(fs, data_dir).value_or(UserSettings{});
}

base::Status save_user_settings(base::FileSystem& fs, const std::filesystem::path& data_dir,
                                const UserSettings& settings) {
  // The folder must exist before the atomic write. Creating it with 0700 keeps a first save from
  // leaving it readable by others.
  QZ_TRY_VOID(base::create_folders(fs, data_dir, 0700));
  return base::write_file_atomically(fs, settings_file_path(data_dir),
                                     user_settings_file_text(settings));
}

}  // namespace quenzil::app
