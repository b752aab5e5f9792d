// Put under quillane with LD_PRELOAD, holds one request of the mouse's node
// until the case lets it go, so that the case can make the kernel queue a
// record at that very moment.  VELMORA_HELD_QUERY names the request:
//   look  the first EVIOCGKEY asked once armed, held before it is asked
//   grab  the first EVIOCGRAB that takes a device once armed, held after
//         the kernel granted it
//   read  the first read of a device node once armed, held before it is
//         done
// It is armed once the file named by VELMORA_HELD_QUERY_ARM exists.  When it
// holds, it writes one line to VELMORA_HELD_QUERY_LOG ("held look" or "held
// grab"), then waits until the file named by VELMORA_HELD_QUERY_GO exists;
// a minute without it lets the request go all the same, so that a broken
// case cannot keep the relay for ever.  Every other call is passed on
// unchanged.
#include <linux/input.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "preload_shim.h"

namespace {

bool armed_for(const char* which) {
  static bool held = false;
  if (held) return false;
  const char* wanted = std::getenv("VELMORA_HELD_QUERY");
  if (wanted == nullptr || std::strcmp(wanted, which) != 0) return false;
  if (!shim::named_file_exists("VELMORA_HELD_QUERY_ARM")) return false;
  held = true;
  return true;
}

// Waits for the case's word, a minute at most.  Runs in the relay's one
// thread, outside any signal handler.
void hold(const char* which) {
  shim::log_line("VELMORA_HELD_QUERY_LOG", "held %s\n", which);
  const char* go = std::getenv("VELMORA_HELD_QUERY_GO");
  int saved = errno;
  for (int waited_ms = 0; go != nullptr && access(go, F_OK) != 0 && waited_ms < 60000;
       ++waited_ms) {
    timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  errno = saved;
}

int answer(int fd, unsigned long request, void* argument) {
  if (shim::asks_for_keys(request) && armed_for("look")) hold("look");
  int result = shim::real_ioctl()(fd, request, argument);
  if (request == EVIOCGRAB && reinterpret_cast<std::uintptr_t>(argument) == 1 && result == 0 &&
      armed_for("grab")) {
    int saved = errno;
    hold("grab");
    errno = saved;
  }
  return result;
}

bool is_a_device(int fd) {
  struct stat node {};
  int saved = errno;
  bool device = fstat(fd, &node) == 0 && S_ISCHR(node.st_mode);
  errno = saved;
  return device;
}

using Read = ssize_t (*)(int, void*, std::size_t);

}  // namespace

SHIM_DEFINE_IOCTL(answer)

// Named by its symbol, so that no inline definition of read in the C
// library's headers stands in its way.
extern "C" ssize_t held_read(int fd, void* buffer, std::size_t size) __asm__("read");
extern "C" ssize_t held_read(int fd, void* buffer, std::size_t size) {
  static const Read real = shim::next_definition<Read>("read");
  if (is_a_device(fd) && armed_for("read")) hold("read");
  return real(fd, buffer, size);
}
