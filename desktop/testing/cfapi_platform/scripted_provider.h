// A small provider for the simulator's own tests: it serves files and
// folder listings from memory, records every callback it receives, and can
// be told to refuse, fail part of a fetch, or never answer. It answers from
// inside its callbacks (cf_execute is quick), which the service allows.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/rt/mutex.h"
#include "sync-client-windows-cfapi/platform/platform.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::testkit {

namespace platform = cfapi::platform;

// Registers and connects one sync root on `platform_` with `this` as the callback context, copies
// every callback into `received_`, and answers fetches, listings, deletes, renames and
// dehydrations through `cf_execute`. `items_`, `received_` and `answer_results_` are shared with
// callback threads under `mutex_`, and `arrived_` wakes the waiters. The public knobs are read on
// callback threads without the lock.
class ScriptedProvider {
 public:
  // A copy of one callback, taken before it is answered, so tests can inspect it after the
  // callback has returned.
  struct Received {
    platform::CfCallbackType type = platform::CfCallbackType::None;
    bool has_parameters = false;
    platform::Platform* service = nullptr;  // the service the callback named
    // The item relative to the root; nothing when the normalized path was
    // null, not UTF-16, or outside the root.
    std::optional<std::string> path;
    // Copied with `file_identity_length`, so an identity holding zero bytes is kept whole; for
    // placeholders this provider listed, it holds the UTF-16 bytes of the item's revision.
    std::string identity;  // raw bytes
    // Both `fetch` and `cancel` are copied from any callback that has parameters; each is
    // meaningful only for its own callback type.
    platform::CfCallbackParameters::FetchData fetch;
    platform::CfCallbackParameters::Cancel cancel;
    // Unlike `path`, this is the full decoded path and is not made relative; undecodable units are
    // replaced rather than dropping the value.
    std::optional<std::string> other_path;  // rename target or source, decoded
    platform::CfTransferKey transfer_key = 0;
    // The keys are kept so a test can match callbacks that belong to the same transfer or request.
    platform::CfRequestKey request_key = 0;
  };

  // The revision becomes the placeholder identity, and the content's size becomes the listed file
  // size (0 for folders).
  struct Item {
    bool is_dir = false;
    std::string content;
    std::string revision;  // stored as the UTF-16 identity
  };

  // `platform` must outlive the provider; `root_` is compared component by component with every
  // callback path.
  ScriptedProvider(platform::Platform& platform, std::filesystem::path root)
      : platform_(platform), root_(std::move(root)) {}
  // Disconnecting stops callbacks that would otherwise reach this object through its context
  // pointer after it is gone.
  ~ScriptedProvider() { disconnect(); }

  // The name and version pointers refer to locals that live until `cf_register_sync_root` returns.
  // Hydration is progressive, population is full, and in-sync state is tracked for all items.
  platform::HrStatus register_root() {
    const std::u16string name = u"Scripted";
    const std::u16string version = u"1";
    platform::CfSyncRegistration registration;
    registration.struct_size = platform::kCfSyncRegistrationSize;
    registration.provider_name = name.c_str();
    registration.provider_version = version.c_str();
    platform::CfSyncPolicies policies;
    policies.struct_size = platform::kCfSyncPoliciesSize;
    policies.hydration = {platform::kCfHydrationPolicyProgressive, platform::kCfHydrationPolicyModifierNone};
    policies.population = {platform::kCfPopulationPolicyFull, platform::kCfPopulationPolicyModifierNone};
    policies.in_sync = platform::kCfInSyncPolicyTrackAll;
    return platform_.cf_register_sync_root(platform::to_utf16(root_.string()), registration, policies, platform::kCfRegisterFlagUpdate);
  }

