// One report that a network address of this machine was added or changed:
// what the operating system's source sends to the network watch.
#pragma once

#include "base/rt/channel.h"

namespace quenzil::app {

struct NetworkChange {};

// Room for a burst; a source that finds the channel full drops its report,
// since one waiting report already makes the watch react.
inline constexpr size_t kNetworkChangeCapacity = 64;

}  // namespace quenzil::app
