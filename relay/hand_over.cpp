// One pass's hand-over: the merge of the batches by stamp, the hold-back
// across passes, the repairs after drops and the leaves.
#include "hand_over.h"

#include <time.h>

#include <cerrno>
#include <cstring>

namespace {

// The hold-back's limit for what is left of a pass.
struct HoldBack {
  const SourceBatch* limit;  // null: nothing is held back
  timeval until;             // the stamp of the limiting batch's last record
};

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

// Where the place's next hand-over stands in the merge, if it may go in
// this pass: a repair at the time of its query, before any record the
// source sent after it; else the batch's next record.
bool next_stamp(const Pass& pass, int b, timeval* stamp) {
  const SourceBatch& batch = pass.batches[b];
  const SourceState& view = pass.views[b];
  if (repair_waits(view)) return repair_may_go(view, pass.last, stamp);
  if (!holds_records(batch)) return false;
  *stamp = stamp_of(batch.records[batch.next]);
  return true;
}

// The full batch of a source that was ready and whose last record is the
// earliest of such batches is the limit; nothing is held back in the run's
// last pass.
HoldBack hold_back(const Pass& pass) {
  HoldBack hold{nullptr, {}};
  if (pass.last) return hold;
  for (int b = 0; b < pass.count; ++b) {
    const SourceBatch& batch = pass.batches[b];
    if (batch.life != Life::open || batch.count < kBatchRecords ||
        !FD_ISSET(batch.fd, &pass.ready)) {
      continue;
    }
    timeval last = stamp_of(batch.records[batch.count - 1]);
    if (hold.limit == nullptr || earlier(last, hold.until)) hold = {&batch, last};
  }
  return hold;
}

// What is stamped after the limit waits, but for the limiting batch itself,
// so that every pass makes progress; a source that left, of which nothing
// more can come; and a batch that waited for the bound.
bool held_back(const HoldBack& hold, const SourceBatch& batch, const timeval& stamp) {
  return hold.limit != nullptr && &batch != hold.limit && batch.life == Life::open &&
         batch.held_passes < kHoldBackPasses && earlier(hold.until, stamp);
}

// What an event node sent after the moment up to which every event node
// has been read waits for the next pass, in which the others are read
// again; it goes then, so nothing waits for long.
bool not_seen_by_all(const Pass& pass, int b, const timeval& stamp) {
  return pass.seen_known && !pass.last && stamped_when_queued(pass.views[b]) &&
         earlier(pass.seen, stamp);
}

// The place whose next hand-over is the earliest that may go, or -1.  Only
// the places' next hand-overs are compared, so each source's own records
// keep their order whatever their stamps; on equal stamps the place listed
// first goes first.
int next_place(const Pass& pass, const HoldBack& hold) {
  int first = -1;
  timeval first_stamp{};
  for (int b = 0; b < pass.count; ++b) {
    timeval stamp{};
    if (!next_stamp(pass, b, &stamp) || held_back(hold, pass.batches[b], stamp) ||
        not_seen_by_all(pass, b, stamp)) {
      continue;
    }
    if (first < 0 || earlier(stamp, first_stamp)) {
      first = b;
      first_stamp = stamp;
    }
  }
  return first;
}

// A source that left and holds nothing more is let go of before anything
// else is handed over, so that its last frame is closed first.
void release_if_left(Pass& pass, int b) {
  SourceBatch& batch = pass.batches[b];
  SourceState& view = pass.views[b];
  if (batch.life != Life::leaving || holds_records(batch) || repair_waits(view)) return;
  source_left(view, pass.state, pass.hand_on);
  batch.life = Life::gone;
}

// What the batch holds behind the record that called for the query, and
// what the source's queue holds, are in what its node answers: both go.
void begin_sync(Pass& pass, int b, bool at_drop) {
  SourceBatch& batch = pass.batches[b];
  batch.count = 0;
  batch.next = 0;
  batch.partial = 0;
  int err = start_sync(pass.views[b]);
  if (err == 0) return;
  // The kernel answers ENODEV to every request on an unplugged device.  A
  // failure that is tried again at each SYN_REPORT is reported once.
  if (err == ENODEV || at_drop) report_errno("ioctl", display_name(pass.names[b]), err);
  if (err == ENODEV) source_leaves(batch, LoopEnd::primary_unplugged);
}

// Hands over the place's next: its repair, or its next record and the
// query that record calls for.  Returns whether a query emptied the batch,
// which changes the hold-back.
bool hand_over_next(Pass& pass, int b) {
  SourceBatch& batch = pass.batches[b];
  SourceState& view = pass.views[b];
  if (repair_waits(view)) {
    finish_sync(view, pass.state, pass.hand_on);
    return false;
  }
  const input_event& ev = batch.records[batch.next++];
  bool at_drop = ev.type == EV_SYN && ev.code == SYN_DROPPED;
  if (!pass_record(view, pass.state, ev, pass.hand_on)) return false;
  // A source that left is not asked: its leave lets go of what it held.
  if (batch.life != Life::open) return false;
  begin_sync(pass, b, at_drop);
  return true;
}

}  // namespace

bool stamped_when_queued(const SourceState& view) {
  return view.readable_state && view.clock == CLOCK_MONOTONIC;
}

int start_batches(int count, const int* fds, SourceBatch* batches) {
  int highest = 0;
  for (int i = 0; i < count; ++i) {
    SourceBatch& batch = batches[i];
    batch = SourceBatch{};
    batch.fd = fds[i];
    batch.end = LoopEnd::sources_ended;
    batch.life = Life::gone;
    if (batch.fd < 0 || batch.fd >= FD_SETSIZE) continue;
    bool earlier_place = false;
    for (int j = 0; j < i; ++j) earlier_place = earlier_place || fds[j] == batch.fd;
    if (earlier_place) continue;
    batch.life = Life::open;
    if (batch.fd > highest) highest = batch.fd;
  }
  return highest;
}

void source_leaves(SourceBatch& batch, LoopEnd end) {
  if (batch.life != Life::open) return;
  batch.life = Life::leaving;
  batch.end = end;
}

void make_room(SourceBatch& batch) {
  if (batch.next == 0) return;
  std::size_t bytes = (batch.count - batch.next) * sizeof(input_event) + batch.partial;
  if (bytes > 0) std::memmove(batch.records, batch.records + batch.next, bytes);
  batch.count -= batch.next;
  batch.next = 0;
}

const char* display_name(const char* path) {
  return std::strcmp(path, "-") == 0 ? "standard input" : path;
}

void hand_over_pass(Pass& pass) {
  for (int b = 0; b < pass.count; ++b) {
    start_pass(pass.views[b]);
    release_if_left(pass, b);
  }
  HoldBack hold = hold_back(pass);
  for (int b = next_place(pass, hold); b >= 0; b = next_place(pass, hold)) {
    if (hand_over_next(pass, b)) hold = hold_back(pass);
    release_if_left(pass, b);
  }
  // Whatever is left, but a query of this pass and what is only waiting
  // for the next reads, was held back.
  for (int b = 0; b < pass.count; ++b) {
    SourceBatch& batch = pass.batches[b];
    bool held =
        (holds_records(batch) && !not_seen_by_all(pass, b, stamp_of(batch.records[batch.next]))) ||
        pass.views[b].sync == Sync::due;
    batch.held_passes = held ? batch.held_passes + 1 : 0;
  }
}

bool anything_waits(const Pass& pass) {
  for (int b = 0; b < pass.count; ++b) {
    if (holds_records(pass.batches[b]) || repair_waits(pass.views[b])) return true;
  }
  return false;
}
