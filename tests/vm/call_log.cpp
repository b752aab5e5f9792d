// Put under a relay program with LD_PRELOAD, logs the two kinds of call by
// which the real handlers show that they were initialised and finalized: the
// grab of the mouse (quillane takes it with 1 in init and gives it back with
// 0 in finalize) and the setting of the real-time timer (vantorel arms it
// with a 50000 us interval in init and puts the old setting back in
// finalize).  Each call is passed on unchanged; the log named by
// VELMORA_CALL_LOG gets one line per call, written whole.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void log_line(const char* call, long argument) {
  const char* path = std::getenv("VELMORA_CALL_LOG");
  if (path == nullptr) return;
  char line[64];
  int length = std::snprintf(line, sizeof line, "%s %ld\n", call, argument);
  if (length <= 0) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, static_cast<std::size_t>(length));
  (void)ignored;
  close(fd);
}

}  // namespace

// The definitions repeat the C library's declarations, which say noexcept.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  std::va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  using Real = int (*)(int, unsigned long, void*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
  if (request == EVIOCGRAB) log_line("grab", reinterpret_cast<long>(argument));
  return real(fd, request, argument);
}

extern "C" int setitimer(int which, const itimerval* setting, itimerval* old) noexcept {
  using Real = int (*)(int, const itimerval*, itimerval*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setitimer"));
  if (which == ITIMER_REAL && setting != nullptr) {
    log_line("timer", setting->it_interval.tv_sec * 1000000 + setting->it_interval.tv_usec);
  }
  return real(which, setting, old);
}
