// For the provider's tests: a Platform that passes every call on to a real
// one (the simulator) while recording which calls were made, what the
// cloud-files registration carried, failing the next call of a given
// name with a given code, and running a test's hook before a call of a
// given name reaches the real platform.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/rt/mutex.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::testkit {

// Each override first calls call() with its own name. If that yields an injected code, the
// override returns it (as an HRESULT, or as a Win32Error for the reg_ calls) and the inner
// platform never sees the call. Otherwise the arguments go to the inner platform unchanged, and
// its answer comes back as is.
class RecordingPlatform final : public cfapi::platform::Platform {
 public:
  // What cf_register_sync_root received, copied out of its records.
  struct CfRegistration {
    // The sync root path exactly as it was passed to cf_register_sync_root.
    std::u16string path;
    uint32_t registration_size = 0;
    std::u16string provider_name;
    std::u16string provider_version;
    // The identity's raw bytes, copied by length; left empty when the registration's pointer was
    // null.
    std::string sync_root_identity;
    // True when either the pointer or the length is set; the file identity's bytes themselves are
    // not kept.
    bool has_file_identity = false;
    cfapi::platform::CfGuid provider_id{};
    cfapi::platform::CfSyncPolicies policies;
    uint32_t flags = 0;
  };

  // Holds a reference only, so `inner` must outlive this object; every call that is not failed is
  // forwarded to it.
  explicit RecordingPlatform(cfapi::platform::Platform& inner) : inner_(inner) {}

