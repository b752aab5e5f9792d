// Put under a relay program with LD_PRELOAD, gives it two of the kernel's
// rarer answers on request, so that a case can see how the program takes
// them without waiting for a race to land on them:
// - VELMORA_FAIL_SELECT set: every select fails with ENOMEM, the one
//   failure a valid call can meet (the kernel could not allocate its
//   tables);
// - VELMORA_OPEN_GONE=PATH: opening PATH fails with ENODEV, as opening an
//   event node does when its device is unplugged between the lookup of the
//   node and the open.
// Every other call is passed on unchanged.
#include <fcntl.h>
#include <sys/select.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "preload_shim.h"

namespace {

bool gone(const char* path) {
  const char* named = std::getenv("VELMORA_OPEN_GONE");
  return named != nullptr && std::strcmp(named, path) == 0;
}

// The mode is there only when the flags create a file.
mode_t mode_of(int flags, std::va_list arguments) {
  if ((flags & O_CREAT) == 0 && (flags & O_TMPFILE) != O_TMPFILE) return 0;
  return static_cast<mode_t>(va_arg(arguments, unsigned int));
}

using Open = int (*)(const char*, int, ...);

int open_through(const char* real_name, const char* path, int flags, mode_t mode) {
  if (gone(path)) {
    errno = ENODEV;
    return -1;
  }
  auto real = shim::next_definition<Open>(real_name);
  if (real == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real(path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_through("open", path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  std::va_list arguments;
  va_start(arguments, flags);
  mode_t mode = mode_of(flags, arguments);
  va_end(arguments);
  return open_through("open64", path, flags, mode);
}

extern "C" int select(int count, fd_set* readable, fd_set* writable, fd_set* exceptional,
                      timeval* timeout) {
  if (std::getenv("VELMORA_FAIL_SELECT") != nullptr) {
    errno = ENOMEM;
    return -1;
  }
  static auto real =
      shim::next_definition<int (*)(int, fd_set*, fd_set*, fd_set*, timeval*)>("select");
  return real(count, readable, writable, exceptional, timeout);
}
