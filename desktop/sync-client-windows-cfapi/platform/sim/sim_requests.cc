// SimPlatform's requests: raising callbacks on the simulator's threads,
// waiting for their answers with a bound, taking the provider's answers and
// progress reports, and what the oracles check on the way.
#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "sync-client-windows-cfapi/platform/sim/sim_fs.h"
#include "sync-client-windows-cfapi/platform/sim/sim_paths.h"
#include "sync-client-windows-cfapi/platform/sim/sim_platform.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi::platform {

namespace {

// One callback on its way: the records it passes and the storage their
// pointers point into. Built in place and never moved.
struct CallbackJob {
  // Keeps the connection alive for the job even if the root drops it before the job runs.
  std::shared_ptr<SimConnection> connection;
  CfCallback callback = nullptr;
  // info and parameters hold pointers into path, other_path and identity below; this is why the
  // job is never moved.
  CfCallbackInfo info;
  CfCallbackParameters parameters;
  // When false, the callback gets a null pointer instead of the record.
  bool pass_info = true;
  bool pass_parameters = true;
  std::u16string path;
  std::u16string other_path;
  std::string identity;
  // Shared with the raiser; set to true under the lock once the job has run or been skipped.
  std::shared_ptr<bool> finished;
};

// The callback type that an operation answers.
CfCallbackType answered_type(CfOperationType type) {
  // Any other type gives None, which matches no request, so cf_execute refuses it as an answer of
  // the wrong type.
  switch (type) {
    case CfOperationType::TransferData: return CfCallbackType::FetchData;
    case CfOperationType::TransferPlaceholders: return CfCallbackType::FetchPlaceholders;
    case CfOperationType::AckDehydrate: return CfCallbackType::NotifyDehydrate;
    case CfOperationType::AckDelete: return CfCallbackType::NotifyDelete;
    case CfOperationType::AckRename: return CfCallbackType::NotifyRename;
  }
  return CfCallbackType::None;
}

// What a call left to be done once it has let go of the lock (see
// SimPlatform::defer), run when it goes.
struct DeferredWork {
  DeferredWork() = default;
  DeferredWork(const DeferredWork&) = delete;
  DeferredWork& operator=(const DeferredWork&) = delete;
  // Runs the work in the order it was queued; copying is deleted so no list is run twice.
  ~DeferredWork() {
    for (std::function<void()>& run : work) run();
  }
  std::vector<std::function<void()>> work;
};

// Two ranges give "[0, 4096) [8192, 12288)"; none gives "".
std::string ranges_text(const std::vector<ByteRange>& ranges) {
  std::string out;
  for (const ByteRange& range : ranges) out += fmt::format("{}[{}, {})", out.empty() ? "" : " ", range.begin, range.end);
  return out;
}

// The offered ranges of a FETCH_DATA, cut at the end of the file; an
// optional range only counts when it is a real range.
ByteRange offered(const CfCallbackParameters::FetchData& fetch, uint64_t size) {
  // A negative offset or a length of zero or less gives an empty range. The end saturates at
  // UINT64_MAX instead of wrapping, and both ends are cut to the size: size 10000, offset 8192,
  // length 4096 gives [8192, 10000).
  auto range_of = [&](int64_t offset, int64_t length) -> ByteRange {
    if (offset < 0 || length <= 0) return {};
    const uint64_t begin = static_cast<uint64_t>(offset);
    const uint64_t end = static_cast<uint64_t>(length) > UINT64_MAX - begin ? UINT64_MAX : begin + static_cast<uint64_t>(length);
    return {std::min(begin, size), std::min(end, size)};
  };
  const ByteRange required = range_of(fetch.required_file_offset, fetch.required_length);
  const ByteRange optional = range_of(fetch.optional_file_offset, fetch.optional_length);
  if (optional.empty()) return required;
  if (required.empty()) return optional;
  // The span covers both ranges and any gap between them: required [0, 4096) and optional [8192,
  // 16384) give [0, 16384).
  return {std::min(required.begin, optional.begin), std::max(required.end, optional.end)};
}

}  // namespace

