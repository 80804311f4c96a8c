/*
 * Implements the provider handle's lifecycle and its path operations. `start` registers the root
 * (through WinRT first, through cloud-files as a fallback with a registry Explorer entry),
 * connects it with the callback table and a shared ProviderContext, and wraps the connection key
 * in a handle. The handle copies the context's own-writes, recycle-bin, upload-retry and task
 * members, so they stay reachable after the context is dropped. `disconnect` releases the context
 * only once the service confirms the disconnect; otherwise it parks the key and context, and
 * `release_parked` retries once from the destructor or move-assignment. Most path operations trim
 * slashes and resolve the path under the sync root, failing when it leads out.
 */
#include "sync-client-windows-cfapi/src/provider.h"

#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/log/log.h"
#include "sync-client-windows-cfapi/platform/utf16.h"
#include "sync-client-windows-cfapi/src/callback_table.h"
#include "sync-client-windows-cfapi/src/close_uploads.h"
#include "sync-client-windows-cfapi/src/explorer_entry.h"
#include "sync-client-windows-cfapi/src/log_targets.h"
#include "sync-client-windows-cfapi/src/provider_context.h"
#include "sync-client-windows-cfapi/src/root_paths.h"
#include "sync-client-windows-cfapi/src/service_failure.h"
#include "sync-client-windows-cfapi/src/shell_registration.h"
#include "sync-client-windows-cfapi/src/sync_root.h"
#include "sync-client-windows-cfapi/src/upload_retries.h"

