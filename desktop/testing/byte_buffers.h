// Moves bytes in and out of grpc::ByteBuffer, for the test server's call
// reactor and the raw calls of its test client, which both work on the
// message bytes rather than on generated classes.
#pragma once

#include <grpcpp/support/byte_buffer.h>

#include <string>
#include <string_view>

namespace quenzil::testkit {

std::string bytes_of(const grpc::ByteBuffer& buffer);
grpc::ByteBuffer buffer_of(std::string_view bytes);

}  // namespace quenzil::testkit
