// The event loop of a relay program and the SIGTERM handler that ends it.
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "relay.h"

std::atomic<std::int32_t> running{kNotStarted};

namespace {

const char* display_name(const char* path) {
  return std::strcmp(path, "-") == 0 ? "standard input" : path;
}

// Whether a happened before b, by the kernel's time stamps.
bool earlier(const input_event& a, const input_event& b) {
  if (a.input_event_sec != b.input_event_sec) return a.input_event_sec < b.input_event_sec;
  return a.input_event_usec < b.input_event_usec;
}

// The batch whose next record is the earliest, or null once every batch is
// handed over.  Only the batches' next records are compared, so each
// source's own records keep their order whatever their stamps (standard
// input or a file may carry stamps of their own); on equal stamps the
// source listed first goes first.
SourceBatch* next_batch(SourceBatch* batches, int batched) {
  SourceBatch* first = nullptr;
  for (int b = 0; b < batched; ++b) {
    SourceBatch& batch = batches[b];
    if (batch.next == batch.count) continue;
    if (first == nullptr || earlier(batch.records[batch.next], first->records[first->next])) {
      first = &batch;
    }
  }
  return first;
}

}  // namespace

// runs in signal context: one store to a lock-free atomic, nothing else.
void term_handler(int signo) {
  running.store(-signo);
}

LoopEnd event_loop(int count, const int* fds, const char* const* names, HandlerState* state,
                   SourceBatch* batches) {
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
    int waited = select(highest + 1, &ready, nullptr, nullptr, &timeout);
    if (waited == 0) continue;
    if (waited < 0) {
      int err = errno;
      if (err == EINTR) continue;
      // Any other failure would come back at once from every wait: the loop
      // would spin at full speed and never read again.
      report_errno("select", nullptr, err);
      return LoopEnd::wait_failed;
    }

    // Every ready source is read first, in list order, once each.
    int batched = 0;
    for (int i = 0; i < count; ++i) {
      int fd = fds[i];
      if (fd < 0 || fd >= FD_SETSIZE || !FD_ISSET(fd, &ready)) continue;
      FD_CLR(fd, &ready);

      SourceBatch& batch = batches[batched];
      ssize_t got = read(fd, batch.records, sizeof batch.records);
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
      batch.count = static_cast<std::size_t>(got) / sizeof(input_event);
      batch.next = 0;
      batch.fd = fd;
      if (batch.count > 0) ++batched;
    }

    // Then the records go to the handler in the order they happened, as far
    // as the stamps tell: a relay that fell behind, by load or by being
    // stopped, would otherwise hand over a later press of one source before
    // an earlier one of another.
    // What the handler emits meanwhile goes to the device in one write.
    start_gathering();
    while (SourceBatch* batch = next_batch(batches, batched)) {
      handle_event(batch->fd, state, batch->records[batch->next++]);
    }
    write_gathered();
  }
}
