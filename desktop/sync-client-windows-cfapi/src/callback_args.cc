/*
 * Turns fields of the service's callback records into plain values. Paths are decoded strictly
 * through the byte-keeping path form and then placed against the sync root. Identities are decoded
 * lossily from their raw bytes. A fetch's range is chosen between its required and optional parts.
 */
#include "sync-client-windows-cfapi/src/callback_args.h"

#include "base/saturating_add.h"
#include "sync-client-windows-cfapi/platform/utf16.h"

namespace quenzil::cfapi {

// Null gives nothing without reading. Otherwise the units up to the terminator must be exactly the
// path form, or the result is nothing.
std::optional<std::string> strict_path_text(const char16_t* units) {
  if (units == nullptr) return std::nullopt;
  return platform::path_from_utf16(platform::terminated_view(units));
}

std::optional<RootRelation> callback_relative_path(const char16_t* normalized_path, std::string_view root) {
  const std::optional<std::string> path = strict_path_text(normalized_path);
  if (!path) return std::nullopt;
  return drive_relation(relative_to_root(*path, root));
}

std::optional<std::string> inside_path(const std::optional<RootRelation>& relation) {
  if (!relation || relation->kind != RootRelation::Kind::Inside) return std::nullopt;
  return relation->path;
}

std::optional<std::string> callback_file_identity(const platform::CfCallbackInfo& info) {
  // A null pointer and a zero length both mean there is no identity. A one-byte identity gives
  // empty text, because its odd byte is dropped.
  if (info.file_identity == nullptr || info.file_identity_length == 0) return std::nullopt;
  const std::string_view bytes(static_cast<const char*>(info.file_identity), info.file_identity_length);
  return platform::from_utf16_lossy(platform::utf16_from_bytes(bytes));
}

FetchRange fetch_range(const platform::CfCallbackParameters::FetchData& fetch) {
  int64_t offset = fetch.required_file_offset;
  int64_t length = fetch.required_length;
  // The optional range is taken only when it is longer, starts no later and ends no earlier. Its
  // ends are summed with saturation so that large values cannot overflow. For example, required
  // 100 bytes at 100 and optional 4096 at 0: 4096 > 100, 0 <= 100 and 4096 >= 200, so 0..4096 is
  // served.
  if (fetch.optional_length > fetch.required_length && fetch.optional_file_offset <= fetch.required_file_offset &&
      base::saturating_add(fetch.optional_file_offset, fetch.optional_length) >=
          base::saturating_add(fetch.required_file_offset, fetch.required_length)) {
    offset = fetch.optional_file_offset;
    length = fetch.optional_length;
  }
  return {static_cast<uint64_t>(offset), static_cast<uint64_t>(length)};
}

}  // namespace quenzil::cfapi
