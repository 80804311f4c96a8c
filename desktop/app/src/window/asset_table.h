// The web interface's files as the program carries them: each compressed
// with Brotli at build time (quenzil-embed-assets writes the table from the
// built page, or a placeholder page when the page was not built), looked up
// by exact path and decompressed only when a page asks for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quenzil::app {

struct AssetEntry {
  std::string_view key;  // "/index.html": the file's path below dist/
  std::span<const uint8_t> brotli;
};

struct Asset {
  std::string bytes;  // decompressed
  std::string_view mime_type;  // from the key's extension
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

  // The decompressed file at exactly `key`; none when no entry has that key
  // or its bytes do not decompress.
  std::optional<Asset> lookup(std::string_view key) const;
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
};

// The table built into the program.
const AssetTable& embedded_assets();

// The entries generated at build time (embedded_assets.cc in the build tree).
std::span<const AssetEntry> embedded_asset_entries();

}  // namespace quenzil::app
