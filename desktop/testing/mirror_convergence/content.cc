/*
 * Builds deterministic file bodies: a version line, then characters drawn from a generator seeded
 * by the version, so the same version and size always give the same bytes. Every 64th character is
 * a newline.
 */
#include "testing/mirror_convergence/content.h"

#include <fmt/format.h>

#include <random>

namespace quenzil::testkit::mirror {

std::string version_content(uint64_t version, uint64_t size) {
  std::string out = fmt::format("v{}\n", version);
  std::mt19937_64 random(version);
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789 ";
  out.reserve(size);
  while (out.size() < size) {
    out.push_back(out.size() % 64 == 63 ? '\n' : kAlphabet[random() % kAlphabet.size()]);
  }
  return out;
}

std::string appended_content(std::string_view before, uint64_t version) {
  std::string out(before);
  // Ends an unterminated last line first, so the new version line stands on its own line.
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  out += fmt::format("+v{}\n", version);
  return out;
}

}  // namespace quenzil::testkit::mirror
