// The event loop of a relay program and the SIGTERM handler that ends it.
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "relay.h"

std::atomic<std::int32_t> running{kNotStarted};

namespace {

constexpr int kBatchRecords = 64;

const char* display_name(const char* path) {
  return std::strcmp(path, "-") == 0 ? "standard input" : path;
}

}  // namespace

// runs in signal context: one store to a lock-free atomic, nothing else.
void term_handler(int signo) {
  running.store(-signo);
}

LoopEnd event_loop(int count, const int* fds, const char* const* names, HandlerState* state) {
  // The sources still watched.  A descriptor named twice is in the set once
  // and is read once per pass; a source that ended or failed leaves the set,
  // so a dead device can never make the wait return at once forever.
  fd_set watched;
  FD_ZERO(&watched);
  int watching = 0;
  int highest = 0;
  for (int i = 0; i < count; ++i) {
    int fd = fds[i];
    if (fd < 0 || fd >= FD_SETSIZE || FD_ISSET(fd, &watched)) continue;
    if (fd > highest) highest = fd;
    FD_SET(fd, &watched);
    ++watching;
  }

  input_event records[kBatchRecords];
  bool failed = false;
  bool primary_gone = false;
  bool unplugged = false;  // the primary failed with ENODEV
  for (;;) {
    if (running.load() <= 0) return LoopEnd::stopped;
    if (primary_gone || watching == 0) {
      if (unplugged) return LoopEnd::primary_unplugged;
      return failed ? LoopEnd::source_lost : LoopEnd::sources_ended;
    }

    timeval timeout{1, 0};
    fd_set ready = watched;
    if (select(highest + 1, &ready, nullptr, nullptr, &timeout) <= 0) continue;

    for (int i = 0; i < count; ++i) {
      int fd = fds[i];
      if (fd < 0 || fd >= FD_SETSIZE || !FD_ISSET(fd, &ready)) continue;
      FD_CLR(fd, &ready);

      ssize_t got = read(fd, records, sizeof records);
      if (got < 0) {
        int err = errno;
        if (err == EINTR || err == EAGAIN) continue;
        report_errno("read", display_name(names[i]), err);
        failed = true;
        // The kernel answers ENODEV to every reader of an unplugged device.
        if (err == ENODEV && fd == fds[0]) unplugged = true;
      }
      if (got <= 0) {
        FD_CLR(fd, &watched);
        --watching;
        if (fd == fds[0]) primary_gone = true;
        continue;
      }

      // Bytes of an incomplete trailing record are dropped.
      auto whole = static_cast<std::size_t>(got) / sizeof(input_event);
      for (std::size_t r = 0; r < whole; ++r) handle_event(fd, state, records[r]);
    }
  }
}