// Returns false, raising nothing and logging nothing, when the root has no open connection or no
// callback of this type. The args can replace the path, identity, keys and pointers the provider
// sees, so a test can hand it odd input. The callback never runs inside this call: it goes to the
// pool or to the caller through run_here.
bool SimPlatform::raise(SimRoot& root, CfCallbackType type, const std::string& path, const SimCallbackArgs& args,
                        const std::shared_ptr<SimRequest>& request, const std::shared_ptr<bool>& finished,
                        RunHere* run_here) {
  if (!root.connection || !root.connection->open) return false;
  const auto found = root.connection->callbacks.find(type);
  if (found == root.connection->callbacks.end()) return false;

  auto job = std::make_shared<CallbackJob>();
  job->connection = root.connection;
  job->callback = found->second;
  job->path = args.path_units ? *args.path_units : platform_form(root.real, path);
  job->other_path = args.other_path.value_or(u"");
  const SimItem* item = find_item(root, path);
  job->identity = args.identity ? *args.identity : (item != nullptr ? item->identity : std::string());
  const auto entry = root.store->stat(path);
  job->pass_info = !args.null_info;
  job->pass_parameters = !args.null_parameters;
  job->finished = finished;

  CfCallbackInfo& info = job->info;
  info.connection_key = root.connection->key;
  info.callback_context = args.no_context ? nullptr : root.connection->context;
  info.normalized_path = args.null_path ? nullptr : job->path.c_str();
  // With a request its keys are used; otherwise a nonzero key from args, else a fresh one from
  // next_key_ (each fresh key uses one value).
  info.transfer_key = request ? request->transfer_key : (args.transfer_key != 0 ? args.transfer_key : next_key_++);
  info.request_key = request ? request->request_key : (args.request_key != 0 ? args.request_key : next_key_++);
  info.file_identity = job->identity.empty() ? nullptr : job->identity.data();
  info.file_identity_length = static_cast<uint32_t>(job->identity.size());
  // The size the store reports now, or 0 when it has no entry for the path.
  info.file_size = entry ? static_cast<int64_t>(entry->size) : 0;
  info.platform = this;

  CfCallbackParameters& parameters = job->parameters;
  parameters.param_size = sizeof(CfCallbackParameters);
  parameters.fetch_data = args.fetch_data;
  parameters.cancel = args.cancel;
  if (type == CfCallbackType::NotifyRename) parameters.rename.target_path = job->other_path.c_str();
  if (type == CfCallbackType::NotifyRenameCompletion) parameters.rename_completion.source_path = job->other_path.c_str();

  SimLogEntry logged;
  logged.kind = SimLogEntry::Kind::Callback;
  logged.path = path;
  logged.callback = type;
  logged.transfer_key = info.transfer_key;
  logged.request_key = info.request_key;
  if (type == CfCallbackType::FetchData) {
    logged.offset = args.fetch_data.required_file_offset;
    logged.length = args.fetch_data.required_length;
    logged.optional_offset = args.fetch_data.optional_file_offset;
    logged.optional_length = args.fetch_data.optional_length;
  } else if (type == CfCallbackType::CancelFetchData) {
    logged.offset = args.cancel.file_offset;
    logged.length = args.cancel.length;
  }
  if (args.other_path) logged.other_path = from_utf16_lossy(*args.other_path);
  // Logged when raised, before it runs, so the log gives the order of raising and not of running.
  append_log(std::move(logged));

  // Counted from raising until the job has run or been skipped, so settle waits for jobs still
  // queued as well.
  ++callbacks_in_flight_;
  auto run = [this, job] {
    bool run = false;
    {
      Lock lock(mutex_);
      // A connection closed after raising but before running skips the callback, yet the counter
      // and finished are still updated below.
      run = job->connection->open;
      if (run) {
        ++job->connection->running;
        callback_threads_.insert(std::this_thread::get_id());
      }
    }
    // Called without the lock, so the callback can call back into cf_execute, which takes mutex_.
    if (run) job->callback(job->pass_info ? &job->info : nullptr, job->pass_parameters ? &job->parameters : nullptr);
    {
      Lock lock(mutex_);
      if (run) {
        --job->connection->running;
        callback_threads_.erase(std::this_thread::get_id());
      }
      --callbacks_in_flight_;
      if (job->finished) *job->finished = true;
    }
    changed_.notify_all();
  };
  // The caller gets the job to run itself once it is ready for it.
  if (run_here != nullptr) {
    *run_here = std::move(run);
  } else {
    pool_.spawn(std::move(run));
  }
  return true;
}

