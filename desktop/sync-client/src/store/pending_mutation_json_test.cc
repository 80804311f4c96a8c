/*
 * Checks the JSON text of a queued change against exact expected strings. Each kind is written
 * compactly with its keys in a fixed order, and both the object and the array payload forms are
 * read. Malformed texts must be refused with the reader's message and position, and an upload's
 * spliced byte list must match the dump of its full value. Each table-driven test runs its cases
 * under SCOPED_TRACE, so a failure names its case.
 */
#include "sync-client/src/store/pending_mutation_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzil::store {
namespace {

// Turns a parse into one string so that success and failure compare alike: the change written
// again, or "error: " and the message. Writing again normalizes the text, so absent optionals come
// back as null, keys in their written order and no whitespace.
std::string read_outcome(std::string_view text) {
  const auto m = pending_mutation_from_json(text);
  if (!m) return "error: " + m.error().message();
  return pending_mutation_to_json(*m);
}

// Each case is written and compared to its exact text, then read back and written again. The cases
// cover a chunk size at the largest u64 and absent optionals written as null. They also show that
// "stored" appears only when set, after "chunk_size". The last case shows that quote, backslash,
// tab, the C0 controls and \b \f \n \r are escaped, while DEL, multi-byte UTF-8 and "/" pass
// through as they are.
TEST(PendingMutationJson, WritesEveryKeyInOrderWithoutWhitespace) {
  struct Case { PendingMutation mutation; std::string want; };
  const Case cases[] = {
      {QueuedUpload{UploadRequest{std::nullopt, "p1", "a.txt", std::nullopt, "text/plain"}, {}, 0, std::nullopt},
       R"({"Upload":{"upload":{"item_id":null,"parent_item_id":"p1","name":"a.txt",)"
       R"("expected_base_revision":null,"mime_type":"text/plain"},"bytes":[],"chunk_size":0}})"},
      {QueuedUpload{UploadRequest{"i1", "p1", "b", "r7", "x/y"}, {0, 127, 255}, 18446744073709551615u,
                    std::nullopt},
       R"({"Upload":{"upload":{"item_id":"i1","parent_item_id":"p1","name":"b",)"
       R"("expected_base_revision":"r7","mime_type":"x/y"},"bytes":[0,127,255],)"
       R"("chunk_size":18446744073709551615}})"},
      {QueuedUpload{UploadRequest{"i1", "p1", "b", "r7", "x/y"}, {}, 524288,
                    StoredContent{.key = "m-1", .size = 3, .sha256 = "ab12"}},
       R"({"Upload":{"upload":{"item_id":"i1","parent_item_id":"p1","name":"b",)"
       R"("expected_base_revision":"r7","mime_type":"x/y"},"bytes":[],"chunk_size":524288,)"
       R"("stored":{"key":"m-1","size":3,"sha256":"ab12"}}})"},
      {CreateFolderInput{"root", "Docs"}, R"({"CreateFolder":{"parent_item_id":"root","name":"Docs"}})"},
      {MoveRequest{"i1", "p2", "new", "r1"},
       R"({"Move":{"item_id":"i1","new_parent_item_id":"p2","new_name":"new","expected_revision":"r1"}})"},
      {DeleteRequest{"i1", std::nullopt}, R"({"Delete":{"item_id":"i1","expected_revision":null}})"},
      {CreateFolderInput{"p", "q\"b\\t\t\xc3\xa9/\x01\x1f\x7f\b\f\n\r"},
       "{\"CreateFolder\":{\"parent_item_id\":\"p\",\"name\":"
       "\"q\\\"b\\\\t\\t\xc3\xa9/\\u0001\\u001f\x7f\\b\\f\\n\\r\"}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const std::string text = pending_mutation_to_json(c.mutation);
    EXPECT_EQ(text, c.want);
    // Read back and written again, byte for byte.
    const auto back = pending_mutation_from_json(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, c.mutation);
    // A reader that dropped a field or a writer that reordered keys would make this second text
    // differ.
    EXPECT_EQ(pending_mutation_to_json(*back), text);
  }
}

TEST(PendingMutationJson, ReadsBothPayloadFormsAndSkipsUnknownKeys) {
  const std::string deleted = R"({"Delete":{"item_id":"i1","expected_revision":null}})";
  struct Case { std::string text; std::string want; };
  const Case cases[] = {
      {R"({"Delete":{"item_id":"i1"}})", deleted},
      {R"( {"Delete" : {"expected_revision": null, "item_id": "i1"}} )", deleted},
      {R"({"Delete":["i1",null]})", deleted},
      {"{\"Delete\":{\"item_id\":\"i\\u0031\",\"note\":{\"deep\":[1,{\"x\":null}]}}}", deleted},
      {R"({"Move":{"item_id":"a","new_parent_item_id":"b","new_name":"c","comment":"hi"}})",
       R"({"Move":{"item_id":"a","new_parent_item_id":"b","new_name":"c","expected_revision":null}})"},
      {R"({"Upload":[["x",  "p","n",null,"m"],[1],0]})",
       R"({"Upload":{"upload":{"item_id":"x","parent_item_id":"p","name":"n","expected_base_revision":null,)"
       R"("mime_type":"m"},"bytes":[1],"chunk_size":0}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_outcome(c.text), c.want);
  }
}

// Kind words are case-sensitive, and a second key in the outer object is refused at its position.
// A bare kind string counts as a unit variant, and any non-object top level is refused at column
// 1. Array forms need their exact element count, and an extra element reads as trailing
// characters. Columns count from 1 and name the last character read, so empty text reports column
// 0.
TEST(PendingMutationJson, RefusesBadTextsWithTheirErrors) {
  struct Case { std::string text; std::string want; };
  const Case cases[] = {
      {R"({"delete":{"item_id":"i1"}})",
       "unknown variant `delete`, expected one of `Upload`, `CreateFolder`, `Move`, `Delete` at line 1 column 9"},
      {R"({"Delete":{"item_id":"i1"},"Move":{}})", "expected value at line 1 column 26"},
      {R"({"Delete":{"item_id":"i1"})", "EOF while parsing an object at line 1 column 26"},
      {R"("Delete")", "invalid type: unit variant, expected newtype variant at line 1 column 8"},
      {"[]", "expected value at line 1 column 1"},
      {"null", "expected value at line 1 column 1"},
      {"7", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"Delete":{"item_id":"i1"}} x)", "trailing characters at line 1 column 29"},
      {R"({"Move":{"new_parent_item_id":"p"}})", "missing field `item_id` at line 1 column 34"},
      {R"({"Delete":{"item_id":"a","item_id":"b"}})", "duplicate field `item_id` at line 1 column 34"},
      {R"({"Delete":["i1"]})", "invalid length 1, expected struct DeleteRequest with 2 elements at line 1 column 16"},
      {R"({"Delete":["i1",null,3]})", "trailing characters at line 1 column 22"},
      {R"({"Delete":["i1",null,]})", "trailing comma at line 1 column 22"},
      {R"({"Delete":"i1"})", "invalid type: string \"i1\", expected struct DeleteRequest at line 1 column 14"},
      {R"({"Upload":{"upload":1,"bytes":[],"chunk_size":0}})",
       "invalid type: integer `1`, expected struct UploadRequest at line 1 column 21"},
      {R"({"Upload":[]})", "invalid length 0, expected struct QueuedUpload with 4 elements at line 1 column 12"},
      {R"({"CreateFolder":["p"]})",
       "invalid length 1, expected struct CreateFolderInput with 2 elements at line 1 column 21"},
      {R"({"Move":["a","b","c"]})", "invalid length 3, expected struct MoveRequest with 4 elements at line 1 column 21"},
      {R"({"Upload":{"upload":["x","p","n","m"],"bytes":[],"chunk_size":0}})",
       "invalid length 4, expected struct UploadRequest with 5 elements at line 1 column 37"},
      {R"({"Delete":{"item_id":null}})", "invalid type: null, expected a string at line 1 column 25"},
      {R"({"Delete":{"item_id":"i","expected_revision":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 46"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A text that parsed would come back as its rewritten form, which never starts with "error: ",
    // so each case must fail.
    EXPECT_EQ(read_outcome(c.text), "error: " + c.want);
  }
}

// The head leaves out item_id and expected_base_revision because they are optional, so only the
// byte list and chunk size vary. Each byte must be an integer from 0 to 255. The chunk size must
// be a non-negative integer within u64, and 2^64 is read as floating point and so refused by type
// rather than value. A missing chunk_size is refused, since that field has no default.
TEST(PendingMutationJson, UploadValuesMustFitTheirTypes) {
  const std::string head = R"({"Upload":{"upload":{"parent_item_id":"p","name":"n","mime_type":"m"},)";
  struct Case { std::string rest; std::string want; };
  const Case cases[] = {
      {R"("bytes":[256],"chunk_size":1}})", "invalid value: integer `256`, expected u8 at line 1 column 82"},
      {R"("bytes":[-1],"chunk_size":1}})", "invalid value: integer `-1`, expected u8 at line 1 column 81"},
      {R"("bytes":[1.5],"chunk_size":1}})", "invalid type: floating point `1.5`, expected u8 at line 1 column 82"},
      {R"("bytes":["a"],"chunk_size":1}})", "invalid type: string \"a\", expected u8 at line 1 column 82"},
      {R"("bytes":[],"chunk_size":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 96"},
      {R"("bytes":[],"chunk_size":1.0}})", "invalid type: floating point `1.0`, expected u64 at line 1 column 97"},
      {R"("bytes":[],"chunk_size":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 114"},
      {R"("bytes":[]}})", "missing field `chunk_size` at line 1 column 81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    EXPECT_EQ(read_outcome(head + c.rest), "error: " + c.want);
  }
  // A chunk size of 0 is the push's to refuse, not the reader's.
  const auto zero = pending_mutation_from_json(head + R"("bytes":[],"chunk_size":0}})");
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(std::get<QueuedUpload>(*zero).chunk_size, 0u);
}

// A move has no byte list, so its compact text is built from this same value and must equal its
// plain dump.
TEST(PendingMutationJson, EmbeddedValueIsTheSameValueAsTheCompactText) {
  const PendingMutation move = MoveRequest{"i", "p", "n", std::nullopt};
  EXPECT_EQ(pending_mutation_json_value(move).dump(), pending_mutation_to_json(move));
}

// This covers the splice path of pending_mutation_to_json. Texts containing the byte list's key
// inside a string have their quotes escaped, so the search still finds the real list. The
// empty-bytes case takes the plain value path instead.
TEST(PendingMutationJson, AnUploadsTextIsTheDumpOfItsValue) {
  // Every byte value, and texts that look like the byte list's key.
  std::vector<uint8_t> every(512);
  // The cast wraps at 256, so every byte value from 0 to 255 occurs twice, each going through the
  // decimal table.
  for (size_t i = 0; i < every.size(); ++i) every[i] = static_cast<uint8_t>(i);
  const QueuedUpload cases[] = {
      {UploadRequest{std::nullopt, "p", "\"bytes\":[]", std::nullopt, "bytes"}, every, 7, std::nullopt},
      {UploadRequest{"\"bytes\":[", "p", "n", "\"bytes\":[]\"", ""}, {9}, 0, std::nullopt},
      {UploadRequest{std::nullopt, "p", "n", std::nullopt, ""}, {}, 1, std::nullopt},
  };
  for (const auto& upload : cases) {
    SCOPED_TRACE(upload.upload.name);
    const std::string text = pending_mutation_to_json(upload);
    EXPECT_EQ(text, pending_mutation_json_value(upload).dump());
    EXPECT_EQ(pending_mutation_from_json(text).value(), PendingMutation(upload));
  }
}

}  // namespace
}  // namespace quenzil::store
