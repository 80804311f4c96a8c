// The result of an engine operation that changed something on the server and
// then saved the state: the server's answer, and beside it the outcome of the
// save. Once the server has made the change the operation has happened, so a
// failed save must not read as a failed operation (the caller would redo or
// undo a change the server already made); the state stays right in memory
// and goes out with the next save. The push, the upload calls and folder
// creation return it.
#pragma once

#include "base/error.h"

namespace quenzil::engine {

template <typename T>
struct Accepted {
  T value;
  base::Status saved;  // the error of the save that followed, if it failed
};

}  // namespace quenzil::engine