  // The names of the calls made so far, in order ("cf_register_sync_root").
  std::vector<std::string> calls() const {
    // Returns a copy taken under the lock, so the caller can read it while other threads keep
    // calling.
    rt::MutexLock lock(mutex_);
    return calls_;
  }
  // Counts within one snapshot from calls(), so calls made after it are not counted. Example:
  // calls {"find_files", "cf_execute", "find_files"} give count("find_files") == 2.
  std::size_t count(const std::string& name) const {
    const auto all = calls();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), name));
  }
  // Only the record of calls is cleared; queued failures, hooks and recorded registrations stay.
  void clear_calls() {
    rt::MutexLock lock(mutex_);
    calls_.clear();
  }
  // The next call named `name` (after `skip` more that go through)
  // answers `code` (an HRESULT, or a Win32 error for the registry calls)
  // without reaching the real platform.
  void fail_next(const std::string& name, int64_t code, int skip = 0) {
    // failures_ is a multimap, so several failures can wait on one name. emplace puts the new one
    // after those already queued, and call() takes the earliest first, counting down its skip
    // before it fires. Example: fail_next("cf_execute", E, 1) lets one cf_execute through, answers
    // E to the second, and is then gone.
    rt::MutexLock lock(mutex_);
    failures_.emplace(name, Failure{code, skip});
  }
  // Every later call named `name` runs `hook` first, on the caller's
  // thread, before it is recorded or goes on.
  void before(const std::string& name, std::function<void()> hook) {
    // There is one hook per name: a second before() for the same name replaces the first, and
    // hooks are never removed.
    rt::MutexLock lock(mutex_);
    hooks_[name] = std::move(hook);
  }
  // Copies of every cf_register_sync_root seen, in order, including those an injected failure
  // stopped.
  std::vector<CfRegistration> cf_registrations() const {
    rt::MutexLock lock(mutex_);
    return cf_registrations_;
  }

  // Calls that return an HResult wrap the injected code in std::unexpected, narrowing it from
  // int64_t with static_cast.
  cfapi::platform::HrResult<cfapi::platform::StorageFolder> get_folder_from_path(std::u16string_view path) override {
    if (const auto code = call("get_folder_from_path")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.get_folder_from_path(path);
  }
  cfapi::platform::HrStatus sync_root_manager_register(const cfapi::platform::StorageProviderSyncRootInfo& info) override {
    if (const auto code = call("sync_root_manager_register")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.sync_root_manager_register(info);
  }
  cfapi::platform::HrStatus sync_root_manager_unregister(std::u16string_view id) override {
    if (const auto code = call("sync_root_manager_unregister")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.sync_root_manager_unregister(id);
  }
  cfapi::platform::HrResult<std::vector<cfapi::platform::StorageProviderSyncRootInfo>> sync_root_manager_current_sync_roots()
      override {
    if (const auto code = call("sync_root_manager_current_sync_roots")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.sync_root_manager_current_sync_roots();
  }
  cfapi::platform::HrStatus cf_register_sync_root(std::u16string_view path, const cfapi::platform::CfSyncRegistration& registration,
                                           const cfapi::platform::CfSyncPolicies& policies, uint32_t flags) override {
    {
      // The registration is copied before call() runs, so it is recorded even when a failure is
      // injected, and a hook for this name already sees it in cf_registrations(). The inner scope
      // releases the lock before call() takes it again.
      CfRegistration copy;
      copy.path = std::u16string(path);
      copy.registration_size = registration.struct_size;
      // The provider strings are copied into owned std::u16string values, so the record stays
      // usable after the caller's registration is gone.
      copy.provider_name = std::u16string(cfapi::platform::terminated_view(registration.provider_name));
      copy.provider_version = std::u16string(cfapi::platform::terminated_view(registration.provider_version));
      if (registration.sync_root_identity != nullptr) {
        // The identity is taken as bytes of the given length, not as terminated text.
        copy.sync_root_identity.assign(static_cast<const char*>(registration.sync_root_identity),
                                       registration.sync_root_identity_length);
      }
      copy.has_file_identity = registration.file_identity != nullptr || registration.file_identity_length != 0;
      copy.provider_id = registration.provider_id;
      copy.policies = policies;
      copy.flags = flags;
      // The lock is held only for the push, since building the copy touches no shared state.
      rt::MutexLock lock(mutex_);
      cf_registrations_.push_back(std::move(copy));
    }
    if (const auto code = call("cf_register_sync_root")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.cf_register_sync_root(path, registration, policies, flags);
  }
  cfapi::platform::HrStatus cf_unregister_sync_root(std::u16string_view path) override {
    if (const auto code = call("cf_unregister_sync_root")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.cf_unregister_sync_root(path);
  }
  // Registry calls answer a Win32Error rather than an HRESULT, so fail_next takes a Win32 error
  // code for these names.
  std::expected<cfapi::platform::RegKey, cfapi::platform::Win32Error> reg_create_key(std::u16string_view subkey, uint32_t options,
                                                                       uint32_t access) override {
    if (const auto code = call("reg_create_key")) return std::unexpected(static_cast<cfapi::platform::Win32Error>(*code));
    return inner_.reg_create_key(subkey, options, access);
  }
  cfapi::platform::Win32Error reg_set_value(const cfapi::platform::RegKey& key, std::optional<std::u16string_view> name,
                                     cfapi::platform::RegValueType type, std::string_view data) override {
    // reg_set_value and reg_delete_tree return their error directly, so an injected code comes
    // back as a plain value, not through std::unexpected.
    if (const auto code = call("reg_set_value")) return static_cast<cfapi::platform::Win32Error>(*code);
    return inner_.reg_set_value(key, name, type, data);
  }
  cfapi::platform::Win32Error reg_delete_tree(std::u16string_view subkey) override {
    if (const auto code = call("reg_delete_tree")) return static_cast<cfapi::platform::Win32Error>(*code);
    return inner_.reg_delete_tree(subkey);
  }
  cfapi::platform::HrResult<cfapi::platform::CfConnectionKey> cf_connect_sync_root(
      std::u16string_view path, std::span<const cfapi::platform::CfCallbackRegistration> table, void* context,
      uint32_t flags) override {
    if (const auto code = call("cf_connect_sync_root")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.cf_connect_sync_root(path, table, context, flags);
  }
  cfapi::platform::HrStatus cf_disconnect_sync_root(cfapi::platform::CfConnectionKey key) override {
    if (const auto code = call("cf_disconnect_sync_root")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.cf_disconnect_sync_root(key);
  }
  cfapi::platform::HrStatus cf_execute(const cfapi::platform::CfOperationInfo& info,
                                cfapi::platform::CfOperationParameters& parameters) override {
    if (const auto code = call("cf_execute")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.cf_execute(info, parameters);
  }
  cfapi::platform::HrStatus cf_report_provider_progress(cfapi::platform::CfConnectionKey connection, cfapi::platform::CfTransferKey transfer,
                                                 int64_t total, int64_t completed) override {
    if (const auto code = call("cf_report_provider_progress")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.cf_report_provider_progress(connection, transfer, total, completed);
  }
  cfapi::platform::HrResult<cfapi::platform::FileHandle> create_file(std::u16string_view path, uint32_t access,
                                                       uint32_t flags) override {
    if (const auto code = call("create_file")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.create_file(path, access, flags);
  }
  cfapi::platform::HrResult<cfapi::platform::FileHandle> cf_open_file_with_oplock(std::u16string_view path, uint32_t flags) override {
    if (const auto code = call("cf_open_file_with_oplock")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.cf_open_file_with_oplock(path, flags);
  }
  cfapi::platform::HrResult<cfapi::platform::FileBasicInfo> get_file_info(std::u16string_view path) override {
    if (const auto code = call("get_file_info")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.get_file_info(path);
  }
  cfapi::platform::HrResult<std::string> read_file(const cfapi::platform::FileHandle& handle, uint64_t offset,
                                            uint64_t length) override {
    if (const auto code = call("read_file")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.read_file(handle, offset, length);
  }
  cfapi::platform::HrStatus delete_file(std::u16string_view path) override {
    if (const auto code = call("delete_file")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.delete_file(path);
  }
  cfapi::platform::HrStatus remove_directory_tree(std::u16string_view path) override {
    if (const auto code = call("remove_directory_tree")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.remove_directory_tree(path);
  }
  cfapi::platform::HrResult<std::vector<cfapi::platform::FolderEntry>> find_files(std::u16string_view path) override {
    if (const auto code = call("find_files")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.find_files(path);
  }
  cfapi::platform::CfCreatePlaceholdersResult cf_create_placeholders(std::u16string_view base,
                                                              std::span<cfapi::platform::CfPlaceholderCreateInfo> infos,
                                                              uint32_t flags) override {
    // cf_create_placeholders reports failure inside its result struct, so the injected code goes
    // in the first field and 0 in the second.
    if (const auto code = call("cf_create_placeholders")) return {static_cast<cfapi::platform::HResult>(*code), 0};
    return inner_.cf_create_placeholders(base, infos, flags);
  }
  cfapi::platform::HrStatus cf_convert_to_placeholder(const cfapi::platform::FileHandle& handle, std::string_view identity,
                                               uint32_t flags) override {
    if (const auto code = call("cf_convert_to_placeholder")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.cf_convert_to_placeholder(handle, identity, flags);
  }
  cfapi::platform::HrStatus cf_update_placeholder(const cfapi::platform::FileHandle& handle, const cfapi::platform::CfFsMetadata* metadata,
                                           std::optional<std::string_view> identity, uint32_t flags) override {
    if (const auto code = call("cf_update_placeholder")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.cf_update_placeholder(handle, metadata, identity, flags);
  }
  cfapi::platform::HrStatus cf_set_in_sync_state(const cfapi::platform::FileHandle& handle, cfapi::platform::CfInSyncState state,
                                          uint32_t flags) override {
    if (const auto code = call("cf_set_in_sync_state")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.cf_set_in_sync_state(handle, state, flags);
  }
  cfapi::platform::HrResult<cfapi::platform::CfPlaceholderBasicInfo> cf_get_placeholder_info(
      const cfapi::platform::FileHandle& handle) override {
    if (const auto code = call("cf_get_placeholder_info")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.cf_get_placeholder_info(handle);
  }
  cfapi::platform::HrStatus cf_set_pin_state(const cfapi::platform::FileHandle& handle, cfapi::platform::CfPinState state,
                                      uint32_t flags) override {
    if (const auto code = call("cf_set_pin_state")) return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    return inner_.cf_set_pin_state(handle, state, flags);
  }
  cfapi::platform::HrStatus cf_hydrate_placeholder(const cfapi::platform::FileHandle& handle, int64_t offset, int64_t length,
                                            uint32_t flags) override {
    if (const auto code = call("cf_hydrate_placeholder")) {
      return std::unexpected(static_cast<cfapi::platform::HResult>(*code));
    }
    return inner_.cf_hydrate_placeholder(handle, offset, length, flags);
  }

 protected:
  // Handles come from the real platform and close there.
  void close_handle(uint64_t /*id*/) override {}

 private:
  // Works in three steps. It copies the hook under the lock, then runs it with the lock released,
  // so the hook may call back into this object or block without holding mutex_. It then locks
  // again to record the name and take a failure. Because the hook runs before the name is
  // recorded, calls() inside a hook does not yet show the current call.
  std::optional<int64_t> call(const std::string& name) {
    std::function<void()> hook;
    {
      rt::MutexLock lock(mutex_);
      if (const auto it = hooks_.find(name); it != hooks_.end()) hook = it->second;
    }
    if (hook) hook();
    rt::MutexLock lock(mutex_);
    // Every call is recorded, including one that is about to be failed.
    calls_.push_back(name);
    const auto it = failures_.find(name);
    if (it == failures_.end()) return std::nullopt;
    // A pending skip counts down and lets this call through. Once it is 0, the next matching call
    // gets the code, and the entry is erased so the failure fires only once.
    if (it->second.skip > 0) {
      --it->second.skip;
      return std::nullopt;
    }
    const int64_t code = it->second.code;
    failures_.erase(it);
    return code;
  }

  // One queued failure: the code to answer, and how many matching calls still pass before it
  // fires.
  struct Failure {
    int64_t code = 0;
    int skip = 0;
  };

  cfapi::platform::Platform& inner_;
  // Declared mutable so the const readers calls() and cf_registrations() can lock it.
  mutable rt::Mutex mutex_;
  std::vector<std::string> calls_ GUARDED_BY(mutex_);
  // Keyed by call name; entries with equal keys stay in the order fail_next added them.
  std::multimap<std::string, Failure> failures_ GUARDED_BY(mutex_);
  std::map<std::string, std::function<void()>> hooks_ GUARDED_BY(mutex_);
  std::vector<CfRegistration> cf_registrations_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
