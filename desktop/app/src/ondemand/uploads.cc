/*
 * Sends a local file's bytes to the server and turns its answers and failures into a write's
 * outcome. send_file_content runs BeginUpload, then stream_chunks over one UploadChunks call, then
 * CommitUpload. Each failure is wrapped by write_error or session_error, which decide whether a
 * NotFound status survives for is_item_gone to read. commit_outcome_item reads the commit's answer
 * into a WriteResult.
 */
#include "app/src/ondemand/uploads.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/src/ondemand/ondemand_log.h"
#include "base/log/log.h"
#include "sync-client/src/engine/upload_calls.h"

namespace quenzil::app {
namespace {

// grpc::StatusCode::NOT_FOUND.
constexpr int kStatusNotFound = 5;

// One UploadChunks stream of the file's bytes. The buffer is reused for every
// piece; each message copies one piece, so the stream holds two pieces at most.
base::Status stream_chunks(engine::SyncEngine& engine, const std::string& session_id,
                           const LocalContent& content, const engine::TransferHandle& transfer) {
  // Authorization is part of the session's stream, so its failure goes through session_error and a
  // NotFound here is not taken for the item's.
  auto request = engine.authorized(protocol::UploadChunkStream{});
  if (!request) return std::unexpected(session_error("upload_bytes failed", request.error()));
  protocol::UploadChunksCall call = engine.client().upload_chunks(std::move(*request));
  std::vector<char> piece(kContentPieceBytes);
  uint64_t offset = 0;
  for (;;) {
    // A read failure is the local file's, not the stream's: it keeps its text.
    QZ_TRY(const size_t got, content.read_at(offset, piece));
    // A read of 0 bytes ends the stream; at offset 0 this is an empty file, which is committed
    // without any chunk.
    if (got == 0) break;
    auto written = call.write(protocol::UploadChunkRequest{
        .upload_session_id = session_id, .offset = offset, .data = std::string(piece.data(), got)});
    if (!written) return std::unexpected(session_error("upload_bytes failed", written.error()));
    offset += got;
    transfer.set_done_bytes(offset);
    // A short read ends the loop without another read. With piece size P and 2P+1000 bytes, the
    // reads give P, P, 1000: three chunks at offsets 0, P, 2P. A file of exactly 2P bytes takes a
    // third read that returns 0.
    if (got < piece.size()) break;
  }
  auto finished = call.finish();
  if (!finished) return std::unexpected(session_error("upload_bytes failed", finished.error()));
  return {};
}

}  // namespace

base::Error write_error(std::string_view context, const base::Error& failure) {
  std::string text = fmt::format("{}: {}", context, base::format_error_chain(failure));
  // Walks the cause chain and keeps the first status found. The message still carries the whole
  // chain's text.
  for (const base::Error* at = &failure; at != nullptr; at = at->cause()) {
    if (at->grpc_status()) return base::Error::from_grpc_status(std::move(text), *at->grpc_status());
  }
  return base::Error(std::move(text));
}

base::Error session_error(std::string_view context, const base::Error& failure) {
  base::Error error = write_error(context, failure);
  // Rebuilt from the message alone, so the text stays the same but the NotFound status is gone.
  if (error.grpc_status() && error.grpc_status()->code == kStatusNotFound) return base::Error(error.message());
  return error;
}

bool is_item_gone(const base::Error& failure) {
  for (const base::Error* at = &failure; at != nullptr; at = at->cause()) {
    if (at->grpc_status() && at->grpc_status()->code == kStatusNotFound) return true;
  }
  return false;
}

base::Result<engine::Accepted<protocol::CommitUploadResponse>> send_file_content(
    engine::SyncEngine& engine, const std::shared_ptr<engine::Transfers>& transfers,
    store::UploadRequest upload, const LocalContent& content, std::string name) {
  auto session_id = engine::begin_upload(engine, std::move(upload));
  // BeginUpload names the item itself, so write_error keeps its NotFound for is_item_gone.
  if (!session_id) return std::unexpected(write_error("begin_upload failed", session_id.error()));
  {
    // The handle is scoped to the streaming, so the transfer shows only while bytes are sent. The
    // tests find the list empty after success and after each failing step.
    const engine::TransferHandle transfer = engine::begin_transfer(
        transfers, std::move(name), content.size(), engine::TransferDirection::Upload, std::nullopt);
    QZ_TRY_VOID(stream_chunks(engine, *session_id, content, transfer));
  }
  auto committed = engine::commit_upload(engine, std::move(*session_id));
  // session_error here, as with the chunks: a NotFound on commit is the session's.
  if (!committed) return std::unexpected(session_error("commit_upload failed", committed.error()));
  return std::move(*committed);
}

base::Result<WriteResult> commit_outcome_item(protocol::CommitUploadResponse answer,
                                              std::string_view display_name) {
  if (!answer.item) {
    return base::fail(fmt::format("server committed '{}' without returning an item", display_name));
  }
  // Any outcome other than the conflicted-copy value counts as a plain commit.
  const bool conflicted = answer.outcome == protocol::kCommitOutcomeConflictedCopy;
  if (conflicted) {
    QZ_LOG_WARN(kProviderWritesLogTarget, "provider: '{}' was stored as a conflicted copy ({})", display_name,
                answer.conflict_reason);
  }
  return WriteResult{.item = std::move(*answer.item),
                     .conflict_reason = std::move(answer.conflict_reason),
                     .conflicted_copy = conflicted,
                     .applied = true};
}

}  // namespace quenzil::app
