// The framework's own hand-over of a pass (relay/hand_over.cpp), driven by
// the records a case or a fuzz input gives instead of by reads.  The tests
// of the view, of the handlers behind it and the fuzzers hand their
// sources' records over exactly as the loop does: merged by stamp, a drop's
// repair asked at once and handed over in a later pass at the time of its
// query, the records queued behind a drop taken in by the query, a source
// that ends let go of after its last records, and a descriptor named twice
// read into its first place.  The wait and the reads are the loop's alone.
//
// A batch is never filled here, so the hold-back (what a full batch makes
// the others wait for, loop_test's business) never keeps records back: each
// pass hands over everything given before it, and the repairs asked in the
// pass before.
#pragma once

#include <sys/select.h>
#include <time.h>

#include <vector>

#include "hand_over.h"
#include "source_state.h"
#include "transcripts.h"

namespace harness {

// The time now on a clock, as a record's stamp.
inline void stamp_now(input_event& ev, clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  ev.input_event_sec = now.tv_sec;
  ev.input_event_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
}

struct Passes {
  std::vector<SourceBatch> batches;
  std::vector<const char*> names;
  Pass pass;

  // The places of the list and their views, which the caller keeps: as the
  // loop starts them, a place whose descriptor an earlier place has is
  // gone from the start.
  Passes(const Passes&) = delete;
  Passes& operator=(const Passes&) = delete;
  Passes(int count, const int* fds, SourceState* views, HandlerState* state,
         HandOn hand_on = handle_event)
      : batches(static_cast<std::size_t>(count)),
        names(static_cast<std::size_t>(count), "source"),
        pass{count, names.data(), batches.data(), views, state, hand_on, {}, false, false, {}} {
    start_batches(count, fds, batches.data());
    FD_ZERO(&pass.ready);
  }

  // The place the loop reads the place's descriptor into.
  int read_into(int place) const {
    for (int b = 0; b < place; ++b) {
      if (batches[static_cast<std::size_t>(b)].fd == batches[static_cast<std::size_t>(place)].fd) {
        return b;
      }
    }
    return place;
  }

  // A record of the place's source, for the next pass.  False, and nothing
  // queued, when the source has left or its batch has room for one record
  // more only: the next pass must go first.
  bool queue(int place, const input_event& ev) {
    SourceBatch& batch = batches[static_cast<std::size_t>(read_into(place))];
    if (batch.life != Life::open) return false;
    make_room(batch);
    if (batch.count + 1 >= kBatchRecords) return false;
    batch.records[batch.count++] = ev;
    FD_SET(batch.fd, &pass.ready);
    return true;
  }

  // The place's source reaches its end of file, found in the next pass.
  void end(int place) {
    SourceBatch& batch = batches[static_cast<std::size_t>(read_into(place))];
    if (batch.life == Life::open) FD_SET(batch.fd, &pass.ready);
    source_leaves(batch, LoopEnd::sources_ended);
  }

  // One pass; the run's last hands over every repair still asked.
  void run(bool last = false) {
    pass.last = last;
    hand_over_pass(pass);
    FD_ZERO(&pass.ready);
  }

  bool open(int place) const {
    return batches[static_cast<std::size_t>(read_into(place))].life == Life::open;
  }
};

// A case's record of a source, or its leave, for the passes: a record is
// stamped now on its source's clock (after every query made before it) and
// read in a pass of its own, with the records behind it (In::behind); a
// leave is the end of file of the source, found in a pass of its own.
inline void deliver(Passes& passes, const std::vector<In>& in, std::size_t i) {
  const In& step = in[i];
  if (step.type == kLeave) {
    passes.end(step.from);
    passes.run();
    return;
  }
  input_event ev{};
  stamp_now(ev, passes.pass.views[passes.read_into(step.from)].clock);
  ev.type = step.type;
  ev.code = step.code;
  ev.value = step.value;
  passes.queue(step.from, ev);
  if (i + 1 == in.size() || !in[i + 1].behind) passes.run();
}

}  // namespace harness
