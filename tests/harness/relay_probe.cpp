// A handler for testing the framework itself: it records every contract call
// it receives, one line per call, and relays each record unchanged (wheel
// records through report_scroll), so the framework's lifecycle, loop and
// virtual device can be checked from outside the process.
//
// Set through the environment, since the command line belongs to the framework:
//   RELAY_PROBE_LOG              file the call lines are appended to
//   RELAY_PROBE_GATE             a FIFO: every handle_event, once its line
//                                is logged, holds until it has read one byte
//                                from it, so a test lets records through one
//                                at a time
//   RELAY_PROBE_RAISE_IN_SETUP   raise SIGTERM inside set_event_bits, and
//                                log whether it waits or was handled there
//   RELAY_PROBE_AWAIT_SIGTERM_IN "init" or "event": that call (the first
//                                handle_event) holds, once its line is
//                                logged, until SIGTERM has come, so a test
//                                signals it there and nowhere else
//   RELAY_PROBE_REFUSE           init_event_handler refuses the sources:
//                                it says so on standard error and returns
//                                nullptr
#include <fcntl.h>
#include <linux/uinput.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "handler.h"

struct HandlerState {
  int initialised;
  int events;  // handle_event calls so far
};

namespace {

HandlerState state;

int log_fd() {
  static int fd = [] {
    const char* path = std::getenv("RELAY_PROBE_LOG");
    if (path == nullptr) return -1;
    int opened = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (opened < 0) return -1;
    // Moved out of the way: the framework's own descriptor numbers are part
    // of what the tests check.
    int moved = fcntl(opened, F_DUPFD_CLOEXEC, 100);
    close(opened);
    return moved;
  }();
  return fd;
}

// One write per line, so lines stay whole even if a test reads mid-run.
void log_line(const char* line, int length) {
  if (length <= 0 || log_fd() < 0) return;
  ssize_t ignored = write(log_fd(), line, static_cast<std::size_t>(length));
  (void)ignored;
}

// Holds until SIGTERM has come, if the environment names this call.  The
// signal is blocked before the call's line is logged, so one sent after the
// line was seen waits as pending, and sigsuspend lets it in atomically; it
// returns once a handled signal has come, and the framework handles no
// other.
void await_sigterm_in(const char* call, const char* line, int length) {
  const char* where = std::getenv("RELAY_PROBE_AWAIT_SIGTERM_IN");
  if (where == nullptr || std::strcmp(where, call) != 0) {
    log_line(line, length);
    return;
  }
  sigset_t term, before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_BLOCK, &term, &before);
  log_line(line, length);
  sigset_t waiting = before;
  sigdelset(&waiting, SIGTERM);
  sigsuspend(&waiting);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Holds until the gate named in the environment lets one record through.
// Opened at the first record, so that it is none of the descriptors the
// framework's set-up is checked by, and moved out of their way as the log
// is.  A gate that cannot be opened or read holds nothing: the test then
// sees records come through that it did not let go.
void pass_gate() {
  static int fd = [] {
    const char* path = std::getenv("RELAY_PROBE_GATE");
    if (path == nullptr) return -1;
    int opened = open(path, O_RDONLY | O_CLOEXEC);
    if (opened < 0) return -1;
    int moved = fcntl(opened, F_DUPFD_CLOEXEC, 100);
    close(opened);
    return moved;
  }();
  if (fd < 0) return;
  char byte = 0;
  while (read(fd, &byte, 1) < 0 && errno == EINTR) {
  }
}

// A line of the call and its sources: "NAME COUNT FD...".
int call_line(char* line, std::size_t size, const char* call, int count, const int* fds) {
  int used = std::snprintf(line, size, "%s %d", call, count);
  for (int i = 0; i < count && used < static_cast<int>(size) - 16; ++i) {
    used += std::snprintf(line + used, size - static_cast<std::size_t>(used), " %d", fds[i]);
  }
  line[used++] = '\n';
  return used;
}

}  // namespace

extern const char name[] = "relayprobe";
extern const char description[] = "Record every handler call for the framework's tests.\n";
extern const char version_information[] = "relayprobe, the framework's test handler\n";

void set_event_bits(int uinput_fd, int count, const int* fds) {
  ioctl(uinput_fd, UI_SET_EVBIT, EV_KEY);
  ioctl(uinput_fd, UI_SET_KEYBIT, KEY_A);
  ioctl(uinput_fd, UI_SET_KEYBIT, BTN_LEFT);
  ioctl(uinput_fd, UI_SET_EVBIT, EV_REL);
  ioctl(uinput_fd, UI_SET_RELBIT, REL_X);
  ioctl(uinput_fd, UI_SET_RELBIT, REL_Y);
  ioctl(uinput_fd, UI_SET_RELBIT, REL_WHEEL);
  char line[4096];
  log_line(line, call_line(line, sizeof line, "set_event_bits", count, fds));
  if (std::getenv("RELAY_PROBE_RAISE_IN_SETUP") != nullptr) {
    raise(SIGTERM);
    // A handled signal is delivered before raise returns, unless it is
    // blocked: then it waits until set-up is over.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    log_line(line, std::snprintf(line, sizeof line, "SIGTERM raised in set-up %s\n",
                                 sigismember(&pending, SIGTERM) == 1 ? "waits" : "was handled"));
  }
}

HandlerState* init_event_handler(int count, const int* fds) {
  char line[4096];
  int used = call_line(line, sizeof line, "init", count, fds);
  await_sigterm_in("init", line, used);
  if (std::getenv("RELAY_PROBE_REFUSE") != nullptr) {
    constexpr char kRefused[] = "relayprobe: the sources are refused\n";
    ssize_t ignored = write(STDERR_FILENO, kRefused, sizeof kRefused - 1);
    (void)ignored;
    return nullptr;
  }
  state.initialised = 1;
  return &state;
}

void handle_event(int fd, HandlerState* s, input_event ev) {
  // Bytes still queued on the source show where the loop's reads ended.
  int queued = -1;
  if (ioctl(fd, FIONREAD, &queued) < 0) queued = -1;
  char line[128];
  int length = std::snprintf(line, sizeof line, "event %d %u %u %d queued %d state %s\n", fd,
                             ev.type, ev.code, ev.value, queued, s == &state ? "ok" : "wrong");
  if (state.events++ == 0) {
    await_sigterm_in("event", line, length);
  } else {
    log_line(line, length);
  }
  pass_gate();
  if (ev.type == EV_REL && ev.code == REL_WHEEL) {
    report_scroll(ev.value);
  } else {
    send_event(ev.type, ev.code, ev.value);
  }
}

void finalize_event_hander(HandlerState* s) {
  char line[64];
  log_line(line,
           std::snprintf(line, sizeof line, "finalize state %s\n", s == &state ? "ok" : "wrong"));
}
