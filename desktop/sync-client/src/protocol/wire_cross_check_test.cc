// Cross-checks the codec against the protoc-generated classes of sync.proto:
// the field tables must match the descriptors, our requests must be the
// generated encoding byte for byte, and generated responses must decode to
// the same values. Values are random but seeded, so a failure repeats.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <type_traits>

#include "sync-client/src/protocol/wire_codec.h"
#include "sync-client/src/protocol/wire_schema.h"
#include "testing/sync_pb/generated_sync_pb.h"

namespace quenzil::protocol {
namespace {

namespace pb = google::protobuf;
using wire::FieldKind;

// Each message type gets 300 rounds of random values. Every check builds its own filler from
// kSeed, so each message type replays the same sequence from its start.
constexpr int kRoundsPerMessage = 300;
constexpr uint64_t kSeed = 0x5EED5EED;

// Fills one of our records and the generated message with the same random
// values, walking our field table and finding each field in the descriptor
// by number; a table that disagrees with sync.proto fails here.
class TwinFiller {
 public:
  // The seed fixes the whole value sequence, so a failing round reproduces exactly on the next
  // run.
  explicit TwinFiller(uint64_t seed) : random_(seed) {}

  // First compares the descriptor's name and field count with Schema<M>. Then, for each table
  // field, it finds the proto field by number, requires the same name and a matching type, and
  // stores one random value in both messages. An ASSERT inside the lambda only leaves that lambda,
  // so the remaining fields are still visited. Callers check HasFatalFailure afterwards.
  template <typename M>
  void fill(M& ours, pb::Message& theirs) {
    const pb::Descriptor* descriptor = theirs.GetDescriptor();
    const pb::Reflection* reflection = theirs.GetReflection();
    EXPECT_EQ(descriptor->name(), wire::Schema<M>::name);
    // Equal counts mean the table lists every field of the proto message, not just a subset, since
    // each table field was also found by number.
    EXPECT_EQ(static_cast<std::size_t>(descriptor->field_count()),
              std::tuple_size_v<std::remove_cvref_t<decltype(wire::Schema<M>::fields)>>)
        << descriptor->name();
    wire::for_each_field<M>([&](const auto& field) {
      using F = std::remove_cvref_t<decltype(field)>;
      const pb::FieldDescriptor* fd = descriptor->FindFieldByNumber(static_cast<int>(field.number));
      ASSERT_NE(fd, nullptr) << descriptor->name() << " has no field " << field.number;
      ASSERT_EQ(fd->name(), field.name) << descriptor->name();
      auto& value = ours.*field.member;
      if constexpr (F::kind == FieldKind::kString || F::kind == FieldKind::kBytes) {
        ASSERT_EQ(fd->type(), F::kind == FieldKind::kString ? pb::FieldDescriptor::TYPE_STRING
                                                            : pb::FieldDescriptor::TYPE_BYTES)
            << fd->full_name();
        // The value goes into our member first and is then copied into the generated message, so
        // both sides hold identical bytes.
        value = F::kind == FieldKind::kString ? text() : bytes();
        reflection->SetString(&theirs, fd, value);
      } else if constexpr (F::kind == FieldKind::kVarint) {
        // The C++ type of our member picks the random number's type. set_number then asserts that
        // the descriptor's C++ type is that same type, which catches, for example, an int64 member
        // on a uint64 field.
        value = number<typename F::Value>();
        set_number(*reflection, theirs, fd, value);
      } else if constexpr (F::kind == FieldKind::kRepeatedString) {
        ASSERT_TRUE(fd->is_repeated());
        // count() yields 0 to 3 elements, so an empty repeated field turns up one round in four.
        for (int n = count(); n > 0; --n) {
          value.push_back(text());
          reflection->AddString(&theirs, fd, value.back());
        }
      } else if constexpr (F::kind == FieldKind::kRepeatedMessage) {
        ASSERT_TRUE(fd->is_repeated());
        // Each new element of ours is filled together with the element just added to the generated
        // message. Nesting uses the same recursion as the top level.
        for (int n = count(); n > 0; --n)
          fill(value.emplace_back(), *reflection->AddMessage(&theirs, fd));
      } else {
        ASSERT_EQ(fd->type(), pb::FieldDescriptor::TYPE_MESSAGE);
        // MutableMessage creates the nested message in the generated side. For an optional field,
        // fill_nested may clear it again.
        fill_nested(value, *reflection->MutableMessage(&theirs, fd), reflection, theirs, fd);
      }
    });
  }

