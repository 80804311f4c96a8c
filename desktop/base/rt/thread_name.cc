/*
 * Names the calling thread through pthread, trimming the name to 15 bytes first.
 */
#include "base/rt/thread_name.h"

#include <pthread.h>

#include <string>

namespace quenzil::rt {

void set_current_thread_name(std::string_view name) {
  const std::string shown(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shown.c_str());
}

}  // namespace quenzil::rt
