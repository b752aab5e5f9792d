// The event loop of a relay program and the SIGTERM handler that ends it.
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "relay.h"
#include "source_state.h"

std::atomic<std::int32_t> running{kNotStarted};

namespace {

// The sources still watched, and how the run ends once the first has gone.
struct Watch {
  fd_set watched;
  int watching;
  int highest;
  bool primary_gone;
  LoopEnd primary_end;
};

// What one pass of the loop works on.
struct Pass {
  int count;
  const char* const* names;
  SourceBatch* batches;
  SourceState* sources;
  HandlerState* state;
  Watch* watch;
  fd_set ready;  // what the wait found ready
  bool last;     // the run ends with this pass: nothing waits
};

// The hold-back's limit for what is left of a pass.
struct HoldBack {
  const SourceBatch* limit;  // null: nothing is held back
  timeval until;             // the stamp of the limiting batch's last record
};

const char* display_name(const char* path) {
  return std::strcmp(path, "-") == 0 ? "standard input" : path;
}

timeval stamp_of(const input_event& ev) {
  return {ev.input_event_sec, ev.input_event_usec};
}

bool earlier(const timeval& a, const timeval& b) {
  if (a.tv_sec != b.tv_sec) return a.tv_sec < b.tv_sec;
  return a.tv_usec < b.tv_usec;
}

bool holds_records(const SourceBatch& batch) {
  return batch.next < batch.count;
}

bool holds_anything(const SourceBatch& batch, const SourceState& source) {
  return holds_records(batch) || source.sync == Sync::in_progress;
}

// Where the batch's next hand-over stands in the merge, if it may go in this
// pass: a resync at the time of its query, else the next record.
bool next_stamp(const Pass& pass, int b, timeval* stamp) {
  const SourceBatch& batch = pass.batches[b];
  const SourceState& source = pass.sources[b];
  if (source.sync == Sync::in_progress) {
    if (!batch.resync_due && !pass.last) return false;
    *stamp = source.asked_at;
    return true;
  }
  if (!holds_records(batch)) return false;
  *stamp = stamp_of(batch.records[batch.next]);
  return true;
}

// The hold-back.  A source that was ready in this pass and whose batch is
// full may hold more records in the kernel, stamped no earlier than its
// last; what the others delivered stamped later must wait for them, or a
// relay that fell behind (by load, or by being stopped) would hand over a
// later press of one source before an earlier one of another.  The full
// batch whose last record is earliest is the limit.  Nothing waits in the
// run's last pass.
HoldBack hold_back(const Pass& pass) {
  HoldBack hold{nullptr, {}};
  if (pass.last) return hold;
  for (int b = 0; b < pass.count; ++b) {
    const SourceBatch& batch = pass.batches[b];
    if (batch.fd < 0 || batch.leaving || batch.count < kBatchRecords ||
        !FD_ISSET(batch.fd, &pass.ready)) {
      continue;
    }
    timeval last = stamp_of(batch.records[batch.count - 1]);
    if (hold.limit == nullptr || earlier(last, hold.until)) hold = {&batch, last};
  }
  return hold;
}

// The limiting batch itself always goes whole, so every pass makes
// progress; so does a source that left (nothing of it can come any more),
// and a batch the hold-back has kept waiting for its bound.
bool held_back(const HoldBack& hold, const SourceBatch& batch, const timeval& stamp) {
  return hold.limit != nullptr && &batch != hold.limit && !batch.leaving &&
         batch.held_passes < kHoldBackPasses && earlier(hold.until, stamp);
}

// The batch whose next hand-over is the earliest that may go, or -1.  Only
// the batches' next records are compared, so each source's own records
// keep their order whatever their stamps (standard input or a file may
// carry stamps of their own); on equal stamps the source listed first goes
// first.
int next_batch(const Pass& pass, const HoldBack& hold) {
  int first = -1;
  timeval first_stamp{};
  for (int b = 0; b < pass.count; ++b) {
    timeval stamp{};
    if (!next_stamp(pass, b, &stamp) || held_back(hold, pass.batches[b], stamp)) continue;
    if (first < 0 || earlier(stamp, first_stamp)) {
      first = b;
      first_stamp = stamp;
    }
  }
  return first;
}

// A source leaves the watched set.  Only the first source's end decides how
// the run ends; a later source that ends or fails is left out.
void source_gone(Pass& pass, int b, LoopEnd end) {
  SourceBatch& batch = pass.batches[b];
  if (batch.leaving) return;
  FD_CLR(batch.fd, &pass.watch->watched);
  --pass.watch->watching;
  batch.leaving = true;
  if (b == 0) {
    pass.watch->primary_gone = true;
    pass.watch->primary_end = end;
  }
}

// A source that left is released once its last records are handed over,
// so that nothing stays held on the device because of it, and before any
// other source's next record, so that its last frame is closed first.
void release_if_left(Pass& pass, int b) {
  SourceBatch& batch = pass.batches[b];
  if (!batch.leaving || holds_anything(batch, pass.sources[b])) return;
  source_left(pass.sources[b], pass.state);
  batch.leaving = false;
  batch.fd = -1;
}

// What the batch holds behind the record that called for the sync, and
// what the source's queue holds, is all in what its node answers: both go.
// The resync takes its turn from the next pass on, once every source has
// been read again, so that whatever the others delivered stamped before the
// query goes first.
void begin_sync(Pass& pass, int b, bool at_drop) {
  SourceBatch& batch = pass.batches[b];
  batch.count = 0;
  batch.next = 0;
  batch.partial = 0;
  batch.resync_due = false;
  int err = start_sync(pass.sources[b]);
  if (err == 0) return;
  // The kernel answers ENODEV to every request on an unplugged device.  A
  // failure that is tried again at each SYN_REPORT is reported once.
  if (err == ENODEV || at_drop) report_errno("ioctl", display_name(pass.names[b]), err);
  if (err == ENODEV) source_gone(pass, b, LoopEnd::primary_unplugged);
}

// Hands over the batch's next: its resync, or its next record with what
// that record calls for.  Returns whether a sync began, which drained the
// source and so changes the hold-back.
bool hand_over_next(Pass& pass, int b) {
  SourceBatch& batch = pass.batches[b];
  SourceState& source = pass.sources[b];
  if (source.sync == Sync::in_progress) {
    finish_sync(source, pass.state, handle_event);
    return false;
  }
  const input_event& ev = batch.records[batch.next++];
  bool at_drop = ev.type == EV_SYN && ev.code == SYN_DROPPED;
  if (!pass_record(source, pass.state, ev, handle_event)) return false;
  // A source that left is not asked: its leave lets go of what it held.
  if (batch.leaving) return false;
  begin_sync(pass, b, at_drop);
  return true;
}

// Hands over, in the order of the merge, everything the hold-back lets go
// in this pass.
void hand_over_pass(Pass& pass) {
  for (int b = 0; b < pass.count; ++b) {
    if (pass.sources[b].sync == Sync::in_progress) pass.batches[b].resync_due = true;
    release_if_left(pass, b);
  }
  HoldBack hold = hold_back(pass);
  for (int b = next_batch(pass, hold); b >= 0; b = next_batch(pass, hold)) {
    if (hand_over_next(pass, b)) hold = hold_back(pass);
    release_if_left(pass, b);
  }
  // What is left at the end of the pass is what the hold-back kept.
  for (int b = 0; b < pass.count; ++b) {
    SourceBatch& batch = pass.batches[b];
    batch.held_passes = holds_anything(batch, pass.sources[b]) ? batch.held_passes + 1 : 0;
  }
}

// Moves what a batch still holds, a cut record's bytes too, to its front,
// so that a read can append behind it.
void keep_held(SourceBatch& batch) {
  if (batch.next == 0) return;
  std::size_t bytes = (batch.count - batch.next) * sizeof(input_event) + batch.partial;
  if (bytes > 0) std::memmove(batch.records, batch.records + batch.next, bytes);
  batch.count -= batch.next;
  batch.next = 0;
}

// Reads every ready source once, in list order, behind what its batch still
// holds.  A pipe keeps no write boundaries, so a record a read cuts is kept
// and completed by the next read; an event node only ever delivers whole
// records.
void read_ready_sources(Pass& pass) {
  for (int b = 0; b < pass.count; ++b) {
    SourceBatch& batch = pass.batches[b];
    if (batch.fd < 0 || !FD_ISSET(batch.fd, &pass.ready)) continue;
    keep_held(batch);
    std::size_t room = (kBatchRecords - batch.count) * sizeof(input_event) - batch.partial;
    if (room == 0) continue;  // still full
    auto* end = reinterpret_cast<unsigned char*>(batch.records + batch.count) + batch.partial;
    ssize_t got = read(batch.fd, end, room);
    if (got < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN) continue;
      report_errno("read", display_name(pass.names[b]), err);
      source_gone(pass, b, err == ENODEV ? LoopEnd::primary_unplugged : LoopEnd::source_lost);
      continue;
    }
    if (got == 0) {
      source_gone(pass, b, LoopEnd::sources_ended);
      continue;
    }
    std::size_t bytes = batch.partial + static_cast<std::size_t>(got);
    batch.count += bytes / sizeof(input_event);
    batch.partial = bytes % sizeof(input_event);
  }
}

