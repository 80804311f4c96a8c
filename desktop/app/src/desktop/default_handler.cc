/*
 * Turns a folder path into a percent-encoded file: URI and hands it to xdg-open through
 * start_detached_program. This happens only after the path has proved to be absolute and to name
 * an existing folder.
 */
#include "app/src/desktop/default_handler.h"

#include "app/src/desktop/detached_program.h"

namespace quenzil::app {
namespace {

// Letters, digits, "-", ".", "_", "~" and "/" pass unencoded, so path separators stay literal.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  // The native bytes are encoded one at a time, so a UTF-8 "é" (0xC3 0xA9) becomes "%C3%A9".
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    if (unreserved(byte)) {
      uri += c;
    } else {
      uri += '%';
      // The high nibble comes first, then the low one: a blank (0x20) becomes "%20".
      uri += kHex[byte >> 4];
      uri += kHex[byte & 0xF];
    }
  }
  return uri;
}

base::Status open_folder_with_default_handler(base::FileSystem& fs,
                                              const std::filesystem::path& folder) {
  const std::string shown = folder.string();
  // Relative and empty paths are refused before the file system is asked, with the same message as
  // a missing folder.
  if (!folder.is_absolute()) return base::fail(shown + " is not an existing folder");
  const auto info = fs.info(folder);
  // A failed lookup, a missing entry and a non-folder all give the same error.
  if (!info || !*info || (*info)->type != base::FileType::kFolder) {
    return base::fail(shown + " is not an existing folder");
  }
  const base::Status started = start_detached_program("xdg-open", {file_uri(folder)});
  if (!started) return base::fail("could not start xdg-open: " + started.error().message());
  return {};
}

}  // namespace quenzil::app