std::shared_ptr<SimRequest> SimPlatform::raise_request(SimRoot& root, CfCallbackType type, const std::string& path,
                                                       const SimCallbackArgs& args, RunHere* run_here) {
  // The same tests raise makes, so when this passes raise does too and its result is not needed.
  if (!root.connection || !root.connection->open || !root.connection->callbacks.contains(type)) return nullptr;
  auto request = std::make_shared<SimRequest>();
  request->type = type;
  request->root = root.real;
  request->path = path;
  request->connection_key = root.connection->key;
  request->transfer_key = next_key_++;
  request->request_key = next_key_++;
  // The deadline is read from clock(), so with a ManualClock only moving that clock makes the
  // request overdue.
  request->deadline = clock().deadline_after(static_cast<uint64_t>(options_.answer_timeout.count()));
  if (type == CfCallbackType::FetchData) {
    const auto entry = root.store->stat(path);
    const uint64_t size = entry ? entry->size : 0;
    // required is the required range alone, allowed also takes in the optional one, and expected
    // is what must be answered before the request retires: the allowed range only when args ask
    // for the optional one to be answered.
    CfCallbackParameters::FetchData required_only = args.fetch_data;
    required_only.optional_length = 0;
    request->required = offered(required_only, size);
    request->allowed = offered(args.fetch_data, size);
    request->expected = args.answer_optional_range ? request->allowed : request->required;
  }
  // Registered before the callback is raised so an answer finds it by transfer key.
  outstanding_[request->transfer_key] = request;
  raise(root, type, path, args, request, nullptr, run_here);
  return request;
}

void SimPlatform::notify(SimRoot& root, CfCallbackType type, const std::string& path, const SimCallbackArgs& args) {
  // No request is made, so nothing waits for an answer and nothing times out.
  raise(root, type, path, args, nullptr);
}

// The caller holds waiting's lock. The wait is registered as a range wait or an open wait so
// answer_wakes can tell whether an answer has to wake it. It returns false when the request ends
// without done holding or when its deadline passes, which reports the time-out through expire.
bool SimPlatform::await(Waiting& waiting, SimRequest& request, const std::function<bool()>& done,
                        SimRequest::RangeWait* bytes) {
  // Already done: nothing is registered and no deadline is looked at.
  if (done()) return true;
  if (bytes != nullptr) {
    request.range_waits.push_back(bytes);
  } else {
    ++request.open_waits;
  }
  bool finished = true;
  while (!done()) {
    if (request.ended) {
      finished = false;
      break;
    }
    // Checked before every wait, so a deadline that passed while the lock was let go is seen on
    // the next turn.
    if (waiting.wait().passed(request.deadline)) {
      expire(request);
      finished = false;
      break;
    }
    waiting.wait().until(waiting.lock().native(), request.deadline);
  }
  // Unregistered on every way out, so later answers no longer count this waiter.
  if (bytes != nullptr) {
    std::erase(request.range_waits, bytes);
  } else {
    --request.open_waits;
  }
  return finished;
}

bool SimPlatform::answer_wakes(const SimRequest& request) const {
  // An open wait or a log watcher has to be woken by every answer; a range wait only when it is
  // not settled elsewhere and its range is now answered.
  if (request.open_waits > 0 || log_watchers_ > 0) return true;
  return std::ranges::any_of(request.range_waits, [&](const SimRequest::RangeWait* wait) {
    return (wait->settled == nullptr || !*wait->settled) && answered_in(request, wait->range);
  });
}

// Queued under the lock; cf_execute's finish moves the queue into its DeferredWork, which runs it
// after the lock is let go.
void SimPlatform::defer(RunHere work) { deferred_.push_back(std::move(work)); }

void SimPlatform::wake(rt::CondVar& condvar) {
  // While holding_wakes_ is set, each condition is noted once and notified by cf_execute's finish
  // instead of now.
  if (!holding_wakes_) {
    condvar.notify_all();
  } else if (std::ranges::find(owed_wakes_, &condvar) == owed_wakes_.end()) {
    owed_wakes_.push_back(&condvar);
  }
}

void SimPlatform::retire(SimRequest& request) {
  // ended stops every await on it. The move to ended_ keeps the key known, so a late answer is
  // told apart from an unknown one and progress reports are still accepted.
  request.ended = true;
  const auto it = outstanding_.find(request.transfer_key);
  if (it != outstanding_.end()) {
    ended_[request.transfer_key] = it->second;
    outstanding_.erase(it);
  }
  wake(changed_);
}