enum class Waited { ready, nothing, failed };

// Waits for a source to become ready, for at most a second, so that the run
// flag is looked at again.  While anything waits to be handed over, the
// wait only looks at what is ready, so that it goes in this pass even if
// nothing else comes.
Waited wait_for_input(Pass& pass) {
  bool held = false;
  for (int b = 0; b < pass.count; ++b) {
    held = held || holds_anything(pass.batches[b], pass.sources[b]);
  }
  timeval timeout{held ? 0 : 1, 0};
  pass.ready = pass.watch->watched;
  int waited = select(pass.watch->highest + 1, &pass.ready, nullptr, nullptr, &timeout);
  if (waited < 0) {
    int err = errno;
    if (err == EINTR) return Waited::nothing;
    // Any other failure would come back at once from every wait: the loop
    // would spin at full speed and never read again.
    report_errno("select", nullptr, err);
    return Waited::failed;
  }
  if (waited > 0) return Waited::ready;
  FD_ZERO(&pass.ready);
  return held ? Waited::ready : Waited::nothing;
}

// A descriptor named twice is watched once and read once per pass, into the
// batch of its first place in the list, with that place's view; a source
// that ended or failed leaves the set, so a dead device can never make the
// wait return at once forever.
Watch start_watching(int count, const int* fds, SourceBatch* batches) {
  Watch watch{};
  FD_ZERO(&watch.watched);
  watch.primary_end = LoopEnd::sources_ended;
  for (int i = 0; i < count; ++i) {
    int fd = fds[i];
    batches[i] = SourceBatch{};
    batches[i].fd = -1;
    if (fd < 0 || fd >= FD_SETSIZE || FD_ISSET(fd, &watch.watched)) continue;
    batches[i].fd = fd;
    if (fd > watch.highest) watch.highest = fd;
    FD_SET(fd, &watch.watched);
    ++watch.watching;
  }
  return watch;
}

