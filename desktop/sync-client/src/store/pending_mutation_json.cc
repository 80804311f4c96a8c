#include "sync-client/src/store/pending_mutation_json.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/json/record.h"
#include "base/json/value_readers.h"

namespace quenzil::store {

using base::Result;
using base::Status;
using base::json::JsonValue;
using base::json::Presence;
using base::json::Reader;
using base::json::RecordType;
using base::json::deserialize_json_byte_list;
using base::json::deserialize_json_newtype_variant;
using base::json::deserialize_json_optional_string;
using base::json::deserialize_json_string;
using base::json::deserialize_json_u64;
using base::json::field;
using base::json::optional_value;
using base::json::read_complete;
using base::json::read_record;
using base::json::to_compact_text;

namespace {

// Kind words, in the order of the variant's alternatives.
constexpr std::array<std::string_view, 4> kKindWords = {"Upload", "CreateFolder", "Move", "Delete"};

constexpr RecordType<UploadRequest, 5> kUploadRequest{"UploadRequest", {{
    field<&UploadRequest::item_id, deserialize_json_optional_string>("item_id", Presence::kOptional),
    field<&UploadRequest::parent_item_id, deserialize_json_string>("parent_item_id"),
    field<&UploadRequest::name, deserialize_json_string>("name"),
    field<&UploadRequest::expected_base_revision, deserialize_json_optional_string>("expected_base_revision",
                                                                   Presence::kOptional),
    field<&UploadRequest::mime_type, deserialize_json_string>("mime_type"),
}}};

Result<UploadRequest> read_upload_request(Reader& reader) {
  return read_record(reader, kUploadRequest);
}

Result<UploadBytes> read_upload_bytes(Reader& reader) {
  QZ_TRY(std::vector<uint8_t> bytes, deserialize_json_byte_list(reader));
  return UploadBytes(std::move(bytes));
}

constexpr RecordType<StoredContent, 3> kStoredContent{"StoredContent", {{
    field<&StoredContent::key, deserialize_json_string>("key"),
    field<&StoredContent::size, deserialize_json_u64>("size"),
    field<&StoredContent::sha256, deserialize_json_string>("sha256"),
}}};

Result<std::optional<StoredContent>> read_stored_content(Reader& reader) {
  QZ_TRY(StoredContent stored, read_record(reader, kStoredContent));
  return std::optional<StoredContent>(std::move(stored));
}

// "stored" is written only for content kept in the store, so a record that
// holds its bytes reads and writes as it always has.
constexpr RecordType<QueuedUpload, 4> kQueuedUpload{"QueuedUpload", {{
    field<&QueuedUpload::upload, read_upload_request>("upload"),
    field<&QueuedUpload::bytes, read_upload_bytes>("bytes"),
    field<&QueuedUpload::chunk_size, deserialize_json_u64>("chunk_size"),
    field<&QueuedUpload::stored, read_stored_content>("stored", Presence::kDefaulted),
}}};

// An upload as a database row's text holds it: the content is kept apart
// (a "bytes" list there, as older rows have, is passed over).
constexpr RecordType<QueuedUpload, 3> kStoredUpload{"QueuedUpload", {{
    field<&QueuedUpload::upload, read_upload_request>("upload"),
    field<&QueuedUpload::chunk_size, deserialize_json_u64>("chunk_size"),
    field<&QueuedUpload::stored, read_stored_content>("stored", Presence::kDefaulted),
}}};

constexpr RecordType<CreateFolderInput, 2> kCreateFolderInput{"CreateFolderInput", {{
    field<&CreateFolderInput::parent_item_id, deserialize_json_string>("parent_item_id"),
    field<&CreateFolderInput::name, deserialize_json_string>("name"),
}}};

constexpr RecordType<MoveRequest, 4> kMoveRequest{"MoveRequest", {{
    field<&MoveRequest::item_id, deserialize_json_string>("item_id"),
    field<&MoveRequest::new_parent_item_id, deserialize_json_string>("new_parent_item_id"),
    field<&MoveRequest::new_name, deserialize_json_string>("new_name"),
    field<&MoveRequest::expected_revision, deserialize_json_optional_string>("expected_revision", Presence::kOptional),
}}};

constexpr RecordType<DeleteRequest, 2> kDeleteRequest{"DeleteRequest", {{
    field<&DeleteRequest::item_id, deserialize_json_string>("item_id"),
    field<&DeleteRequest::expected_revision, deserialize_json_optional_string>("expected_revision", Presence::kOptional),
}}};

template <typename T, size_t N>
Result<PendingMutation> read_kind(Reader& reader, const RecordType<T, N>& type) {
  QZ_TRY(T payload, read_record(reader, type));
  return PendingMutation(std::move(payload));
}

Result<PendingMutation> read_payload(size_t kind, Reader& reader) {
  switch (kind) {
    case 0: return read_kind(reader, kQueuedUpload);
    case 1: return read_kind(reader, kCreateFolderInput);
    case 2: return read_kind(reader, kMoveRequest);
    default: return read_kind(reader, kDeleteRequest);
  }
}

// As read_payload, for a row whose upload content is kept apart.
Result<PendingMutation> read_stored_payload(size_t kind, Reader& reader) {
  return kind == 0 ? read_kind(reader, kStoredUpload) : read_payload(kind, reader);
}

JsonValue upload_request_value(const UploadRequest& request) {
  return JsonValue{{"item_id", optional_value(request.item_id)},
                   {"parent_item_id", request.parent_item_id},
                   {"name", request.name},
                   {"expected_base_revision", optional_value(request.expected_base_revision)},
                   {"mime_type", request.mime_type}};
}

JsonValue stored_content_value(const StoredContent& stored) {
  return JsonValue{{"key", stored.key}, {"size", stored.size}, {"sha256", stored.sha256}};
}

JsonValue payload_value(const QueuedUpload& upload) {
  JsonValue bytes = JsonValue::array();
  bytes.get_ref<JsonValue::array_t&>().reserve(upload.bytes.size());
  for (const uint8_t b : upload.bytes) bytes.push_back(b);
  JsonValue value{
      {"upload", upload_request_value(upload.upload)},
      {"bytes", std::move(bytes)},
      {"chunk_size", upload.chunk_size},
  };
  if (upload.stored) value["stored"] = stored_content_value(*upload.stored);
  return value;
}

JsonValue payload_value(const CreateFolderInput& input) {
  return JsonValue{{"parent_item_id", input.parent_item_id}, {"name", input.name}};
}

JsonValue payload_value(const MoveRequest& move) {
  return JsonValue{{"item_id", move.item_id},
                   {"new_parent_item_id", move.new_parent_item_id},
                   {"new_name", move.new_name},
                   {"expected_revision", optional_value(move.expected_revision)}};
}

JsonValue payload_value(const DeleteRequest& request) {
  return JsonValue{{"item_id", request.item_id},
                   {"expected_revision", optional_value(request.expected_revision)}};
}

}  // namespace

JsonValue pending_mutation_json_value(const PendingMutation& mutation) {
  JsonValue value = JsonValue::object();
  value[std::string(kKindWords[mutation.index()])] =
      std::visit([](const auto& payload) { return payload_value(payload); }, mutation);
  return value;
}

namespace {

// The compact text of a byte list, as a JSON value's dump writes it: "1,2,3".
void append_byte_list(std::string& out, std::span<const uint8_t> bytes) {
  static const auto kDecimal = [] {
    std::array<std::array<char, 4>, 256> table{};  // digits, then their count
    for (int b = 0; b < 256; ++b) {
      const std::string digits = std::to_string(b);
      std::copy(digits.begin(), digits.end(), table[b].begin());
      table[b][3] = static_cast<char>(digits.size());
    }
    return table;
  }();
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) out.push_back(',');
    const auto& digits = kDecimal[bytes[i]];
    out.append(digits.data(), static_cast<size_t>(digits[3]));
  }
}

}  // namespace