  // Every listed type gets its own `on_callback` instantiation, and the table ends with a `None`
  // entry. The full-path flag makes `normalized_path` a complete path, which `relative` then
  // strips down to the part below the root.
  platform::HrStatus connect() {
    static constexpr platform::CfCallbackType kTypes[] = {
        platform::CfCallbackType::FetchData,          platform::CfCallbackType::CancelFetchData,
        platform::CfCallbackType::FetchPlaceholders,  platform::CfCallbackType::NotifyDehydrate,
        platform::CfCallbackType::NotifyFileCloseCompletion, platform::CfCallbackType::NotifyDelete,
        platform::CfCallbackType::NotifyDeleteCompletion, platform::CfCallbackType::NotifyRename,
        platform::CfCallbackType::NotifyRenameCompletion, platform::CfCallbackType::NotifyDehydrateCompletion,
    };
    std::vector<platform::CfCallbackRegistration> table;
    for (const platform::CfCallbackType type : kTypes) table.push_back({type, callback_for(type)});
    table.push_back({platform::CfCallbackType::None, nullptr});
    const auto key = platform_.cf_connect_sync_root(platform::to_utf16(root_.string()), table, this,
                                                    platform::kCfConnectFlagRequireFullFilePath);
    // On failure `connection_` stays empty, so `disconnect` does nothing.
    if (!key) return std::unexpected(key.error());
    connection_ = *key;
    return {};
  }

  void disconnect() {
    // `exchange` empties `connection_` first, so a second call, such as the destructor's after an
    // explicit disconnect, does nothing.
    if (connection_) platform_.cf_disconnect_sync_root(*std::exchange(connection_, std::nullopt));
  }

  // 0 stands for "not connected".
  platform::CfConnectionKey connection_key() const { return connection_.value_or(0); }

  // Replaces whatever was stored at `path`, including a folder.
  void put_file(const std::string& path, std::string content, std::string revision) {
    rt::MutexLock lock(mutex_);
    items_[path] = Item{false, std::move(content), std::move(revision)};
  }
  void put_folder(const std::string& path, std::string revision = "d1") {
    rt::MutexLock lock(mutex_);
    items_[path] = Item{true, {}, std::move(revision)};
  }

  // Knobs; set them before driving the shell.
  std::set<std::string> refuse_delete;
  // The refuse sets are matched against the callback's relative path, or against "" when it had
  // none.
  std::set<std::string> refuse_rename;
  std::set<std::string> refuse_dehydrate;
  // A callback of one of these types is recorded and passed to `on_received`, but no operation
  // answers it.
  std::set<platform::CfCallbackType> silent;  // received, never answered
  // Transfers this many bytes of a fetch, then fails the rest of it at once.
  std::optional<uint64_t> fail_fetch_after;
  // When set, listings carry the flag that disables on-demand population.
  bool disable_population = true;
  // The largest number of bytes sent in one TransferData operation.
  uint64_t chunk = 65536;
  // Runs on the callback's thread after the callback was recorded.
  std::function<void(const Received&)> on_received;

  std::vector<Received> received() const {
    rt::MutexLock lock(mutex_);
    return received_;
  }
  // Filters a snapshot, so callbacks arriving meanwhile are not seen.
  std::vector<Received> received(platform::CfCallbackType type) const {
    std::vector<Received> out;
    for (const Received& r : received()) {
      if (r.type == type) out.push_back(r);
    }
    return out;
  }
  // Waits until `count` callbacks of `type` have arrived; false when
  // `bound` passed first.
  bool wait_for(platform::CfCallbackType type, std::size_t count, std::chrono::milliseconds bound) const {
    rt::UniqueLock lock(mutex_);
    // The count is taken over all of `received_`, so this returns at once if `count` callbacks of
    // `type` had already arrived.
    return arrived_.wait_for(lock, bound, [&]() REQUIRES(mutex_) {
      return static_cast<std::size_t>(std::count_if(received_.begin(), received_.end(),
                                                    [&](const Received& r) { return r.type == type; })) >= count;
    });
  }
  // Waits until one of this provider's answers has failed with `code`;
  // false when `bound` passed first.
  bool wait_for_answer(platform::HResult code, std::chrono::milliseconds bound) const {
    rt::UniqueLock lock(mutex_);
    // Successful answers are stored as `kSOk`, so waiting for that code returns after any
    // successful answer.
    return arrived_.wait_for(lock, bound, [&]() REQUIRES(mutex_) {
      return std::find(answer_results_.begin(), answer_results_.end(), code) != answer_results_.end();
    });
  }
  // The results of this provider's own cf_execute calls, in order.
  std::vector<platform::HResult> answer_results() const {
    rt::MutexLock lock(mutex_);
    return answer_results_;
  }

