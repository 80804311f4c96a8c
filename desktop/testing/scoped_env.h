// Sets or clears one environment variable for the length of a test and puts
// the old value back afterwards. Tests of code that reads the environment
// (QUENZIL_CA_CERT, XDG folders) use it; gtest runs each test in its own
// process under CTest, so nothing leaks between tests.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace quenzil::testkit {

class ScopedEnv {
 public:
  // `value` none: the variable is removed.
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quenzil::testkit
