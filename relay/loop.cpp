// The event loop of a relay program and the SIGTERM handler that ends it.
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "relay.h"
#include "source_state.h"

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

bool holds_records(const SourceBatch& batch) {
  return batch.next < batch.count;
}

// The batch whose last read filled it and whose last record is the
// earliest such, or null.  Its source may hold more records in the kernel,
// stamped no earlier than that last one; records of other sources stamped
// later must wait for them.
const SourceBatch* limiting_batch(const SourceBatch* batches, int count) {
  const SourceBatch* limit = nullptr;
  for (int b = 0; b < count; ++b) {
    const SourceBatch& batch = batches[b];
    if (!batch.filled || !holds_records(batch)) continue;
    if (limit == nullptr ||
        earlier(batch.records[batch.count - 1], limit->records[limit->count - 1])) {
      limit = &batch;
    }
  }
  return limit;
}

// The batch whose next record is the earliest and may go in this pass, or
// null once none may.  Only the batches' next records are compared, so each
// source's own records keep their order whatever their stamps (standard
// input or a file may carry stamps of their own); on equal stamps the
// source listed first goes first.  A record stamped after the limiting
// batch's last waits, unless it is that batch's own (so the limiting batch
// is always handed over whole, and every pass makes progress) or its source
// has left (nothing of it can come any more).
SourceBatch* next_batch(SourceBatch* batches, int count, const SourceBatch* limit) {
  SourceBatch* first = nullptr;
  for (int b = 0; b < count; ++b) {
    SourceBatch& batch = batches[b];
    if (!holds_records(batch)) continue;
    const input_event& ev = batch.records[batch.next];
    if (limit != nullptr && &batch != limit && !batch.leaving &&
        earlier(limit->records[limit->count - 1], ev)) {
      continue;
    }
    if (first == nullptr || earlier(ev, first->records[first->next])) first = &batch;
  }
  return first;
}

// Moves the records a batch still holds to its front, so that a read can
// append behind them.
void keep_held(SourceBatch& batch) {
  if (batch.next == 0) return;
  std::size_t held = batch.count - batch.next;
  if (held > 0) std::memmove(batch.records, batch.records + batch.next, held * sizeof(input_event));
  batch.count = held;
  batch.next = 0;
}

// Hands over, in the order of next_batch, every record that may go before
// `limit`'s source is read again (everything, for a null limit); what the
// handler emits meanwhile goes to the device in one write.
void hand_over_batches(SourceBatch* batches, int count, const SourceBatch* limit,
                       SourceState* sources, HandlerState* state) {
  while (SourceBatch* batch = next_batch(batches, count, limit)) {
    hand_over(sources[batch - batches], state, batch->records[batch->next++]);
  }
}

}  // namespace

// runs in signal context: one store to a lock-free atomic, nothing else.
void term_handler(int signo) {
  running.store(-signo);
}

LoopEnd event_loop(int count, const int* fds, const char* const* names, HandlerState* state,
                   SourceBatch* batches, SourceState* sources) {
  // The sources still watched.  A descriptor named twice is in the set once
  // and is read once per pass, into the batch of its first place in the
  // list, with that place's view; a source that ended or failed leaves the
  // set, so a dead device can never make the wait return at once forever.
  fd_set watched;
  FD_ZERO(&watched);
  int watching = 0;
  int highest = 0;
  for (int i = 0; i < count; ++i) {
    int fd = fds[i];
    batches[i] = SourceBatch{};
    batches[i].fd = -1;
    if (fd < 0 || fd >= FD_SETSIZE || FD_ISSET(fd, &watched)) continue;
    batches[i].fd = fd;
    if (fd > highest) highest = fd;
    FD_SET(fd, &watched);
    ++watching;
  }

  bool primary_gone = false;
  LoopEnd primary_end = LoopEnd::sources_ended;
  for (;;) {
    if (running.load() <= 0) {
      // Every whole record that was read is handed over, also those held
      // back when the stop came.
      start_gathering();
      hand_over_batches(batches, count, nullptr, sources, state);
      write_gathered();
      return LoopEnd::stopped;
    }
    if (primary_gone || watching == 0) return primary_end;

    // While records are held back, the wait only looks at what is ready, so
    // that they go in the next pass even if nothing else comes.
    bool held = false;
    for (int i = 0; i < count; ++i) held = held || holds_records(batches[i]);
    timeval timeout{held ? 0 : 1, 0};
    fd_set ready = watched;
    int waited = select(highest + 1, &ready, nullptr, nullptr, &timeout);
    if (waited < 0) {
      int err = errno;
      if (err == EINTR) continue;
      // Any other failure would come back at once from every wait: the loop
      // would spin at full speed and never read again.
      report_errno("select", nullptr, err);
      return LoopEnd::wait_failed;
    }
    if (waited == 0) {
      if (!held) continue;
      FD_ZERO(&ready);
    }

    // Every ready source is read first, in list order, once each, behind
    // what its batch still holds.  A source that leaves is marked, and its
    // view is released once its records are handed over.
    for (int i = 0; i < count; ++i) {
      SourceBatch& batch = batches[i];
      int fd = batch.fd;
      if (fd < 0) continue;
      if (!FD_ISSET(fd, &ready)) {
        // Nothing is queued: what the batch holds is all there is.
        batch.filled = false;
        continue;
      }
      keep_held(batch);
      std::size_t room = kBatchRecords - batch.count;
      if (room == 0) continue;  // still full from the last read
      ssize_t got = read(fd, batch.records + batch.count, room * sizeof(input_event));
      if (got < 0) {
        int err = errno;
        if (err == EINTR || err == EAGAIN) {
          batch.filled = false;
          continue;
        }
        report_errno("read", display_name(names[i]), err);
        // Only the first source's failure decides how the run ends; a later
        // source that fails is reported and left out.  The kernel answers
        // ENODEV to every reader of an unplugged device.
        if (i == 0) primary_end = err == ENODEV ? LoopEnd::primary_unplugged : LoopEnd::source_lost;
      }
      if (got <= 0) {
        FD_CLR(fd, &watched);
        --watching;
        if (i == 0) primary_gone = true;
        batch.filled = false;
        batch.leaving = true;
        continue;
      }
      // Bytes of an incomplete trailing record are dropped.
      std::size_t whole = static_cast<std::size_t>(got) / sizeof(input_event);
      batch.count += whole;
      batch.filled = whole == room;
    }

    // Then the records go to the handler in the order they happened, as far
    // as the stamps tell: a relay that fell behind, by load or by being
    // stopped, would otherwise hand over a later press of one source before
    // an earlier one of another.  When the run ends with this pass nothing
    // waits.  What the handler emits meanwhile goes to the device in one
    // write.
    const SourceBatch* limit =
        primary_gone || watching == 0 ? nullptr : limiting_batch(batches, count);
    start_gathering();
    hand_over_batches(batches, count, limit, sources, state);
    // A source that left is released after its last records, before it is
    // dropped, so that nothing stays held on the device because of it.
    for (int i = 0; i < count; ++i) {
      SourceBatch& batch = batches[i];
      if (!batch.leaving) continue;
      source_left(sources[i], state);
      batch.leaving = false;
      batch.fd = -1;
    }
    write_gathered();
  }
}
