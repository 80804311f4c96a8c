/*
 * Makes random version-4 UUID texts. new_uuid_v4 fills 16 bytes from getrandom through
 * fill_os_random, then format_uuid_v4 stamps the version and variant and writes lower-case hex in
 * 8-4-4-4-12 groups.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace quenzil::base {

Status fill_os_random(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may give fewer bytes than asked, so the loop continues from `filled` until `out`
    // is full.
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      // A call cut short by a signal is retried, not reported.
      if (errno == EINTR) continue;
      return fail(std::string("failed to read the system random source: ") +
                  std::strerror(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return {};
}

std::string format_uuid_v4(std::array<uint8_t, 16> random) {
  random[6] = static_cast<uint8_t>((random[6] & 0x0f) | 0x40);
  // The top two bits become 10, so the first digit of the fourth group is 8, 9, a or b.
  random[8] = static_cast<uint8_t>((random[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < random.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving 32 digits and 4 hyphens, 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[random[i] >> 4]);
    text.push_back(kHex[random[i] & 0x0f]);
  }
  return text;
}

Result<std::string> new_uuid_v4() {
  std::array<uint8_t, 16> random{};
  QZ_TRY_VOID(fill_os_random(random));
  return format_uuid_v4(random);
}

}  // namespace quenzil::base