std::string pending_mutation_to_json(const PendingMutation& mutation) {
  const auto* upload = std::get_if<QueuedUpload>(&mutation);
  if (upload == nullptr || upload->bytes.empty()) {
    return to_compact_text(pending_mutation_json_value(mutation));
  }
  // A queued upload holds a whole file. As a JSON value every byte would be
  // an element of some 16 bytes, so a large file took many times its size in
  // memory at every save; the list goes straight into the text instead. The
  // text is the same: the rest of the record is written as usual around an
  // empty list, whose key cannot occur inside a string (a quote there is
  // escaped), and the list is put in its place.
  std::string shell = to_compact_text(pending_mutation_json_value(
      QueuedUpload{.upload = upload->upload, .bytes = {}, .chunk_size = upload->chunk_size,
                   .stored = upload->stored}));
  constexpr std::string_view kEmptyList = "\"bytes\":[]";
  const size_t at = shell.find(kEmptyList) + kEmptyList.size() - 1;  // at its "]"
  std::string text;
  text.reserve(shell.size() + 4 * upload->bytes.size());
  text.append(shell, 0, at);
  append_byte_list(text, upload->bytes);
  text.append(shell, at);
  return text;
}

Result<PendingMutation> deserialize_pending_mutation(Reader& reader) {
  return deserialize_json_newtype_variant(reader, kKindWords, read_payload);
}

Result<PendingMutation> pending_mutation_from_json(std::string_view text) {
  return read_complete(text, deserialize_pending_mutation);
}

std::string pending_mutation_row_json(const PendingMutation& mutation) {
  const auto* upload = std::get_if<QueuedUpload>(&mutation);
  if (upload == nullptr) return pending_mutation_to_json(mutation);
  JsonValue value = JsonValue::object();
  JsonValue payload{{"upload", upload_request_value(upload->upload)}, {"chunk_size", upload->chunk_size}};
  if (upload->stored) payload["stored"] = stored_content_value(*upload->stored);
  value[std::string(kKindWords[0])] = std::move(payload);
  return to_compact_text(value);
}

const UploadBytes* pending_mutation_content(const PendingMutation& mutation) {
  const auto* upload = std::get_if<QueuedUpload>(&mutation);
  return upload == nullptr || upload->stored ? nullptr : &upload->bytes;
}

bool holds_stored_content(const PendingMutation& mutation) {
  const auto* upload = std::get_if<QueuedUpload>(&mutation);
  return upload != nullptr && upload->stored;
}

Result<PendingMutation> pending_mutation_from_row(std::string_view text, const RowContentLoader& content) {
  // Every text a row may hold reads in this form: an older row's "bytes"
  // are passed over here and read below.
  QZ_TRY(PendingMutation mutation, read_complete(text, [](Reader& reader) {
           return deserialize_json_newtype_variant(reader, kKindWords, read_stored_payload);
         }));
  auto* upload = std::get_if<QueuedUpload>(&mutation);
  if (upload == nullptr || upload->stored) return mutation;
  QZ_TRY(std::optional<UploadBytes> bytes, content());
  if (!bytes) return pending_mutation_from_json(text);
  upload->bytes = std::move(*bytes);
  return mutation;
}

}  // namespace quenzil::store