void SimPlatform::expire(SimRequest& request) {
  std::string text = fmt::format("{} was not answered within {} ms", describe(request), options_.answer_timeout.count());
  if (request.type == CfCallbackType::FetchData) {
    ByteRanges answered = request.transferred;
    for (const ByteRange& range : request.failed.ranges()) answered.add(range);
    // The gaps are the expected bytes that were neither transferred nor failed: expected [0, 8192)
    // with [0, 4096) transferred gives "bytes [4096, 8192) never transferred or failed".
    text += fmt::format(" (bytes {} never transferred or failed)", ranges_text(answered.gaps(request.expected)));
  }
  violation(std::move(text));
  // Set so a late cf_execute for it is refused without a second violation.
  request.abandoned = true;
  retire(request);
}

std::string SimPlatform::describe(const SimRequest& request) const {
  // A fetch reads like "FETCH_DATA for a/b.txt bytes [0, 4096) (transfer key 7, request key 8)".
  const std::string item = request.path.empty() ? std::string("the sync root") : request.path;
  if (request.type == CfCallbackType::FetchData) {
    return fmt::format("FETCH_DATA for {} bytes [{}, {}) (transfer key {}, request key {})", item,
                       request.expected.begin, request.expected.end, request.transfer_key, request.request_key);
  }
  return fmt::format("{} for {} (transfer key {}, request key {})", callback_type_name(request.type), item,
                     request.transfer_key, request.request_key);
}

SimPlatform::StartedFetch SimPlatform::start_fetch(const std::filesystem::path& root_key, const std::string& path,
                                                   ByteRange range, bool run_here, bool bounded) {
  const auto settled = [](FetchOutcome outcome) {
    StartedFetch out;
    out.outcome = outcome;
    return out;
  };
  // A root not found gives NotConnected. An unknown item, a missing entry or a folder gives
  // Delivered because there is nothing to fetch, as does a range with no gaps after being cut to
  // the size.
  SimRoot* root = find_root(root_key);
  if (root == nullptr) return settled(FetchOutcome::NotConnected);
  const SimItem* item = find_item(*root, path);
  const auto entry = root->store->stat(path);
  if (item == nullptr || !entry || entry->is_dir) return settled(FetchOutcome::Delivered);
  range.end = std::min(range.end, entry->size);
  const auto gaps = item->present.gaps(range);
  if (gaps.empty()) return settled(FetchOutcome::Delivered);
  // One request covers from the first gap to the last, taking in any local bytes between them.
  ByteRange required = widen_to_pages({gaps.front().begin, gaps.back().end}, entry->size);
  const auto fetches_of_path = [&](const auto& visit) REQUIRES(mutex_) {
    for (const auto& [key, pending] : outstanding_) {
      if (pending->type == CfCallbackType::FetchData && pending->root == root_key && pending->path == path) {
        visit(pending);
      }
    }
  };
  // The fetch on its way that brings the bytes from where `bytes` begins
  // furthest (bytes it failed are asked for again); none when none does.
  const auto bringing = [&](ByteRange bytes) REQUIRES(mutex_) {
    std::shared_ptr<SimRequest> best;
    fetches_of_path([&](const std::shared_ptr<SimRequest>& pending) {
      // A candidate must start at or before bytes.begin and end past it, and must not have failed
      // any of the bytes it would bring. Of those, the one reaching furthest wins.
      if (pending->expected.begin > bytes.begin || pending->expected.end <= bytes.begin) return;
      if (pending->failed.intersects({bytes.begin, std::min(bytes.end, pending->expected.end)})) return;
      if (!best || pending->expected.end > best->expected.end) best = pending;
    });
    return best;
  };
  // A fetch already on its way with these bytes is waited for, not asked
  // again: a program reading on while the provider streams the rest. One
  // with the first of them is waited for too, and the rest taken from one
  // on its way or asked for alone.
  StartedFetch out;
  // A fetch that brings the start but ends early is waited for over [required.begin, its end), and
  // only the remainder is looked at again.
  if (auto first = bringing(required); first && first->expected.end < required.end) {
    out.before = std::move(first);
    out.before_required = {required.begin, out.before->expected.end};
    required.begin = out.before_required.end;
  }
  // The remainder is fully brought by a fetch on its way: it is waited for and no callback is
  // raised.
  if (auto all = bringing(required); all && all->expected.end >= required.end) {
    out.request = std::move(all);
    out.required = required;
    return out;
  }
  // The rest of the file from there may come in the same answer: a program
  // that reads on finds it local, and one that seeks into a large file
  // does not wait for everything before the place it wants. The rest ends
  // where bytes are local already or another fetch brings them. A
  // bounded fetch offers none of it.
  const auto after = item->present.gaps({required.end, entry->size});
  // Example: size 1 MiB, required [0, 4096) and nothing local after it gives rest_end 1 MiB. It
  // stays at required.end when bounded, when there are no gaps after, or when the byte at
  // required.end is local.
  uint64_t rest_end =
      bounded || after.empty() || after.front().begin != required.end ? required.end : after.front().end;
  fetches_of_path([&](const std::shared_ptr<SimRequest>& pending) {
    // Cut back to where any later fetch on its way begins, but never below required.end, so two
    // fetches never offer the same bytes.
    if (pending->expected.begin > required.begin) rest_end = std::min(rest_end, std::max(required.end, pending->expected.begin));
  });
  SimCallbackArgs args;
  args.fetch_data.required_file_offset = static_cast<int64_t>(required.begin);
  args.fetch_data.required_length = static_cast<int64_t>(required.length());
  args.fetch_data.optional_file_offset = static_cast<int64_t>(required.begin);
  // The optional range starts with the required one and covers it: required [0, 4096) with
  // rest_end 65536 offers optional [0, 65536).
  args.fetch_data.optional_length = static_cast<int64_t>(rest_end - required.begin);
  // With run_here the callback is handed back in out.raise for the caller to run; a null request
  // means the connection or callback is gone.
  out.request = raise_request(*root, CfCallbackType::FetchData, path, args, run_here ? &out.raise : nullptr);
  if (!out.request) return settled(FetchOutcome::NotConnected);
  out.required = required;
  return out;
}

