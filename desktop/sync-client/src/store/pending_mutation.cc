/*
 * Helpers over a queued change: the size and SHA-256 of an upload's content, the kind word used in
 * history rows and error texts, and a check that each text field of a change is valid UTF-8 before
 * it is queued. The size and hash come from the upload's stored description when it has one, and
 * from its in-memory bytes otherwise.
 */
#include "sync-client/src/store/pending_mutation.h"

#include <initializer_list>
#include <utility>

#include "base/sha256.h"
#include "base/utf8/decode.h"

namespace quenzil::store {
namespace {

using Field = std::pair<std::string_view, const std::string*>;

// Fields are checked in the listed order and the check stops at the first invalid one, so the
// message names only that field; a null pointer marks an absent optional and is skipped.
base::Status check_fields(const PendingMutation& mutation, std::initializer_list<Field> fields) {
  for (const auto& [name, text] : fields) {
    if (text != nullptr && !base::utf8::is_valid(*text)) {
      return base::fail("cannot queue " + std::string(mutation_kind_word(mutation)) + ": " +
                        std::string(name) + " is not valid UTF-8");
    }
  }
  return {};
}

// An empty optional gives nullptr, which check_fields skips.
const std::string* optional_field(const std::optional<std::string>& text) {
  return text ? &*text : nullptr;
}

}  // namespace

uint64_t queued_content_size(const QueuedUpload& upload) {
  // When a stored description is present, its recorded size is used instead of the buffer's
  // length.
  return upload.stored ? upload.stored->size : upload.bytes.size();
}

std::string queued_content_sha256(const QueuedUpload& upload) {
  if (upload.stored) return upload.stored->sha256;
  // The bytes are viewed as chars without a copy and hashed to hex.
  return base::sha256_hex(std::string_view(reinterpret_cast<const char*>(upload.bytes.data()),
                                           upload.bytes.size()));
}

std::string_view mutation_kind_word(const PendingMutation& mutation) {
  constexpr std::string_view kWords[] = {"upload", "create_folder", "move", "delete"};
  // The index is the variant position, so the words follow the alternative order; the history test
  // expects upload, create_folder, move and delete for the four kinds.
  return kWords[mutation.index()];
}

base::Status check_mutation_texts(const PendingMutation& mutation) {
  if (const auto* upload = std::get_if<QueuedUpload>(&mutation)) {
    const UploadRequest& u = upload->upload;
    return check_fields(mutation, {{"name", &u.name},
                                   {"item_id", optional_field(u.item_id)},
                                   {"parent_item_id", &u.parent_item_id},
                                   {"expected_base_revision", optional_field(u.expected_base_revision)},
                                   {"mime_type", &u.mime_type}});
  }
  if (const auto* folder = std::get_if<CreateFolderInput>(&mutation)) {
    return check_fields(mutation, {{"name", &folder->name},
                                   {"parent_item_id", &folder->parent_item_id}});
  }
  if (const auto* move = std::get_if<MoveRequest>(&mutation)) {
    return check_fields(mutation, {{"new_name", &move->new_name},
                                   {"item_id", &move->item_id},
                                   {"new_parent_item_id", &move->new_parent_item_id},
                                   {"expected_revision", optional_field(move->expected_revision)}});
  }
  // A change that matched none of the three checks above is taken as a delete; std::get would
  // throw if it held some other kind.
  const auto& deletion = std::get<DeleteRequest>(mutation);
  return check_fields(mutation, {{"item_id", &deletion.item_id},
                                 {"expected_revision", optional_field(deletion.expected_revision)}});
}

}  // namespace quenzil::store
