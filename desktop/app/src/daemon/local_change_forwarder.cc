#include "app/src/daemon/local_change_forwarder.h"

#include <optional>
#include <utility>
#include <vector>

namespace quenzil::app {

rt::NamedThread spawn_local_change_forwarder(rt::Receiver<LocalChange> from, std::shared_ptr<rt::Notify> wake,
                                             rt::Sender<LocalChange> to) {
  return rt::NamedThread("watch-forward", [from = std::move(from), wake = std::move(wake),
                                            to = std::move(to)](const rt::CancelToken&) mutable {
    while (std::optional<LocalChange> change = from.recv()) {
      // The record first: a wake-up before it would let the cycle find
      // nothing and leave the record for the poll.
      if (!to.send(std::move(*change))) continue;
      wake->notify_one();
    }
  });
}

std::vector<LocalChange> take_local_changes(rt::Receiver<LocalChange>& changes, WatchBacklog* backlog,
                                            const base::Clock& clock, const rt::CancelToken& stop) {
  std::vector<LocalChange> records = changes.drain();
  if (backlog == nullptr) return records;
  backlog->records_taken(records.size());
  // Those sent on before now, and not in the channel yet: as many as the
  // count says, however busy the watcher stays meanwhile.
  for (uint64_t owed = backlog->records_left(); owed > 0; --owed) {
    std::optional<LocalChange> record = changes.recv_for(clock, kHandOverMostMs, stop);
    if (!record) break;
    backlog->records_taken(1);
    records.push_back(std::move(*record));
  }
  return records;
}

}  // namespace quenzil::app