SimPlatform::FetchOutcome SimPlatform::fetch_missing(Waiting& waiting, const std::filesystem::path& root_key,
                                                     const std::string& path, ByteRange range,
                                                     const bool* interrupted,
                                                     std::shared_ptr<SimRequest>* waited_on) {
  // Runs the callback on the pool, since run_here is not passed.
  const StartedFetch started = start_fetch(root_key, path, range);
  if (started.outcome) return *started.outcome;
  // Only the main request is given back, not the one in before.
  if (waited_on != nullptr) *waited_on = started.request;
  return await_started(waiting, started, interrupted);
}

SimPlatform::FetchOutcome SimPlatform::await_started(Waiting& waiting, const StartedFetch& started,
                                                     const bool* interrupted, const bool* settled) {
  if (started.outcome) return *started.outcome;
  // The earlier bytes are waited for first; a result other than Delivered is returned without
  // waiting on the main request.
  if (started.before) {
    const FetchOutcome first = await_fetch(waiting, *started.before, started.before_required, interrupted, settled);
    if (first != FetchOutcome::Delivered) return first;
  }
  return await_fetch(waiting, *started.request, started.required, interrupted, settled);
}

SimPlatform::FetchOutcome SimPlatform::await_fetch(Waiting& waiting, SimRequest& request, ByteRange required,
                                                   const bool* interrupted, const bool* settled) {
  const auto answered_elsewhere = [&] { return settled != nullptr && *settled; };
  SimRequest::RangeWait bytes{required, settled};
  const bool done = await(
      waiting, request,
      [&] {
        // Done when the required bytes are answered, when another path settled them, or when the
        // caller interrupts.
        return answered_in(request, required) || answered_elsewhere() || (interrupted != nullptr && *interrupted);
      },
      &bytes);
  // Settled elsewhere counts as Delivered even when the wait timed out. Otherwise the order is
  // TimedOut, then Interrupted, then Failed if the provider failed any required byte.
  if (answered_elsewhere()) return FetchOutcome::Delivered;
  if (!done) return FetchOutcome::TimedOut;
  if (!answered_in(request, required)) return FetchOutcome::Interrupted;
  return request.failed.intersects(required) ? FetchOutcome::Failed : FetchOutcome::Delivered;
}

void SimPlatform::cancel_fetch(SimRoot& root, const std::string& path, const SimRequest& request) {
  SimCallbackArgs args;
  // The request's own keys let the provider match the cancel to its fetch. The range is the
  // required one, not the optional one.
  args.transfer_key = request.transfer_key;
  args.request_key = request.request_key;
  args.cancel.file_offset = static_cast<int64_t>(request.required.begin);
  args.cancel.length = static_cast<int64_t>(request.required.length());
  notify(root, CfCallbackType::CancelFetchData, path, args);
}