 private:
  // The callback carries no type, so each type gets its own static entry point. A callback with no
  // info or no context is dropped without being recorded.
  template <platform::CfCallbackType kType>
  static void on_callback(const platform::CfCallbackInfo* info, const platform::CfCallbackParameters* parameters) {
    if (info == nullptr || info->callback_context == nullptr) return;
    static_cast<ScriptedProvider*>(info->callback_context)->handle(kType, *info, parameters);
  }

  // Types that are not in `connect`'s table get no function.
  static platform::CfCallback callback_for(platform::CfCallbackType type) {
    switch (type) {
      case platform::CfCallbackType::FetchData: return &on_callback<platform::CfCallbackType::FetchData>;
      case platform::CfCallbackType::CancelFetchData: return &on_callback<platform::CfCallbackType::CancelFetchData>;
      case platform::CfCallbackType::FetchPlaceholders: return &on_callback<platform::CfCallbackType::FetchPlaceholders>;
      case platform::CfCallbackType::NotifyDehydrate: return &on_callback<platform::CfCallbackType::NotifyDehydrate>;
      case platform::CfCallbackType::NotifyFileCloseCompletion: return &on_callback<platform::CfCallbackType::NotifyFileCloseCompletion>;
      case platform::CfCallbackType::NotifyDelete: return &on_callback<platform::CfCallbackType::NotifyDelete>;
      case platform::CfCallbackType::NotifyDeleteCompletion: return &on_callback<platform::CfCallbackType::NotifyDeleteCompletion>;
      case platform::CfCallbackType::NotifyRename: return &on_callback<platform::CfCallbackType::NotifyRename>;
      case platform::CfCallbackType::NotifyRenameCompletion: return &on_callback<platform::CfCallbackType::NotifyRenameCompletion>;
      case platform::CfCallbackType::NotifyDehydrateCompletion: return &on_callback<platform::CfCallbackType::NotifyDehydrateCompletion>;
      default: return nullptr;
    }
  }

  // Yields nothing for a null or undecodable path, for a path with a drive, and for one that is
  // shorter than the root or does not begin with the root's components; otherwise it joins the
  // components that follow the root.
  std::optional<std::string> relative(const char16_t* units) const {
    const auto text = platform::from_utf16(platform::terminated_view(units));
    if (units == nullptr || !text) return std::nullopt;
    const auto parsed = platform::parse_platform_path(*text);
    const auto root = platform::path_components(root_);
    if (!parsed || parsed->drive || parsed->components.size() < root.size() ||
        !std::equal(root.begin(), root.end(), parsed->components.begin())) {
      return std::nullopt;
    }
    return platform::join_relative(parsed->components, root.size());
  }

  // The order is: record, wake the waiters, run the hook, then answer. A test therefore sees the
  // callback, and can act on it, before any answer is sent.
  void handle(platform::CfCallbackType type, const platform::CfCallbackInfo& info, const platform::CfCallbackParameters* parameters) {
    Received r;
    r.type = type;
    r.has_parameters = parameters != nullptr;
    r.service = info.platform;
    // When this is empty, `path` below becomes "", so the knobs and `items_` are consulted under
    // that key.
    r.path = relative(info.normalized_path);
    if (info.file_identity != nullptr) {
      r.identity.assign(static_cast<const char*>(info.file_identity), info.file_identity_length);
    }
    if (parameters != nullptr) {
      r.fetch = parameters->fetch_data;
      r.cancel = parameters->cancel;
      // A rename carries its target, a rename completion carries its source; other types leave
      // `other_path` empty.
      const char16_t* other = type == platform::CfCallbackType::NotifyRename ? parameters->rename.target_path
                              : type == platform::CfCallbackType::NotifyRenameCompletion
                                  ? parameters->rename_completion.source_path
                                  : nullptr;
      if (other != nullptr) r.other_path = platform::from_utf16_lossy(platform::terminated_view(other));
    }
    r.transfer_key = info.transfer_key;
    r.request_key = info.request_key;
    {
      // The lock is released before the notify and the hook, so waiters and the hook can take
      // `mutex_` themselves.
      rt::MutexLock lock(mutex_);
      received_.push_back(r);
    }
    arrived_.notify_all();
    if (on_received) on_received(r);
    if (silent.contains(type)) return;
    const std::string path = r.path.value_or("");
    switch (type) {
      case platform::CfCallbackType::FetchData: return serve(info, r);
      case platform::CfCallbackType::FetchPlaceholders: return list(info, path);
      case platform::CfCallbackType::NotifyDelete: return ack(info, platform::CfOperationType::AckDelete, !refuse_delete.contains(path));
      case platform::CfCallbackType::NotifyRename: {
        const bool allow = !refuse_rename.contains(path);
        // The served tree moves before the rename is acknowledged. A target outside the root, or
        // missing parameters, gives `nullopt`, and the item is dropped.
        if (allow) move_item(path, parameters != nullptr ? relative(parameters->rename.target_path) : std::nullopt);
        return ack(info, platform::CfOperationType::AckRename, allow);
      }
      case platform::CfCallbackType::NotifyDehydrate:
        return ack(info, platform::CfOperationType::AckDehydrate, !refuse_dehydrate.contains(path));
      // Cancellations, completions and close notifications are only recorded.
      default: return;
    }
  }

