// Loopback ports for tests that need a server out of reach.
#pragma once

namespace quenzil::testkit {

// A port on 127.0.0.1 on which nothing listens: bound, then released, so a
// connection to it is refused (unless another test takes it meanwhile).
int closed_loopback_port();

}  // namespace quenzil::testkit
