// What every shim preloaded under a program (LD_PRELOAD) needs: the
// definition it stands in front of, the requests and files it watches for,
// and a line of its log; and the definition of ioctl that each shim, and
// each unit test that answers a program's requests itself, puts in front of
// the C library's.  Header-only, so that each shim stays a shared object of
// its own with nothing linked in beside it.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace shim {

// The next definition of `name` after the shim's, the C library's as a
// rule, as a pointer of the wrapped function's type; null when there is none.
template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The C library's ioctl, which a shim that stands in front of it passes the
// calls it leaves alone on to.
using Ioctl = int (*)(int, unsigned long, void*);
inline Ioctl real_ioctl() {
  static const Ioctl real = next_definition<Ioctl>("ioctl");
  return real;
}

// Whether the request is EVIOCGKEY, for a buffer of any length: a read
// request of type 'E', number 0x18.
inline bool asks_for_keys(unsigned long request) {
  return _IOC_TYPE(request) == 'E' && _IOC_NR(request) == _IOC_NR(EVIOCGKEY(0)) &&
         _IOC_DIR(request) == _IOC_READ;
}

// Whether the file that the environment variable `variable` names exists:
// a case arms a shim by creating it.
inline bool named_file_exists(const char* variable) {
  const char* path = std::getenv(variable);
  return path != nullptr && access(path, F_OK) == 0;
}

// Appends one line, formatted as printf formats it, to the log the
// environment variable `variable` names, in one write so that the line stands
// whole beside any other writer's.  Nothing is logged without the variable;
// a line that cannot be written is lost, as the program under the shim must
// not be disturbed.
[[gnu::format(printf, 2, 3)]] inline void log_line(const char* variable, const char* format,
                                                   ...) {
  const char* path = std::getenv(variable);
  if (path == nullptr) return;
  char line[64];
  std::va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof line) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, static_cast<std::size_t>(length));
  (void)ignored;
  close(fd);
}

}  // namespace shim

// Defines the C library's ioctl, in front of the library's own, as
// `answer(fd, request, argument)`.  ioctl is variadic in C, and every
// request made of the nodes takes one argument (a pointer, or a number
// passed in its place), which the definition takes from its list.  It
// repeats the C library's declaration, which says noexcept.
#define SHIM_DEFINE_IOCTL(answer)                                     \
  extern "C" int ioctl(int fd, unsigned long request, ...) noexcept { \
    std::va_list arguments;                                           \
    va_start(arguments, request);                                     \
    void* argument = va_arg(arguments, void*);                        \
    va_end(arguments);                                                \
    return answer(fd, request, argument);                             \
  }