  // A rename inside the root moves what the provider serves; one out of it
  // drops it, as the server would.
  void move_item(const std::string& from, const std::optional<std::string>& to) {
    rt::MutexLock lock(mutex_);
    std::map<std::string, Item> moved;
    for (auto it = items_.begin(); it != items_.end();) {
      if (platform::is_at_or_below(it->first, from)) {
        if (to) moved[*to + it->first.substr(from.size())] = std::move(it->second);
        it = items_.erase(it);
      } else {
        ++it;
      }
    }
    // Moved entries are collected apart and merged afterwards. `merge` keeps an existing item at a
    // target key, and the moved one stays behind in `moved` and is discarded.
    items_.merge(moved);
  }

  // Copies the callback's connection, transfer and request keys so the answer reaches the request
  // that asked.
  platform::CfOperationInfo operation(const platform::CfCallbackInfo& info, platform::CfOperationType type) const {
    platform::CfOperationInfo op;
    op.struct_size = platform::kCfOperationInfoSize;
    op.type = type;
    op.connection_key = info.connection_key;
    op.transfer_key = info.transfer_key;
    op.request_key = info.request_key;
    return op;
  }

  // `cf_execute` runs without `mutex_` held; its result, or `kSOk` on success, is then appended
  // and the waiters are woken.
  void execute(const platform::CfOperationInfo& op, platform::CfOperationParameters& parameters) {
    parameters.param_size = platform::kCfOperationParametersSize;
    const auto result = platform_.cf_execute(op, parameters);
    {
      rt::MutexLock lock(mutex_);
      answer_results_.push_back(result ? platform::kSOk : result.error());
    }
    arrived_.notify_all();
  }

  // The status is written into all three ack members, so whichever one the operation type selects
  // carries it.
  void ack(const platform::CfCallbackInfo& info, platform::CfOperationType type, bool allow) {
    platform::CfOperationParameters parameters;
    const platform::NtStatus status = allow ? platform::kStatusSuccess : platform::kStatusRefused;
    parameters.ack_delete.completion_status = status;
    parameters.ack_rename.completion_status = status;
    parameters.ack_dehydrate.completion_status = status;
    execute(operation(info, type), parameters);
  }

  void transfer(const platform::CfCallbackInfo& info, int64_t offset, int64_t length, const char* bytes) {
    platform::CfOperationParameters parameters;
    // A null buffer turns the transfer into a failure for that range.
    parameters.transfer_data.completion_status = bytes != nullptr ? platform::kStatusSuccess : platform::kStatusTransferFailed;
    parameters.transfer_data.buffer = bytes;
    parameters.transfer_data.offset = offset;
    parameters.transfer_data.length = length;
    execute(operation(info, platform::CfOperationType::TransferData), parameters);
  }

