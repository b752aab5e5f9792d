// Put under a relay program with LD_PRELOAD, logs the two kinds of call by
// which the real handlers show that they were initialised and finalized: the
// grab of the mouse (quillane takes it with 1 in init and gives it back with
// 0 in finalize) and the setting of the real-time timer (vantorel arms it
// with a 50000 us interval in init and puts the old setting back in
// finalize).  Each call is passed on unchanged; the log named by
// VELMORA_CALL_LOG gets one line per call, written whole.
#include <linux/input.h>
#include <sys/time.h>

#include "preload_shim.h"

namespace {

int answer(int fd, unsigned long request, void* argument) {
  if (request == EVIOCGRAB) {
    shim::log_line("VELMORA_CALL_LOG", "grab %ld\n", reinterpret_cast<long>(argument));
  }
  return shim::real_ioctl()(fd, request, argument);
}

}  // namespace

SHIM_DEFINE_IOCTL(answer)

// The definition repeats the C library's declaration, which says noexcept.
extern "C" int setitimer(int which, const itimerval* setting, itimerval* old) noexcept {
  static auto real =
      shim::next_definition<int (*)(int, const itimerval*, itimerval*)>("setitimer");
  if (which == ITIMER_REAL && setting != nullptr) {
    shim::log_line("VELMORA_CALL_LOG", "timer %ld\n",
                   setting->it_interval.tv_sec * 1000000 + setting->it_interval.tv_usec);
  }
  return real(which, setting, old);
}