SimPlatform::Answer SimPlatform::ask(Waiting& waiting, SimRoot& root, CfCallbackType type, const std::string& path,
                                     const SimCallbackArgs& args, const bool* interrupted) {
  const auto request = raise_request(root, type, path, args);
  // Without a provider to ask, the service goes ahead on its own.
  if (!request) return {};
  if (!await(waiting, *request, [&] { return request->answered || (interrupted != nullptr && *interrupted); })) {
    return {Answer::Kind::TimedOut};
  }
  // The interrupt came before any answer; otherwise the provider's completion status is passed
  // back.
  if (!request->answered) return {Answer::Kind::Interrupted};
  return {Answer::Kind::Answered, request->status};
}

// Every call is logged with its result, refused ones included. The checks run in this order:
// struct sizes, a known transfer key, matching keys, an operation that answers the request's type,
// an injected failure, and a root still registered. The first four report a violation; the last
// two refuse the call without one.
HrStatus SimPlatform::cf_execute(const CfOperationInfo& info, CfOperationParameters& parameters) {
  // Made before the lock, so it runs what the call left once the lock is
  // let go.
  DeferredWork deferred;
  Lock lock(mutex_);
  // From here on wake only notes conditions; finish releases them.
  holding_wakes_ = true;
  const char* op = operation_type_name(info.type);
  SimLogEntry entry;
  entry.kind = SimLogEntry::Kind::Execute;
  entry.operation = info.type;
  entry.transfer_key = info.transfer_key;
  entry.request_key = info.request_key;
  switch (info.type) {
    case CfOperationType::TransferData:
      entry.offset = parameters.transfer_data.offset;
      entry.length = parameters.transfer_data.length;
      entry.completion_status = parameters.transfer_data.completion_status;
      entry.flags = parameters.transfer_data.flags;
      break;
    case CfOperationType::TransferPlaceholders: {
      const auto& p = parameters.transfer_placeholders;
      entry.completion_status = p.completion_status;
      entry.flags = p.flags;
      // A null array is logged with no names, whatever the count.
      for (uint32_t i = 0; p.placeholder_array != nullptr && i < p.placeholder_count; ++i) {
        entry.names.push_back(from_utf16_lossy(terminated_view(p.placeholder_array[i].relative_file_name)));
      }
      break;
    }
    case CfOperationType::AckDehydrate:
      entry.completion_status = parameters.ack_dehydrate.completion_status;
      entry.flags = parameters.ack_dehydrate.flags;
      break;
    case CfOperationType::AckDelete:
      entry.completion_status = parameters.ack_delete.completion_status;
      entry.flags = parameters.ack_delete.flags;
      break;
    case CfOperationType::AckRename:
      entry.completion_status = parameters.ack_rename.completion_status;
      entry.flags = parameters.ack_rename.flags;
      break;
  }
  // `wake`: whether a waiter may be done now (only then is any woken: a
  // program whose read the call answers gets its bytes without waiting
  // for threads that wake for nothing).
  auto finish = [&](HResult result, bool wake = true) REQUIRES(mutex_) -> HrStatus {
    entry.result = result;
    append_log(std::move(entry), false);
    if (wake) this->wake(changed_);
    holding_wakes_ = false;
    deferred.work.swap(deferred_);
    std::vector<rt::CondVar*> owed = std::exchange(owed_wakes_, {});
    if (deferred.work.empty()) {
      for (rt::CondVar* condvar : owed) condvar->notify_all();
    } else if (!owed.empty()) {
      // After the answers the call left: what it changed was changed under
      // the lock, so a waiter that looks then finds it all the same.
      deferred.work.push_back([owed = std::move(owed)] {
        for (rt::CondVar* condvar : owed) condvar->notify_all();
      });
    }
    if (result != kSOk) return std::unexpected(result);
    return {};
  };

  if (info.struct_size != kCfOperationInfoSize || parameters.param_size != kCfOperationParametersSize) {
    violation(fmt::format("CfExecute({}) with StructSize {} and ParamSize {}; the service takes {} and {}", op,
                          info.struct_size, parameters.param_size, kCfOperationInfoSize, kCfOperationParametersSize));
    return finish(kHrInvalidArgument);
  }
  const auto found = outstanding_.find(info.transfer_key);
  if (found == outstanding_.end()) {
    // A key that is known but ended is a second answer, and a violation unless the request had
    // timed out.
    const auto spent = ended_.find(info.transfer_key);
    if (spent == ended_.end()) {
      violation(fmt::format("CfExecute({}) with unknown transfer key {}", op, info.transfer_key));
    } else {
      entry.path = spent->second->path;
      // A late answer to a request that already timed out is refused but
      // not counted again: the time-out was reported.
      if (!spent->second->abandoned) violation(fmt::format("CfExecute({}) answers {} a second time", op, describe(*spent->second)));
    }
    return finish(kHrInvalidRequest);
  }
  const std::shared_ptr<SimRequest> request = found->second;
  entry.path = request->path;
  if (info.request_key != request->request_key || info.connection_key != request->connection_key) {
    violation(fmt::format("CfExecute({}) for {} carries connection key {} and request key {}", op, describe(*request),
                          info.connection_key, info.request_key));
    return finish(kHrInvalidRequest);
  }
  if (answered_type(info.type) != request->type) {
    violation(fmt::format("CfExecute({}) cannot answer {}", op, describe(*request)));
    return finish(kHrInvalidRequest);
  }
  // The injected code is returned as the result. The request is not retired, so it stays open for
  // another answer.
  if (const auto code = take_failure(SimOperation::Execute, request->path)) return finish(*code);
  SimRoot* root = find_root(request->root);
  if (root == nullptr) return finish(kHrSyncRootNotRegistered);

  switch (info.type) {
    case CfOperationType::TransferData: {
      // One piece of many: it wakes only the waiters it may answer (the
      // request's end wakes everyone anyway).
      const HResult result = answer_fetch(*root, *request, parameters.transfer_data);
      // A refused piece always wakes; a good one wakes only when answer_wakes finds a waiter it
      // may finish.
      return finish(result, result != kSOk || answer_wakes(*request));
    }
    case CfOperationType::TransferPlaceholders:
      return finish(answer_listing(*root, *request, parameters.transfer_placeholders));
    case CfOperationType::AckDehydrate:
    case CfOperationType::AckDelete:
    case CfOperationType::AckRename:
      // An acknowledgement ends its request at once, carrying the provider's completion status.
      request->answered = true;
      request->status = entry.completion_status;
      retire(*request);
      return finish(kSOk);
  }
  // Reached only for an operation type outside the cases above.
  return finish(kHrInvalidArgument);
}

