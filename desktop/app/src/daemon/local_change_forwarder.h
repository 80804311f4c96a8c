// The hand-over between the mirror-mode file watcher and the daemon: each
// record the watcher reports goes into the run's channel, and then the
// daemon is woken for it. The run starts it beside the watcher; the cycle
// takes the records from the run's channel.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/src/watcher/local_change.h"
#include "app/src/watcher/watch_backlog.h"
#include "base/clock.h"
#include "base/rt/cancel.h"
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

// How long the cycle waits at most for each record the watcher counted as
// sent that is still on its way to the run's channel. The hop takes no
// time worth the name: the bound only keeps a miscount from holding the
// cycle up.
inline constexpr uint64_t kHandOverMostMs = 5'000;

// The cycle's intake: what the run's channel holds, and then the records
// the watcher had already sent on when the channel was drained (counted in
// `backlog`, still with the forwarder), each waited for on `clock` up to
// kHandOverMostMs or until `stop`. Taken off `backlog` as they are taken.
// Once the pass has shown its paths to the watcher again, every record of
// what the user did there meanwhile has been sent on: the cycle after it
// compares the files the pass placed with these records, and a record left
// behind in the hand-over would make the user's rename of a hidden file
// look like a delete and a new file. Blocking, on the daemon's thread.
std::vector<LocalChange> take_local_changes(rt::Receiver<LocalChange>& changes, WatchBacklog* backlog,
                                            const base::Clock& clock, const rt::CancelToken& stop);

}  // namespace quenzil::app