 private:
  // A record that is always present (a request's context) is always filled;
  // an optional one is present about two times in three.
  template <typename T>
  void fill_nested(T& value, pb::Message& nested, const pb::Reflection*, pb::Message&,
                   const pb::FieldDescriptor*) {
    fill(value, nested);
  }
  template <typename T>
  void fill_nested(std::optional<T>& value, pb::Message& nested, const pb::Reflection* reflection,
                   pb::Message& parent, const pb::FieldDescriptor* fd) {
    // pick(3) == 0 one time in three. ClearField drops the nested message that MutableMessage
    // created, while our optional stays empty, so absence is checked on both sides.
    if (pick(3) == 0) {
      reflection->ClearField(&parent, fd);
      return;
    }
    fill(value.emplace(), nested);
  }

  // The compile-time type of `value` chooses the reflection setter. The final branch's
  // static_assert limits varint members to the five types kind_of allows.
  static void set_number(const pb::Reflection& r, pb::Message& m, const pb::FieldDescriptor* fd,
                         auto value) {
    using T = decltype(value);
    using Cpp = pb::FieldDescriptor;
    if constexpr (std::is_same_v<T, bool>) {
      ASSERT_EQ(fd->cpp_type(), Cpp::CPPTYPE_BOOL) << fd->full_name();
      r.SetBool(&m, fd, value);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      ASSERT_EQ(fd->cpp_type(), Cpp::CPPTYPE_INT32) << fd->full_name();
      r.SetInt32(&m, fd, value);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
      ASSERT_EQ(fd->cpp_type(), Cpp::CPPTYPE_UINT32) << fd->full_name();
      r.SetUInt32(&m, fd, value);
    } else if constexpr (std::is_same_v<T, int64_t>) {
      ASSERT_EQ(fd->cpp_type(), Cpp::CPPTYPE_INT64) << fd->full_name();
      r.SetInt64(&m, fd, value);
    } else {
      static_assert(std::is_same_v<T, uint64_t>);
      ASSERT_EQ(fd->cpp_type(), Cpp::CPPTYPE_UINT64) << fd->full_name();
      r.SetUInt64(&m, fd, value);
    }
  }

  // Uniform over 0 to n-1. n must be at least 1, because n - 1 on zero would wrap to the full
  // 64-bit range.
  uint64_t pick(uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random_); }
  int count() { return static_cast<int>(pick(4)); }

  // Zero (left off the wire), small, the extremes, or anything at all.
  template <typename T>
  T number() {
    if constexpr (std::is_same_v<T, bool>) {
      return pick(2) == 1;
    } else {
      using Limits = std::numeric_limits<T>;
      // Each of the five cases is equally likely, so zero, a value that is left off the wire,
      // comes one draw in five.
      switch (pick(5)) {
        case 0:
          return 0;
        case 1:
          return static_cast<T>(pick(200));
        case 2:
          return Limits::max();
        case 3:
          // For unsigned types the minimum is 0, so this case yields 1. For signed types pick(5)
          // gives 0 to 4, and negating and subtracting 1 yields -1 to -5; a draw of 4 gives -5.
          // Negative int32 and int64 values take ten bytes on the wire.
          return Limits::min() == 0 ? static_cast<T>(1)
                                    : static_cast<T>(-static_cast<T>(pick(5)) - 1);
        default:
          // A full 64-bit draw, truncated to T by the cast.
          return static_cast<T>(random_());
      }
    }
  }

  // Valid UTF-8 of one to four bytes per character; empty one time in four.
  std::string text() {
    // Each piece is a complete character, so any concatenation stays valid UTF-8 and passes the
    // decoder's string check.
    static constexpr const char* kPieces[] = {"a",
                                              "Z",
                                              "0",
                                              "/",
                                              " ",
                                              "\xC3\xA9",
                                              "\xE2\x82\xAC",
                                              "\xF0\x9F\x98\x80",
                                              "\xF4\x8F\xBF\xBF"};
    std::string out;
    // Empty one time in four; otherwise 1 to 12 pieces.
    if (pick(4) == 0) return out;
    for (uint64_t n = pick(12) + 1; n > 0; --n) out += kPieces[pick(std::size(kPieces))];
    return out;
  }

  // Arbitrary octets, sometimes longer than 127 so lengths take two bytes.
  std::string bytes() {
    // The length is 0 one time in four, otherwise pick(300), which is 0 to 299. Lengths of 128 or
    // more need a two-byte length varint.
    std::string out(pick(4) == 0 ? 0 : pick(300), '\0');
    for (char& c : out) c = static_cast<char>(pick(256));
    return out;
  }