HResult SimPlatform::answer_fetch(SimRoot& root, SimRequest& request, const CfOperationParameters::TransferData& data) {
  // The checks keep the offset non-negative, the length positive, and offset + length below
  // INT64_MAX, so the range below cannot overflow.
  if (data.offset < 0 || data.length <= 0 || data.length > std::numeric_limits<int64_t>::max() - data.offset) {
    violation(fmt::format("TRANSFER_DATA with offset {} and length {} for {}", data.offset, data.length, describe(request)));
    return kHrInvalidArgument;
  }
  const ByteRange range{static_cast<uint64_t>(data.offset), static_cast<uint64_t>(data.offset + data.length)};
  // Every piece must lie within the offered span, required and optional together.
  if (range.begin < request.allowed.begin || range.end > request.allowed.end) {
    violation(fmt::format("TRANSFER_DATA of bytes [{}, {}) lies outside what {} offers, [{}, {})", range.begin,
                          range.end, describe(request), request.allowed.begin, request.allowed.end));
    return kHrInvalidArgument;
  }
  // Each byte is answered at most once, whether it was transferred or failed.
  if (request.transferred.intersects(range) || request.failed.intersects(range)) {
    violation(fmt::format("TRANSFER_DATA of bytes [{}, {}) answers bytes of {} a second time", range.begin, range.end,
                          describe(request)));
    return kHrInvalidRequest;
  }
  if (data.completion_status == kStatusSuccess) {
    // A missing buffer or item is refused without a violation.
    if (data.buffer == nullptr) return kHrInvalidArgument;
    SimItem* item = find_item(root, request.path);
    if (item == nullptr) return kHrNotACloudFile;
    const int error = root.store->write_at(request.path, range.begin,
                                           std::string_view(static_cast<const char*>(data.buffer), range.length()));
    if (error != 0) return hresult_from_errno(error);
    item->present.add(range);
    request.transferred.add(range);
    // The store may now keep the file as a whole local one; where it fails
    // to, the bytes stay where they are, just as good.
    if (const auto entry = root.store->stat(request.path); entry && item->present.covers({0, entry->size})) {
      (void)root.store->completed(request.path);
    }
    item_changed(root, request.path, ItemChange::Fetched);
  } else {
    // A failed piece writes nothing and leaves the bytes missing; await_fetch reports Failed for
    // any waiter whose range it touches.
    request.failed.add(range);
  }
  // The request retires once every expected byte is answered: with expected [0, 8192), pieces [0,
  // 4096) and [4096, 8192) retire it on the second.
  if (answered_in(request, request.expected)) retire(request);
  return kSOk;
}

