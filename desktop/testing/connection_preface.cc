/*
 * Classifies a connection's opening bytes against the HTTP/2 preface head, comparing only the
 * bytes received so far.
 */
#include "testing/connection_preface.h"

#include <algorithm>

namespace quenzil::testkit {

ConnectionKind classify_connection(std::string_view first_bytes) {
  const size_t compared = std::min(first_bytes.size(), kHttp2PrefaceHead.size());
  if (first_bytes.substr(0, compared) != kHttp2PrefaceHead.substr(0, compared)) return ConnectionKind::kHttp1;
  // "PRI " gives kUndecided.
  return compared == kHttp2PrefaceHead.size() ? ConnectionKind::kHttp2 : ConnectionKind::kUndecided;
}

}  // namespace quenzil::testkit
