// SHA-256 over bytes that arrive piece by piece: a download hashed as it is
// written, a local file hashed without reading it whole. Hydration, eviction
// and the checks of local copies against the sync manifest use it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace quenzil::base {

class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  void update(std::string_view bytes);
  // The hash of everything given so far, as sha256_hex writes it: 64
  // lower-case hexadecimal characters. Ends the stream: call once.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quenzil::base
