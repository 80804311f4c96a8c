#include "app/src/tray/transfer_summary.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/utf8/decode.h"

namespace quenzil::app {

namespace {

// Wide enough that sums of byte counts near 2^64 cannot wrap.
__extension__ using WideCount = unsigned __int128;

constexpr size_t kMaxNameCharacters = 60;

// The first kMaxNameCharacters characters of `name` and "…" when it is
// longer; broken UTF-8 is shown with replacement characters first, so a cut
// never splits a character.
std::string shortened_name(const std::string& name) {
  const std::string text = base::utf8::lossy(name);
  const std::string_view shown = base::utf8::first_characters(text, kMaxNameCharacters);
  if (shown.size() == text.size()) return text;
  return std::string(shown) + "…";
}

}  // namespace

std::optional<std::string> transfer_summary(const std::map<uint64_t, engine::TransferProgress>& transfers) {
  if (transfers.empty()) return std::nullopt;
  WideCount done = 0;
  WideCount total = 0;
  bool uploads = false;
  bool downloads = false;
  for (const auto& [id, transfer] : transfers) {
    done += std::min(transfer.done_bytes, transfer.total_bytes);
    total += transfer.total_bytes;
    (transfer.direction == engine::TransferDirection::Upload ? uploads : downloads) = true;
  }
  const auto percent = static_cast<uint64_t>(total == 0 ? 100 : done * 100 / total);
  const std::string_view verb = !uploads ? "Downloading" : downloads ? "Syncing" : "Uploading";
  if (transfers.size() == 1) {
    return fmt::format("{} {} ({}%)", verb, shortened_name(transfers.begin()->second.name), percent);
  }
  return fmt::format("{} {} files ({}%)", verb, transfers.size(), percent);
}

std::string tray_tooltip(const std::optional<std::string>& summary) {
  return summary ? fmt::format("Quenzil — {}", *summary) : std::string("Quenzil");
}

}  // namespace quenzil::app
