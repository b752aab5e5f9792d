// Put under a relay program with LD_PRELOAD, makes one question for a
// device's key state (EVIOCGKEY) fail, as evdev can fail it while the device
// is fine: it takes the device's mutex interruptibly, so a signal gives
// EINTR, which SA_RESTART does not restart.  The failure is armed by a file:
// the first EVIOCGKEY asked once the file named by VELMORA_QUERY_FAULT_ARM
// exists fails with the errno VELMORA_QUERY_FAULT_ERRNO gives (a number),
// and is not passed on; every other call is passed on unchanged.  So a case
// lets the relay start and take its sources as usual, creates the file, and
// the next question, the one after a drop, is the one that fails.  The
// failure is logged to VELMORA_QUERY_FAULT_LOG, one line written whole, so
// the case can tell that it happened.
#include <cerrno>
#include <cstdlib>

#include "preload_shim.h"

namespace {

// Whether this call is the one to fail: the first EVIOCGKEY once armed.
bool fails_now(unsigned long request) {
  static bool failed = false;
  if (failed || !shim::asks_for_keys(request)) return false;
  if (!shim::named_file_exists("VELMORA_QUERY_FAULT_ARM")) return false;
  failed = true;
  return true;
}

int answer(int fd, unsigned long request, void* argument) {
  if (fails_now(request)) {
    const char* given = std::getenv("VELMORA_QUERY_FAULT_ERRNO");
    int err = given != nullptr ? std::atoi(given) : EINTR;
    if (err <= 0) err = EINTR;
    shim::log_line("VELMORA_QUERY_FAULT_LOG", "EVIOCGKEY %d failed %d\n", fd, err);
    errno = err;
    return -1;
  }
  return shim::real_ioctl()(fd, request, argument);
}

}  // namespace

SHIM_DEFINE_IOCTL(answer)
