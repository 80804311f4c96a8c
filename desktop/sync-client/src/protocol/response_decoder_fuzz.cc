// libFuzzer target for the response decoder, the first reader of what a
// sync server sends. The first byte picks one of the seventeen response
// messages, the rest is its body. Any body must give a message or the one
// "failed to decode Protobuf message: ..." error, never a crash, a hang or
// unbounded memory; every text of a decoded message is UTF-8; and a field
// the client does not know, added at the end, changes nothing.
// Built only in the fuzz build (QUENZIL_FUZZ, clang); run by scripts/test.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8/decode.h"
#include "sync-client/src/protocol/wire_codec.h"
#include "sync-client/src/protocol/wire_schema.h"

namespace {

using namespace quenzil::protocol;

// Field 1000, length-delimited, one byte: known to no message.
constexpr std::string_view kUnknownField("\xC2\x3E\x01x", 4);

template <typename M>
void check_texts(const M& message);

template <typename T>
void check_nested(const T& value) {
  check_texts(value);
}

template <typename T>
void check_nested(const std::optional<T>& value) {
  if (value) check_texts(*value);
}

template <typename M>
void check_texts(const M& message) {
  wire::for_each_field<M>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    const auto& value = message.*field.member;
    if constexpr (F::kind == wire::FieldKind::kString) {
      if (!quenzil::base::utf8::is_valid(value)) std::abort();
    } else if constexpr (F::kind == wire::FieldKind::kRepeatedString) {
      for (const std::string& text : value) {
        if (!quenzil::base::utf8::is_valid(text)) std::abort();
      }
    } else if constexpr (F::kind == wire::FieldKind::kRepeatedMessage) {
      for (const auto& element : value) check_texts(element);
    } else if constexpr (F::kind == wire::FieldKind::kMessage) {
      check_nested(value);
    }
  });
}

template <typename Response>
void check(std::string_view body) {
  const auto decoded = decode_response<Response>(body);
  if (!decoded) {
    if (!decoded.error().message().starts_with("failed to decode Protobuf message: ")) std::abort();
    return;
  }
  check_texts(*decoded);
  const auto extended = decode_response<Response>(std::string(body) + std::string(kUnknownField));
  if (!extended || !(*extended == *decoded)) std::abort();
}

using Check = void (*)(std::string_view);

#define QZ_RESPONSE_CHECK(method, request, response, kind) &check<response>,
constexpr Check kChecks[] = {QZ_SYNC_METHODS(QZ_RESPONSE_CHECK)};
#undef QZ_RESPONSE_CHECK

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  kChecks[data[0] % std::size(kChecks)](body);
  return 0;
}
