#include "app/src/daemon/local_change_forwarder.h"

#include <optional>
#include <utility>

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

}  // namespace quenzil::app
