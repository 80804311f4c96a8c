#include "testing/content_hash.h"

#include "base/sha256.h"

namespace quenzil::testkit {

std::string sha256_hex(std::string_view bytes) {
  // Only an allocation failure makes it fail; the empty text is then
  // reported, which no test could mistake for a real hash.
  return base::sha256_hex(bytes).value_or(std::string());
}

}  // namespace quenzil::testkit