// What the handler emits while a pass is handed over goes to the device
// with one write.
void hand_over_and_write(Pass& pass) {
  start_gathering();
  hand_over_pass(pass);
  write_gathered();
}

}  // namespace

// runs in signal context: one store to a lock-free atomic, nothing else.
void term_handler(int signo) {
  running.store(-signo);
}

LoopEnd event_loop(int count, const int* fds, const char* const* names, HandlerState* state,
                   SourceBatch* batches, SourceState* sources) {
  Watch watch = start_watching(count, fds, batches);
  Pass pass{count, names, batches, sources, state, &watch, {}, false};
  for (;;) {
    bool stopped = running.load() <= 0;
    if (stopped || watch.primary_gone || watch.watching == 0) {
      // Every whole record that was read is handed over before the run
      // ends, also what was held back.
      FD_ZERO(&pass.ready);
      pass.last = true;
      hand_over_and_write(pass);
      return stopped ? LoopEnd::stopped : watch.primary_end;
    }
    switch (wait_for_input(pass)) {
      case Waited::failed:
        return LoopEnd::wait_failed;
      case Waited::nothing:
        continue;
      case Waited::ready:
        break;
    }
    read_ready_sources(pass);
    pass.last = watch.primary_gone || watch.watching == 0;
    hand_over_and_write(pass);
  }
}
