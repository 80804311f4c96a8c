// a + b for integers, stopping at the type's ends instead of wrapping: for
// offsets and lengths that come from outside and may be anything.
#pragma once

#include <concepts>
#include <limits>

namespace quenzil::base {

template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T sum{};
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > T{0} ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
}

}  // namespace quenzil::base