  std::mt19937_64 random_;
};

// Turns each byte into two upper-case hex digits, for example byte 0x0A into "0A". A byte mismatch
// then prints as comparable text, not as raw octets.
std::string upper_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char byte : bytes) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Fills a fresh pair of messages each round and hands them to `check`.
template <typename Ours, typename Theirs, typename Check>
void for_each_round(const char* name, Check check) {
  SCOPED_TRACE(name);
  // A fresh filler per message type keeps each type's values independent of how many values
  // earlier types used.
  TwinFiller filler(kSeed);
  for (int round = 0; round < kRoundsPerMessage; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Ours ours;
    Theirs theirs;
    filler.fill(ours, theirs);
    // Fatal failures inside fill return only from the lambda or from fill. Checking here stops the
    // round loop, so a table mismatch is reported once, not 300 times.
    if (testing::Test::HasFatalFailure()) return;
    check(ours, theirs);
    if (testing::Test::HasFatalFailure()) return;
  }
}

template <typename Ours, typename Theirs>
void check_request(const char* name) {
  for_each_round<Ours, Theirs>(name, [](const Ours& ours, const Theirs& theirs) {
    // The byte-for-byte comparison goes through hex. The parse that follows also proves protobuf
    // reads our bytes back to an equal message.
    const std::string encoded = encode_request(ours);
    ASSERT_EQ(upper_hex(encoded), upper_hex(theirs.SerializeAsString()));
    Theirs parsed;
    ASSERT_TRUE(parsed.ParseFromString(encoded));
    ASSERT_TRUE(pb::util::MessageDifferencer::Equals(parsed, theirs));
  });
}

template <typename Ours, typename Theirs>
void check_response(const char* name) {
  for_each_round<Ours, Theirs>(name, [](const Ours& ours, const Theirs& theirs) {
    // The generated message serializes the same random values. Our decoder must read them back to
    // a record equal to the one filled on our side.
    const auto decoded = decode_response<Ours>(theirs.SerializeAsString());
    ASSERT_TRUE(decoded) << decoded.error().message();
    ASSERT_TRUE(*decoded == ours) << theirs.DebugString();
  });
}

TEST(WireCrossCheck, RequestsEncodeExactlyAsTheGeneratedClassesDo) {
// QZ_SYNC_METHODS expands this once per method, so every request type listed there is
// cross-checked. The type name goes into the trace.
#define QZ_CHECK_REQUEST(method, request, response, kind) \
  check_request<request, sync_pb::v1::request>(#request);
  QZ_SYNC_METHODS(QZ_CHECK_REQUEST)
#undef QZ_CHECK_REQUEST
}

TEST(WireCrossCheck, GeneratedResponsesDecodeToTheSameValues) {
#define QZ_CHECK_RESPONSE(method, request, response, kind) \
  check_response<response, sync_pb::v1::response>(#response);
  QZ_SYNC_METHODS(QZ_CHECK_RESPONSE)
#undef QZ_CHECK_RESPONSE
}

TEST(WireCrossCheck, MethodPathsMatchTheGeneratedService) {
  const pb::ServiceDescriptor* service =
      sync_pb::v1::ListChangesRequest::descriptor()->file()->FindServiceByName("SyncService");
  ASSERT_NE(service, nullptr);
  // The count pins the service at 17 methods. A method added to the proto without a matching
  // QZ_SYNC_METHODS entry fails here.
  ASSERT_EQ(service->method_count(), 17);
// For each method, the path must be "/", then the service's full name, "/" and the method name.
// The input and output type names must match the table's request and response, and both streaming
// flags must agree with the method's CallKind.
#define QZ_CHECK_METHOD(method, request, response, call_kind)                               \
  {                                                                                         \
    using M = methods::method;                                                              \
    const pb::MethodDescriptor* found = service->FindMethodByName(std::string(M::name));    \
    ASSERT_NE(found, nullptr) << M::name;                                                   \
    EXPECT_EQ(std::string(M::path), "/" + service->full_name() + "/" + found->name());      \
    EXPECT_EQ(found->input_type()->name(), #request);                                       \
    EXPECT_EQ(found->output_type()->name(), #response);                                     \
    EXPECT_EQ(found->client_streaming(), M::kind == CallKind::kClientStreaming) << M::name; \
    EXPECT_EQ(found->server_streaming(), M::kind == CallKind::kServerStreaming) << M::name; \
  }
  QZ_SYNC_METHODS(QZ_CHECK_METHOD)
#undef QZ_CHECK_METHOD
}

}  // namespace
}  // namespace quenzil::protocol
