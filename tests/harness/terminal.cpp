/*
 * Opens a pseudo-terminal pair, keeps both ends open, and tells by reading the master whether
 * anything was written to the terminal. Each failure is reported before the descriptors are
 * closed, while errno still holds its cause.
 */
#include "terminal.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "failures.h"

namespace harness {

std::optional<Terminal> open_terminal() {
  Terminal terminal;
  terminal.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal.master < 0 && errno == ENOENT) {
    // The VM's bare initramfs mounts no devpts: mount it here.  A /dev/pts
    // already there is no fault, and a failed mount shows as no terminal.
    mkdir("/dev/pts", 0755);
    if (mount("devpts", "/dev/pts", "devpts", 0, "ptmxmode=0666") == 0) {
      terminal.master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  char path[64];
  if (terminal.master < 0 || grantpt(terminal.master) != 0 || unlockpt(terminal.master) != 0 ||
      ptsname_r(terminal.master, path, sizeof path) != 0) {
    fail("no pseudo-terminal: " + system_text(errno));
    close_terminal(terminal);
    return std::nullopt;
  }
  terminal.path = path;
  terminal.held = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The master must not block: received_nothing relies on an empty terminal failing with EAGAIN at
  // once.
  if (terminal.held < 0 || fcntl(terminal.master, F_SETFL, O_NONBLOCK) != 0) {
    fail("cannot hold " + terminal.path + " open: " + system_text(errno));
    close_terminal(terminal);
    return std::nullopt;
  }
  return terminal;
}

bool received_nothing(const Terminal& terminal) {
  char byte = 0;
  // A byte, an end of file or another error all give false. A byte found here is consumed by the
  // read.
  return read(terminal.master, &byte, 1) < 0 && errno == EAGAIN;
}

// Copes with a half-opened terminal, and the reset to -1 makes a second call harmless.
void close_terminal(Terminal& terminal) {
  if (terminal.held >= 0) close(terminal.held);
  if (terminal.master >= 0) close(terminal.master);
  terminal.held = terminal.master = -1;
}

}  // namespace harness
