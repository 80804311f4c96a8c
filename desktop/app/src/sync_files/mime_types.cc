/*
 * Picks the upload MIME type by comparing the lower-cased extension of the last path component
 * with a fixed table, scanned in order; anything unmatched gives the octet-stream default.
 */
#include "app/src/sync_files/mime_types.h"

#include <string>

#include "app/src/sync_files/key_paths.h"

namespace quenzil::app {
namespace {

constexpr std::string_view kDefault = "application/octet-stream";

struct MimeEntry {
  std::string_view extension;
  std::string_view type;
};

constexpr MimeEntry kMimeTypes[] = {
    {"md", "text/markdown"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"txt", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"csv", "text/csv"},
    {"json", "application/json"},
    {"xml", "application/xml"},
    {"zip", "application/zip"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mov", "video/quicktime"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

}  // namespace

std::string_view mime_type_for(std::string_view path) {
  const auto name = last_path_component(path);
  if (!name) return kDefault;
  const size_t dot = name->rfind('.');
  // None of these has an extension: "notes" has no dot, ".profile" only a leading one, and
  // "trailing." ends in one.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name->size()) return kDefault;
  // Only the last extension counts: "archive.tar.gz" looks up "gz".
  std::string extension(name->substr(dot + 1));
  // Every extension in the table is ASCII: one that is not valid text, or
  // not ASCII, is simply not found.
  for (char& c : extension) {
    // For example "REPORT.PDF" becomes "pdf" and matches application/pdf.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const MimeEntry& entry : kMimeTypes) {
    // The first entry with that extension wins.
    if (entry.extension == extension) return entry.type;
  }
  return kDefault;
}

}  // namespace quenzil::app
