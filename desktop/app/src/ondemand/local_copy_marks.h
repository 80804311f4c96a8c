// What programs' reads through the on-demand file service leave on this
// device, recorded where the rest of the client looks for local copies: the
// item index at once (so "free up space" may give the bytes back), and the
// item's hydration status in the main engine as soon as that engine is free
// (so the local bytes are counted and a restart still knows them; the index
// then follows the status again). A run that ends before the engine was
// free loses what was pending: the next start takes it from the file
// service's own record (held_copies.h). A
// program's read never waits for the main engine: the status is written on
// a task of the state's pool, or at once when the engine is free.
//
// The on-demand backend owns one and records on its read threads; safe from
// many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "app/src/state/app_state.h"

namespace quenzil::app {

class LocalCopyMarks {
 public:
  explicit LocalCopyMarks(AppState state);
  // Writes what is still pending if the main engine is free now; else it
  // is left to the task already handed to the pool.
  ~LocalCopyMarks();
  LocalCopyMarks(const LocalCopyMarks&) = delete;
  LocalCopyMarks& operator=(const LocalCopyMarks&) = delete;

  // `delivered` more bytes of the item, whose content holds `size` bytes,
  // came from the server for a program. A placeholder becomes partial with
  // those bytes counted as local, a partial or hydrated copy counts them on
  // top of what it had; it is hydrated once its local bytes reach `size`,
  // else partial, and counts as opened now. Any other status (pinned, being
  // fetched by the interface, holding an edit) is left as it is.
  void record(std::string_view item_id, uint64_t size, uint64_t delivered);
  // As record, but the status is left pending until write_soon() (or
  // flush()): for bytes a program is still waiting for, whose way to it
  // the task that writes the status would hold up (a thread to wake, the
  // main engine's lock, a write to the disk).
  void note(std::string_view item_id, uint64_t size, uint64_t delivered);
  // Hands the write of what is pending to a task of the state's pool,
  // unless one is on its way already.
  void write_soon();

  // Waits for the main engine and writes every pending mark; what a test
  // calls to see the statuses, and the end of a session. Nothing to do
  // without a main engine.
  void flush();

  struct Pending;

 private:
  std::shared_ptr<Pending> pending_;
};

}  // namespace quenzil::app