HResult SimPlatform::answer_listing(SimRoot& root, SimRequest& request,
                                    CfOperationParameters::TransferPlaceholders& listing) {
  if (listing.completion_status == kStatusSuccess) {
    // A zero count may come with a null array.
    if (listing.placeholder_count > 0 && listing.placeholder_array == nullptr) return kHrInvalidArgument;
    uint32_t processed = 0;
    create_entries(root, request.path, std::span(listing.placeholder_array, listing.placeholder_count),
                   kCfCreateFlagNone, processed);
    // The count of entries create_entries took is written back into the caller's parameters.
    listing.entries_processed = processed;
    if ((listing.flags & kCfOperationTransferPlaceholdersFlagDisableOnDemandPopulation) != 0) {
      if (SimItem* folder = find_item(root, request.path)) folder->population = false;
    }
  }
  // Answered and retired whatever the status; on a failed status nothing is created.
  request.answered = true;
  request.status = listing.completion_status;
  retire(request);
  return kSOk;
}

HrStatus SimPlatform::cf_report_provider_progress(CfConnectionKey connection_key, CfTransferKey transfer_key,
                                                  int64_t total, int64_t completed) {
  Lock lock(mutex_);
  SimLogEntry entry;
  entry.kind = SimLogEntry::Kind::Progress;
  entry.transfer_key = transfer_key;
  entry.total = total;
  entry.completed = completed;
  // A report changes nothing a waiter waits for but the log: it wakes
  // only a watcher of the log (the provider reports after every piece).
  auto finish = [&](HResult result) REQUIRES(mutex_) -> HrStatus {
    entry.result = result;
    // Wakes only while someone watches the log.
    append_log(std::move(entry), log_watchers_ > 0);
    if (result != kSOk) return std::unexpected(result);
    return {};
  };
  // A fetch's key stays good for progress after its last byte was answered:
  // the provider reports after each piece it hands over.
  const SimRequest* known = nullptr;
  // A live key is looked up, then an ended one.
  if (const auto live = outstanding_.find(transfer_key); live != outstanding_.end()) known = live->second.get();
  if (const auto spent = ended_.find(transfer_key); spent != ended_.end()) known = spent->second.get();
  if (known == nullptr) {
    violation(fmt::format("progress report with unknown transfer key {}", transfer_key));
    return finish(kHrInvalidRequest);
  }
  const SimRequest& request = *known;
  entry.path = request.path;
  entry.request_key = request.request_key;
  // Only a fetch takes progress reports, and only from the connection it was raised on.
  if (request.type != CfCallbackType::FetchData || request.connection_key != connection_key) {
    violation(fmt::format("progress report with connection key {} for {}", connection_key, describe(request)));
    return finish(kHrInvalidRequest);
  }
  // An injected ReportProgress failure is returned as the result without a violation.
  if (const auto code = take_failure(SimOperation::ReportProgress, request.path)) return finish(*code);
  return finish(kSOk);
}

// Expires each request that is overdue by clock(), and returns true once no callback is queued or
// running and no request is outstanding. The bound is measured on the steady clock whatever
// clock() is, and it returns false once the bound passes.
bool SimPlatform::settle(std::chrono::milliseconds bound) {
  Lock lock(mutex_);
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const uint64_t now_ms = clock().steady_ms();
    std::vector<std::shared_ptr<SimRequest>> overdue;
    uint64_t next_deadline = base::kNoDeadline;
    for (const auto& [key, request] : outstanding_) {
      if (request->deadline <= now_ms) overdue.push_back(request);
      next_deadline = std::min(next_deadline, request->deadline);
    }
    for (const auto& request : overdue) expire(*request);
    // Checked after expiring, so a request expired on this turn no longer holds it up.
    if (callbacks_in_flight_ == 0 && outstanding_.empty()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    // Wake for the next answer time too; on a clock that is not the
    // system's this is only a guess, and the loop looks again.
    auto wake = until;
    if (next_deadline != base::kNoDeadline && next_deadline > now_ms) {
      // The wait for the next deadline is the time left on clock() laid onto the steady clock.
      wake = std::min(wake, now + std::chrono::milliseconds(next_deadline - now_ms));
    }
    // Any change wakes it as well: the standard wait, which the annotated
    // one has no form of without a condition.
    changed_.native().wait_until(lock.native(), wake);
  }
}

}  // namespace quenzil::cfapi::platform
