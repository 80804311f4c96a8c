// The hand-over between the mirror-mode file watcher and the daemon: each
// record the watcher reports goes into the run's channel, and then the
// daemon is woken for it. The run starts it beside the watcher.
#pragma once

#include <memory>

#include "app/src/watcher/local_change.h"
#include "base/rt/channel.h"
#include "base/rt/named_thread.h"
#include "base/rt/notify.h"

namespace quenzil::app {

// A thread that moves every record from `from` to `to`, waiting while `to`
// is full, and wakes `wake` once each is in `to` (the wake-up is kept while
// the daemon is busy): the cycle a wake-up starts always finds its record,
// instead of leaving it for the next poll. Ends when `from` is closed and
// empty; a record that finds `to` closed is dropped (its session is over).
rt::NamedThread spawn_local_change_forwarder(rt::Receiver<LocalChange> from, std::shared_ptr<rt::Notify> wake,
                                             rt::Sender<LocalChange> to);

}  // namespace quenzil::app
