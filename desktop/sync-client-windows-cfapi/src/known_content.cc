/*
 * Hashes a file with OpenSSL's SHA-256 and returns the digest as lower-case hexadecimal. It reads
 * the file through the platform in requests of 1 MiB and feeds each piece to the digest. Any open,
 * read or digest failure ends it with an error.
 */
#include "sync-client-windows-cfapi/src/known_content.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi {

namespace {

constexpr uint64_t kReadPiece = 1 << 20;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

base::Result<std::string> file_sha256_hex(platform::Platform& platform, std::string_view path) {
  auto file = platform.create_file(platform::path_to_utf16(path), platform::kFileReadData,
                                   platform::kFileFlagBackupSemantics);
  if (!file) return base::fail(fmt::format("opening {} to hash it failed", path), platform::hresult_error(file.error()));
  // DigestContextFree frees the context on every return, the error paths below included.
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return base::fail("SHA-256 is not available");
  }
  for (uint64_t offset = 0;;) {
    auto piece = platform.read_file(*file, offset, kReadPiece);
    if (!piece) return base::fail(fmt::format("reading {} failed", path), platform::hresult_error(piece.error()));
    // An empty piece is taken as end of file, and the offset advances by the bytes actually read,
    // so a short piece leaves no gap.
    if (piece->empty()) break;
    if (EVP_DigestUpdate(context.get(), piece->data(), piece->size()) != 1) return base::fail("SHA-256 failed");
    offset += piece->size();
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1) return base::fail("SHA-256 failed");
  std::string hex;
  hex.reserve(length * 2);
  // Two digits per byte: SHA-256's 32 bytes give 64 characters.
  for (unsigned int i = 0; i < length; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

}  // namespace quenzil::cfapi