  void serve(const platform::CfCallbackInfo& info, const Received& r) {
    int64_t offset = r.fetch.required_file_offset;
    int64_t length = r.fetch.required_length;
    // The larger optional range replaces the required one only when it covers it. Example:
    // required 4096 bytes at 4096, optional 65536 at 0, so 0 to 65536 is served.
    if (r.fetch.optional_length > length && r.fetch.optional_file_offset <= offset &&
        r.fetch.optional_file_offset + r.fetch.optional_length >= offset + length) {
      offset = r.fetch.optional_file_offset;
      length = r.fetch.optional_length;
    }
    // One piece copied out at a time, as a provider streaming from its
    // server would hold it: benchmarks measure transfers against this.
    std::string bytes;
    int64_t served = 0;
    const int64_t limit = fail_fetch_after ? static_cast<int64_t>(*fail_fetch_after) : length;
    // The loop stops at the fetch length or at `fail_fetch_after`, whichever is smaller.
    while (served < std::min(length, limit)) {
      const int64_t piece = std::min<int64_t>({static_cast<int64_t>(chunk), length - served, limit - served});
      const int64_t at = offset + served;
      {
        rt::MutexLock lock(mutex_);
        const auto it = items_.find(r.path.value_or(""));
        // A missing item, or content shorter than the range, ends the loop; the unsent rest is
        // then failed below. The lock is taken per piece, so a `put_file` between pieces changes
        // what follows.
        if (it == items_.end() || at + piece > static_cast<int64_t>(it->second.content.size())) break;
        bytes.assign(it->second.content, static_cast<std::size_t>(at), static_cast<std::size_t>(piece));
      }
      transfer(info, at, piece, bytes.data());
      served += piece;
      // Reports the piece's end offset as completed, against `length` as the total.
      platform_.cf_report_provider_progress(info.connection_key, info.transfer_key, length, at + piece);
    }
    if (served < length) transfer(info, offset + served, length - served, nullptr);
  }

  // Children are the items whose parent is `folder`, excluding `folder` itself; the tree is read
  // under the lock and the listing is built outside it.
  void list(const platform::CfCallbackInfo& info, const std::string& folder) {
    std::vector<std::pair<std::string, Item>> children;
    {
      rt::MutexLock lock(mutex_);
      for (const auto& [path, item] : items_) {
        if (platform::parent_of(path) == folder && path != folder) children.emplace_back(platform::last_component(path), item);
      }
    }
    // These vectors own the UTF-16 texts that `infos` points into, and must live until `execute`
    // returns.
    std::vector<std::u16string> names;
    std::vector<std::u16string> identities;
    for (const auto& [name, item] : children) {
      names.push_back(platform::to_utf16(name));
      identities.push_back(platform::to_utf16(item.revision));
    }
    std::vector<platform::CfPlaceholderCreateInfo> infos(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
      infos[i].relative_file_name = names[i].c_str();
      infos[i].fs_metadata.basic_info.file_attributes =
          children[i].second.is_dir ? platform::kFileAttributeDirectory : platform::kFileAttributeNormal;
      infos[i].fs_metadata.file_size = static_cast<int64_t>(children[i].second.content.size());
      infos[i].file_identity = identities[i].data();
      // The length is counted in bytes: revision "r1" is 2 units, so 4 bytes.
      infos[i].file_identity_length = static_cast<uint32_t>(identities[i].size() * sizeof(char16_t));
      // Every listed child is marked in sync.
      infos[i].flags = platform::kCfPlaceholderCreateFlagMarkInSync;
    }
    platform::CfOperationParameters parameters;
    auto& listing = parameters.transfer_placeholders;
    listing.flags = disable_population ? platform::kCfOperationTransferPlaceholdersFlagDisableOnDemandPopulation : 0;
    // The whole listing goes in one transfer, so the total equals the count. An empty folder sends
    // a null array with a count of 0.
    listing.placeholder_total_count = static_cast<int64_t>(infos.size());
    listing.placeholder_array = infos.empty() ? nullptr : infos.data();
    listing.placeholder_count = static_cast<uint32_t>(infos.size());
    execute(operation(info, platform::CfOperationType::TransferPlaceholders), parameters);
  }

  platform::Platform& platform_;
  const std::filesystem::path root_;
  // Set only after a successful connect; emptied by `disconnect`.
  std::optional<platform::CfConnectionKey> connection_;
  mutable rt::Mutex mutex_;
  mutable rt::CondVar arrived_;
  std::map<std::string, Item> items_ GUARDED_BY(mutex_);
  std::vector<Received> received_ GUARDED_BY(mutex_);
  // One entry per `execute`, in call order.
  std::vector<platform::HResult> answer_results_ GUARDED_BY(mutex_);
};

}  // namespace quenzil::testkit
