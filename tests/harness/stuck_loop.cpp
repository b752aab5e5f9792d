/*
 * Wraps the real select call and ends the run when a long wait times out.
 */
#include "stuck_loop.h"

#include <signal.h>
#include <sys/select.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "relay.h"

namespace harness {

bool loop_stuck = false;

}  // namespace harness

// Linked in place of the C library's select.
extern "C" int select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds,
                      timeval* timeout) {
  // Read before the call, because Linux overwrites the timeout with the time left, which is zero
  // after a full wait.
  bool whole_second = timeout != nullptr && timeout->tv_sec >= 1;
  int ready = static_cast<int>(syscall(SYS_select, nfds, readfds, writefds, exceptfds, timeout));
  if (ready == 0 && whole_second) {
    harness::loop_stuck = true;
    running = -SIGTERM;
  }
  return ready;
}
