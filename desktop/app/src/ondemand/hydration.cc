/*
 * Makes one item's content local. `hydrate_from_server` needs a signed-in sync root and a main
 * engine, locks the engine, asks the server for the item, and picks a branch by sync mode: mirror
 * mode goes to `hydrate_mirror`, on-demand mode to `hydrate_on_demand`. The on-demand branch marks
 * the item hydrating, releases the engine lock for the fetch, takes it again, and records either
 * the error or the local copy. The fetch is `hydrate_placeholder_blocking`: it first asks the
 * provider's placeholder operations to hydrate the file, and when they fail it reads the file to
 * its end through the platform so the service fetches every missing byte.
 */
#include "app/src/ondemand/hydration.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

#include "app/src/ondemand/item_local_path.h"
#include "app/src/ondemand/mirror_hydration.h"
#include "app/src/ondemand/ondemand_log.h"
#include "app/src/ondemand/session_handles.h"
#include "base/log/log.h"
#include "base/utf8/decode.h"
#include "sync-client/src/engine/spaces_and_tree.h"
#include "sync-client/src/store/item_map.h"
#include "sync-client-windows-cfapi/platform/file_handle.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/names.h"

namespace quenzil::app {
namespace {

// Bytes asked for by each read while reading a file through.
constexpr uint64_t kReadThroughPiece = 8192;

using store::HydrationStatus;

// Keeps `cause` as the inner error under `context`, so the chain reads "context: cause".
base::Error wrapped(std::string_view context, const base::Error& cause) { return cause.wrap(std::string(context)); }

// Returns the number of bytes read; `count` is both the next read's offset and the running total.
base::Result<uint64_t> read_through(cfapi::platform::Platform& platform, const std::string& path) {
  auto file = platform.create_file(cfapi::platform::path_to_utf16(path), cfapi::platform::kFileReadData, 0);
  if (!file) return base::fail(cfapi::platform::hresult_text(file.error()));
  uint64_t count = 0;
  for (;;) {
    auto piece = platform.read_file(*file, count, kReadThroughPiece);
    if (!piece) return base::fail(cfapi::platform::hresult_text(piece.error()));
    // An empty piece ends the file. A 20000-byte file is read as 8192, 8192 and 3616 bytes, then
    // an empty piece returns 20000.
    if (piece->empty()) return count;
    count += piece->size();
  }
}

// The provider's branch: the engine is released while the file service
// fetches, since the provider's reads run on their own engine and the
// fetch may take as long as the file is big.
base::Result<HydrateResult> hydrate_on_demand(const AppState& state, std::optional<engine::SharedEngine::Guard>& engine,
                                              const engine::SharedEngine& shared, const std::filesystem::path& root,
                                              const protocol::SyncItem& item, const OnDemandFiles* on_demand,
                                              const rt::CancelToken& stop) {
  const uint64_t now = state.clock->now_ms();
  // The status before hydrating is kept, so `record_local_copy` receives it once the fetch
  // succeeds.
  const HydrationStatus before = (*engine)->state().items.at(item.item_id).hydration_status;
  // The item shows hydrating while the engine is released; if this mark cannot be saved, nothing
  // is fetched.
  if (auto marked = (*engine)->set_hydration_status(item.item_id, HydrationStatus::Hydrating, std::nullopt, now,
                                                     "hydrate_start");
      !marked) {
    return std::unexpected(wrapped("mark hydrating failed", marked.error()));
  }
  // From here until the lock is taken again, the caller's optional guard is empty.
  engine.reset();

  const std::string key = cfapi::sanitize_relative_path(item.path);
  // This default stays the result when `on_demand` is null, so on-demand hydration without the
  // provider's files fails.
  base::Result<uint64_t> hydrated = base::fail("the on-demand provider is not running");
  std::filesystem::path local_path;
  // A path that fails the check still goes through the relock below and leaves the item in error.
  if (auto checked = checked_item_path(root, key); !checked) {
    hydrated = std::unexpected(checked.error());
  } else {
    local_path = *checked;
    if (on_demand != nullptr) {
      hydrated = hydrate_placeholder_blocking(*on_demand, local_path, key);
      if (!hydrated) {
        hydrated = base::fail(fmt::format("reading {} failed", local_path.string()), hydrated.error());
      }
    }
  }

  // The wait for the engine ends with `stop`; its own error is then returned and no status is
  // written here.
  auto relocked = shared.lock(stop);
  if (!relocked) return std::unexpected(std::move(relocked).error());
  engine.emplace(std::move(*relocked));
  // A failed fetch is recorded as error with no size or access time, and the fetch's error is
  // returned.
  if (!hydrated) {
    // The hydration's own error is what the caller gets; a status that cannot
    // be saved stays as it was.
    base::ignore_result((*engine)->set_hydration_status(item.item_id, HydrationStatus::Error, std::nullopt, std::nullopt,
                                           "hydrate_failed"));
    return std::unexpected(hydrated.error());
  }
  // The byte count from the fetch and a fresh time go to `record_local_copy`, together with the
  // status the item had before.
  if (auto marked = record_local_copy(**engine, item.item_id, before, *hydrated, state.clock->now_ms()); !marked) {
    return std::unexpected(wrapped("mark_hydrated failed", marked.error()));
  }
  QZ_LOG_INFO(kHydrationLogTarget, "hydrated {} ({} bytes) through the Windows provider", item.path, *hydrated);
  // The guard is released before returning, so the caller's optional ends empty on success.
  engine.reset();
  // This branch computes no hash, so `sha256_hex` is empty, and the item is never reported as
  // already local.
  return HydrateResult{.item_id = item.item_id,
                       .path = base::utf8::lossy(local_path.string()),
                       .size_bytes = *hydrated,
                       .revision_id = item.revision_id,
                       .sha256_hex = {},
                       .already_local = false};
}

}  // namespace

// The hydrate call gets the path as a narrow string and the sanitized relative key.
base::Result<uint64_t> hydrate_placeholder_blocking(const OnDemandFiles& files, const std::filesystem::path& local_path,
                                                    std::string_view key) {
  auto hydrated = files.placeholders.hydrate_placeholder(local_path.string(), key);
  // The placeholder operations' own count is returned as is when they succeed.
  if (hydrated) return *hydrated;
  QZ_LOG_DEBUG(kHydrationLogTarget, "CfHydratePlaceholder failed ({}); reading instead", base::format_error_chain(hydrated.error()));
  // The fallback's result, whether a byte count or a read error, replaces the placeholder error,
  // which is only logged.
  return read_through(files.platform, local_path.string());
}

base::Result<HydrateResult> hydrate_from_server(const AppState& state, std::string_view item_id,
                                                const OnDemandFiles* on_demand, const rt::CancelToken& stop) {
  // Checked in order: sign-in first, then the engine, then the engine lock, which ends with
  // `stop`.
  QZ_TRY(const std::filesystem::path root, signed_in_sync_root(state));
  QZ_TRY(const engine::SharedEngine shared, main_engine(state));
  QZ_TRY(engine::SharedEngine::Guard locked, shared.lock(stop));
  // Held in an optional so the on-demand branch can release and take the guard again in the
  // caller's storage.
  std::optional<engine::SharedEngine::Guard> engine(std::move(locked));

  auto item = engine::get_item(**engine, std::string(item_id));
  if (!item) return std::unexpected(wrapped("get_item failed", item.error()));
  // A server item with no path fails before any status is changed.
  if (item->path.empty()) return base::fail(fmt::format("item {} has no path", item_id));

  // The sync mode is read once; the branch it picks handles the rest of the hydration.
  if (state.sync_mode->get() == SyncMode::kOnDemand) {
    return hydrate_on_demand(state, engine, shared, root, *item, on_demand, stop);
  }
  return hydrate_mirror(state, engine, root, *item, stop);
}

}  // namespace quenzil::app
