/*
 * Keeps one spdlog logger per target, made on first request, all writing into a single
 * distributing sink that holds the installed output and any captures. Each logger's level is
 * worked out from that state under the mutex: trace while any capture is attached, the filter's
 * threshold for the target while an output with a filter is installed, off otherwise. Every change
 * to the output or the captures recomputes the levels of all loggers. A separate atomic count of
 * captures made gives count_occurrence its rounds.
 */
#include "base/log/registry.h"

#include "base/log/log.h"
#include "base/rt/mutex.h"

namespace quenzil::log {
namespace detail {

// Off, and any value outside the listed ones, falls through to spdlog's off.
spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

// spdlog's critical, off and any other unlisted level come back as Error, so Off is never
// returned.
Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

// Answers how many times this site has occurred in the current round, counting atomically without
// the mutex. The low 40 bits hold the count and the high 24 bits the round, taken as captures_made
// modulo 2^24. Example: a word holding round 3 and count 5 answers 6 while captures_made is 3, but
// answers 1 once a new capture makes it 4.
uint64_t count_occurrence(std::atomic<uint64_t>& site) {
  // The site's word holds the round of its last occurrence above the count
  // made in that round.
  constexpr int kCountBits = 40;
  constexpr uint64_t kCountMask = (uint64_t{1} << kCountBits) - 1;
  const uint64_t round = Registry::instance().captures_made() & ((uint64_t{1} << (64 - kCountBits)) - 1);
  uint64_t seen = site.load(std::memory_order_relaxed);
  for (;;) {
    const uint64_t count = (seen >> kCountBits) == round ? (seen & kCountMask) + 1 : 1;
    // On a lost race compare_exchange_weak reloads `seen`, and the count is worked out again from
    // the fresh word.
    if (site.compare_exchange_weak(seen, (round << kCountBits) | (count & kCountMask), std::memory_order_relaxed)) {
      return count;
    }
  }
}

Registry& Registry::instance() {
  // Never destroyed: threads may still log while the process exits.
  static Registry* registry = new Registry();
  return *registry;
}

Registry::Registry() : sinks_(std::make_shared<spdlog::sinks::dist_sink_mt>()) {}

// A new logger takes the level the current output and captures give. Loggers are never removed, so
// the returned reference stays valid for the life of the process.
spdlog::logger& Registry::logger(std::string_view target) {
  rt::MutexLock lock(mutex_);
  auto it = loggers_.find(target);
  if (it == loggers_.end()) {
    auto made = std::make_unique<spdlog::logger>(std::string(target), sinks_);
    made->set_level(level_for(target));
    it = loggers_.emplace(std::string(target), std::move(made)).first;
  }
  return *it->second;
}

void Registry::set_output(std::shared_ptr<spdlog::sinks::sink> output,
                          std::optional<Filter> filter) {
  rt::MutexLock lock(mutex_);
  // The old output leaves the shared sink before the new one joins; a null output leaves only the
  // captures in it.
  if (output_) sinks_->remove_sink(output_);
  output_ = std::move(output);
  filter_ = std::move(filter);
  if (output_) sinks_->add_sink(output_);
  update_levels();
}

void Registry::add_capture(std::shared_ptr<spdlog::sinks::sink> capture) {
  rt::MutexLock lock(mutex_);
  sinks_->add_sink(std::move(capture));
  ++captures_;
  // Starting a new round restarts every site's count in count_occurrence, so a fresh capture sees
  // first occurrences again; removing a capture does not change the round.
  captures_made_.fetch_add(1, std::memory_order_release);
  update_levels();
}

void Registry::remove_capture(const std::shared_ptr<spdlog::sinks::sink>& capture) {
  rt::MutexLock lock(mutex_);
  sinks_->remove_sink(capture);
  --captures_;
  update_levels();
}

spdlog::level::level_enum Registry::level_for(std::string_view target) const {
  // A capture wants every line; otherwise a line nobody will write is not
  // even formatted.
  if (captures_ > 0) return spdlog::level::trace;
  // An output installed without a filter still leaves the level off.
  if (output_ && filter_) return to_spdlog(filter_->threshold(target));
  return spdlog::level::off;
}

void Registry::update_levels() {
  for (auto& [target, logger] : loggers_) logger->set_level(level_for(target));
}

}  // namespace detail

spdlog::logger& logger(std::string_view target) {
  return detail::Registry::instance().logger(target);
}

}  // namespace quenzil::log
