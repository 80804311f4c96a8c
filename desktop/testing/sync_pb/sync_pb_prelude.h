// Force-included into the generated sync.v1 code, and included by
// generated_sync_pb.h: protoc turns package `sync.v1` into `namespace sync`,
// which collides with POSIX sync(). <unistd.h> is read first so its
// declaration keeps the real name; every later `sync` token becomes sync_pb.
#pragma once
#include <unistd.h>
#define sync sync_pb
