/*
 * Converts between a grpc::ByteBuffer and a std::string of its bytes, joining the buffer's slices
 * in order; a buffer that fails to dump gives an empty string.
 */
#include "testing/byte_buffers.h"

#include <vector>

namespace quenzil::testkit {

std::string bytes_of(const grpc::ByteBuffer& buffer) {
  std::vector<grpc::Slice> slices;
  std::string bytes;
  if (!buffer.Dump(&slices).ok()) return bytes;
  for (const auto& slice : slices) {
    bytes.append(reinterpret_cast<const char*>(slice.begin()), slice.size());
  }
  return bytes;
}

grpc::ByteBuffer buffer_of(std::string_view bytes) {
  grpc::Slice slice(bytes.data(), bytes.size());
  return grpc::ByteBuffer(&slice, 1);
}

}  // namespace quenzil::testkit
