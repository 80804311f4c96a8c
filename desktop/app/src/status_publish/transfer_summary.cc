/*
 * Builds the tray tooltip in one pass over the transfers, which sets the verb flags and sums the
 * bytes as long double; the text then names the one file, cut by cut_name, or counts the files.
 */
#include "app/src/status_publish/transfer_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "base/utf8/decode.h"

namespace quenzil::app {
namespace {

constexpr size_t kShownNameCharacters = 60;

// The first kShownNameCharacters characters of `name` and "…" when there
// are more.
std::string cut_name(std::string_view name) {
  const std::string_view shown = base::utf8::first_characters(name, kShownNameCharacters);
  if (shown.size() == name.size()) return std::string(name);
  return std::string(shown) + "\u2026";
}

}  // namespace

std::optional<std::string> transfer_summary(
    const std::map<uint64_t, engine::TransferProgress>& transfers) {
  if (transfers.empty()) return std::nullopt;
  bool uploads = false;
  bool downloads = false;
  // long double: sums of 64-bit sizes times 100 stay exact enough for a percentage.
  long double done = 0;
  long double total = 0;
  for (const auto& [id, transfer] : transfers) {
    (transfer.direction == engine::TransferDirection::Upload ? uploads : downloads) = true;
    // Capped per transfer, so 500 done of 100 counts as 100: beside 50 of 100, that makes 150 of
    // 200, which gives 75%.
    done += static_cast<long double>(std::min(transfer.done_bytes, transfer.total_bytes));
    total += static_cast<long double>(transfer.total_bytes);
  }
  const std::string_view verb = uploads && downloads ? "Syncing" : uploads ? "Uploading" : "Downloading";
  // The cast truncates, so 1 of 3 bytes gives 33; when every total is 0, nothing remains and 100
  // is shown.
  const auto percent = total == 0 ? uint64_t{100} : static_cast<uint64_t>(done * 100 / total);
  if (transfers.size() == 1) {
    return fmt::format("{} {} ({}%)", verb, cut_name(transfers.begin()->second.name), percent);
  }
  return fmt::format("{} {} files ({}%)", verb, transfers.size(), percent);
}

}  // namespace quenzil::app
