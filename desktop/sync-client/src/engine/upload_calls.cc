#include "engine/upload_calls.h"

#include <utility>

#include "engine/upload_chunks.h"

namespace quenzil::engine {

Result<std::string> begin_upload(SyncEngine& engine, store::UploadRequest upload) {
  QZ_TRY(auto request, engine.authorized(protocol::BeginUploadRequest{
                           .context = engine.config().context,
                           .item_id = std::move(upload.item_id).value_or(""),
                           .parent_item_id = std::move(upload.parent_item_id),
                           .name = std::move(upload.name),
                           .expected_base_revision =
                               std::move(upload.expected_base_revision).value_or(""),
                           .mime_type = std::move(upload.mime_type),
                       }));
  QZ_TRY(auto reply, engine.client().begin_upload(std::move(request)));
  return std::move(reply.message.upload_session_id);
}

Result<protocol::UploadChunkResponse> upload_bytes(SyncEngine& engine,
                                                   const std::string& session_id,
                                                   std::span<const uint8_t> content,
                                                   uint64_t chunk_size,
                                                   const UploadProgress& progress) {
  QZ_TRY(const std::vector<UploadChunkSpan> chunks,
         collect_upload_chunks(content.size(), chunk_size));
  QZ_TRY(auto request, engine.authorized(protocol::UploadChunkStream{}));
  protocol::UploadChunksCall call = engine.client().upload_chunks(std::move(request));
  uint64_t sent = 0;
  for (const UploadChunkSpan& chunk : chunks) {
    sent += chunk.length;
    if (progress) progress(sent);
    QZ_TRY_VOID(call.write(upload_chunk_message(session_id, content, chunk)));
  }
  QZ_TRY(auto reply, call.finish());
  return std::move(reply.message);
}

Result<Accepted<protocol::CommitUploadResponse>> commit_upload(SyncEngine& engine,
                                                               std::string session_id) {
  QZ_TRY(auto request, engine.authorized(protocol::CommitUploadRequest{
                           .upload_session_id = std::move(session_id),
                       }));
  QZ_TRY(auto reply, engine.client().commit_upload(std::move(request)));
  base::Status saved;
  if (reply.message.item) saved = engine.record_server_item(*reply.message.item);
  return Accepted<protocol::CommitUploadResponse>{std::move(reply.message), std::move(saved)};
}

base::Status upload_with_progress(const std::shared_ptr<Transfers>& transfers, SyncEngine& engine,
                                  const std::string& session_id,
                                  std::span<const uint8_t> content, std::string name,
                                  std::optional<std::string> detail) {
  const TransferHandle transfer = begin_transfer(transfers, std::move(name), content.size(),
                                                 TransferDirection::Upload, std::move(detail));
  auto sent = upload_bytes(engine, session_id, content, kUploadChunkSize,
                           [&transfer](uint64_t total) { transfer.set_done_bytes(total); });
  if (!sent) return base::fail("upload_bytes failed: " + sent.error().message());
  return {};
}

}  // namespace quenzil::engine
