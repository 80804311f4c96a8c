#include "base/log/registry.h"

#include "base/log/log.h"
#include "base/rt/mutex.h"

namespace quenzil::log {
namespace detail {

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

Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::Trace;
    case spdlog::level::debug: return Level::Debug;
    case spdlog::level::info: return Level::Info;
    case spdlog::level::warn: return Level::Warn;
    default: return Level::Error;
  }
}

Registry& Registry::instance() {
  // Never destroyed: threads may still log while the process exits.
  static Registry* registry = new Registry();
  return *registry;
}

Registry::Registry() : sinks_(std::make_shared<spdlog::sinks::dist_sink_mt>()) {}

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
