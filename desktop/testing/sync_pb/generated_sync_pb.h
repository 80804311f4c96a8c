// The only way into the protoc-generated sync.v1 classes (namespace
// sync_pb::v1). Used by the test server and the codec's cross-checks; the
// client's own code talks to the server through wire_codec.h.
#pragma once
#include "testing/sync_pb/sync_pb_prelude.h"

#include "sync.grpc.pb.h"
#include "sync.pb.h"

// The generated headers are read: the renaming ends here, so it reaches no
// code after them (in a unity build, the next file of the batch).
#undef sync