namespace quenzil::cfapi {

namespace {

// `path` without leading and trailing "/".
std::string_view trim_slashes(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // For example, "//a/b/" gives "a/b", and "/" or "" gives "", which path_under_root resolves as
  // the sync root itself.
  return path;
}

}  // namespace

// platform_ takes the address of the context's platform member; the shared members are copied so
// they stay reachable after disconnect resets context_.
CfApiProvider::CfApiProvider(std::shared_ptr<ProviderContext> context, platform::CfConnectionKey connection_key)
    : platform_(&context->platform),
      connection_key_(connection_key),
      config_(context->config),
      context_(context),
      own_writes_(context->own_writes),
      recycle_bin_(context->recycle_bin),
      upload_retries_(context->upload_retries),
      tasks_(context->tasks) {}

// connection_key_ and parked_ are exchanged for nullopt, so the moved-from handle's destructor
// neither disconnects nor retries a parked connection; its context_ is left null by the move.
CfApiProvider::CfApiProvider(CfApiProvider&& other) noexcept
    : platform_(other.platform_),
      connection_key_(std::exchange(other.connection_key_, std::nullopt)),
      config_(std::move(other.config_)),
      context_(std::move(other.context_)),
      parked_(std::exchange(other.parked_, std::nullopt)),
      own_writes_(std::move(other.own_writes_)),
      recycle_bin_(std::move(other.recycle_bin_)),
      upload_retries_(std::move(other.upload_retries_)),
      tasks_(other.tasks_) {}

CfApiProvider& CfApiProvider::operator=(CfApiProvider&& other) noexcept {
  // Without this check, disconnect would end the very connection being moved in.
  if (this == &other) return *this;
  // This handle's own live or parked connection is ended before its fields are overwritten;
  // otherwise it would be lost while still connected.
  disconnect();
  release_parked();
  platform_ = other.platform_;
  connection_key_ = std::exchange(other.connection_key_, std::nullopt);
  config_ = std::move(other.config_);
  context_ = std::move(other.context_);
  parked_ = std::exchange(other.parked_, std::nullopt);
  own_writes_ = std::move(other.own_writes_);
  recycle_bin_ = std::move(other.recycle_bin_);
  upload_retries_ = std::move(other.upload_retries_);
  tasks_ = other.tasks_;
  return *this;
}

CfApiProvider::~CfApiProvider() {
  disconnect();
  release_parked();
}

void CfApiProvider::disconnect() {
  // Clearing the key first makes a second call, or a call on a moved-from handle, return at once.
  const std::optional<platform::CfConnectionKey> key = std::exchange(connection_key_, std::nullopt);
  if (!key) return;
  // Before the context goes: a wait's thread that held the last reference
  // to it would end it on that thread.
  if (upload_retries_) upload_retries_->stop();
  // The key is already cleared here, so after a failure connected() reads false and the parked key
  // is the only record of the connection.
  if (auto disconnected = platform_->cf_disconnect_sync_root(*key); !disconnected) {
    QZ_LOG_WARN(kProviderLog, "CfDisconnectSyncRoot failed: {}", platform::hresult_text(disconnected.error()));
    // The service may still call with the context: freeing it now would
    // hand those callbacks freed memory.
    QZ_LOG_WARN(kProviderLog, "keeping the provider context while the connection may still be live");
    parked_ = Parked{*key, std::move(context_)};
    return;
  }
  // Only now: no callback can still be reading it.
  context_.reset();
  QZ_LOG_INFO(kProviderLog, "CFAPI provider disconnected");
}

void CfApiProvider::release_parked() {
  if (!parked_) return;
  // parked_ is cleared before the retry, so this is the only retry: a later call, such as the
  // destructor after a move-assignment, finds nothing.
  Parked parked = std::move(*parked_);
  parked_.reset();
  const auto disconnected = platform_->cf_disconnect_sync_root(parked.key);
  if (disconnected) {
    QZ_LOG_INFO(kProviderLog, "CFAPI provider disconnected");
    return;
  }
  QZ_LOG_ERROR(kProviderLog, "CfDisconnectSyncRoot failed again: {}; the provider context stays allocated for good",
               platform::hresult_text(disconnected.error()));
  // A small leak, once, is the lesser harm than a callback reading freed
  // memory.
  (void)new std::shared_ptr<ProviderContext>(std::move(parked.context));
}

uint64_t CfApiProvider::saves_waiting() const {
  // A moved-from handle has no retry object and reports 0.
  return upload_retries_ == nullptr ? 0 : upload_retries_->saves_waiting();
}

bool CfApiProvider::wait_recycle_bin_cleanups(std::chrono::milliseconds bound) const {
  // With no clean-up object, as in a moved-from handle, nothing can be running, so this answers
  // true.
  return recycle_bin_ == nullptr || recycle_bin_->wait_idle(bound);
}

base::Status CfApiProvider::request_reenumeration(std::string_view path) const {
  // For example, "/docs/" is trimmed to "docs" and resolved below the root; no value back means
  // the path leads out of it.
  const std::optional<std::string> folder = path_under_root(config_.sync_root.native(), trim_slashes(path));
  if (!folder) return base::fail(fmt::format("'{}' leads out of the sync root", path));
  return placeholders().reenable_population(*folder);
}

void CfApiProvider::create_again(std::string_view path) const {
  // Held for the call: a disconnect meanwhile lets go of its own handle only.
  const std::shared_ptr<ProviderContext> context = context_;
  // A synthetic close notice with the trimmed path and a default identity; the close handling runs
  // here on the caller's thread, not on the pool.
  if (context) handle_file_close(*context, CloseNotice{.path = std::string(trim_slashes(path)), .identity = {}});
}

void CfApiProvider::send_save(std::string_view path) const {
  const std::shared_ptr<ProviderContext> context = context_;
  if (!context) return;
  // sending_save() is taken on the caller's thread, so the save counts as being sent from this
  // call on, not from when the task starts; the path is copied because the view need not outlive
  // the call.
  context->spawn([path = std::string(trim_slashes(path)), sending = context->sending_save()](ProviderContext& self) {
    // `sending` is held until the task ends. No notification of a close:
    // a write the provider remembered as its own excuses its own handle's
    // close, never this send. The bytes go up on the revision they were
    // based on, as a close would send them: the server's item may have
    // moved on meanwhile, and then they are kept beside it.
    const std::optional<std::string> local = path_under_root(self.sync_root, path);
    // A path that leads out of the root is still sent, but with no base revision.
    send_closed_file(self, path, local ? self.placeholders.placeholder_revision(*local, path) : std::nullopt);
  });
}

base::Result<bool> CfApiProvider::adopt_placeholder(std::string_view path, const PlaceholderEntry& entry,
                                                    const KnownContentLookup& known) const {
  const std::string_view relative = trim_slashes(path);
  const std::size_t slash = relative.rfind('/');
  // The folder passed on is the parent: "a/b/c" gives "a/b", and a top-level "c" with no slash
  // gives "", the root.
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  const std::optional<std::string> folder = path_under_root(config_.sync_root.native(), parent);
  if (!folder) return base::fail(fmt::format("'{}' leads out of the sync root", path));
  return placeholders().convert_to_placeholder(*folder, entry, known);
}

base::Result<bool> CfApiProvider::resync_placeholder(std::string_view path, const PlaceholderEntry& entry,
                                                     const KnownContentLookup& known) const {
  const std::string_view relative = trim_slashes(path);
  const std::optional<std::string> full = path_under_root(config_.sync_root.native(), relative);
  if (!full) return base::fail(fmt::format("'{}' leads out of the sync root", path));
  // Placeholders receives both the full path and the trimmed relative one, so "/a/b" arrives as
  // "a/b".
  return placeholders().resync_placeholder(*full, relative, entry, known);
}

std::optional<bool> CfApiProvider::placeholder_in_sync(std::string_view path) const {
  const std::string_view relative = trim_slashes(path);
  const std::optional<std::string> full = path_under_root(config_.sync_root.native(), relative);
  // A path leading out of the root answers nothing, as an unreadable placeholder does, rather than
  // an error.
  if (!full) return std::nullopt;
  return placeholders().placeholder_in_sync(*full, relative);
}

base::Result<CfApiProvider> start(const ProviderRuntime& runtime, ProviderConfig config,
                                  std::shared_ptr<ProviderBackend> backend) {
  platform::Platform& platform = runtime.platform;
  // The one place the root is put in the form every later step reads.
  config.sync_root = normalized_sync_root(config.sync_root);
  // Records whether the WinRT registration, the one that gives the sidebar entry, succeeded; it
  // decides whether the registry entry is made below.
  bool sidebar_entry = true;
  if (auto registered = register_sync_root_winrt(platform, config); !registered) {
    QZ_LOG_WARN(kProviderLog,
                "WinRT sync-root registration unavailable ({}); falling back to CfRegisterSyncRoot. Files-on-demand "
                "will work but NO Quenzil entry will appear in Explorer's sidebar.",
                base::format_error_chain(registered.error()));
    sidebar_entry = false;
    // start fails here only when the cloud-files registration fails too.
    QZ_TRY_VOID(register_sync_root_cf(platform, config));
  }
  QZ_LOG_INFO(kProviderLog, "sync root registered (explorer_sidebar_entry={})", sidebar_entry);

  // The context is built from the normalized config, so the callbacks see the same root as the
  // handle.
  auto context = std::make_shared<ProviderContext>(runtime, config, std::move(backend));
  const std::vector<platform::CfCallbackRegistration> table = callback_table();
  const std::string& root = config.sync_root.native();
  // The service is handed the raw context pointer; only the shared_ptr the handle holds keeps it
  // alive, which is why disconnect frees it only after a confirmed disconnect.
  const auto key = platform.cf_connect_sync_root(platform::path_to_utf16(root), table, context.get(),
                                                 platform::kCfConnectFlagRequireFullFilePath);
  // The registration made above stays when the connect fails.
  if (!key) return service_failure("CfConnectSyncRoot failed", key.error());

  if (!sidebar_entry) {
    // Runs only on the fallback path and after a successful connect; a failure here is logged, not
    // returned.
    if (auto entry = register_explorer_entry(platform, config.display_name, root, executable_icon_resource(),
                                             config.explorer_placement);
        !entry) {
      QZ_LOG_WARN(kProviderLog, "fallback Explorer namespace registration also failed: {}",
                  base::format_error_chain(entry.error()));
    }
  }
  QZ_LOG_INFO(kProviderLog, "CFAPI provider connected at {}", root);
  return CfApiProvider(std::move(context), *key);
}

base::Status unregister(CfApiProvider provider) {
  // If the disconnect fails, the context stays parked until `provider`, taken by value, is
  // destroyed at the end of this function, which retries once.
  provider.disconnect();
  platform::Platform& platform = *provider.platform_;
  // A failed WinRT removal is only a debug note; the cloud-files removal still runs.
  if (auto removed = unregister_sync_root_winrt(platform, provider.config_); !removed) {
    QZ_LOG_DEBUG(kProviderLog, "WinRT unregister: {}", base::format_error_chain(removed.error()));
  }
  remove_explorer_entry(platform);
  // Only this result reaches the caller.
  return unregister_sync_root_cf(platform, provider.config_);
}

}  // namespace quenzil::cfapi
