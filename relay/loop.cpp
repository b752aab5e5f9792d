// The event loop of a relay program and the SIGTERM handler that ends it:
// the wait, the reads, and the end of the run.  What a pass hands over is
// hand_over.cpp's.
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hand_over.h"
#include "relay.h"
#include "source_state.h"

std::atomic<std::int32_t> running{kNotStarted};

namespace {

// Reads every source in `which` once, in list order, behind what its batch
// still holds.  A pipe keeps no write boundaries, so a record a read cuts is
// kept and completed by the next read; an event node only ever delivers
// whole records.  A source that ends or fails leaves.
void read_sources(Pass& pass, const fd_set& which) {
  for (int b = 0; b < pass.count; ++b) {
    SourceBatch& batch = pass.batches[b];
    if (batch.life != Life::open || !FD_ISSET(batch.fd, &which)) continue;
    make_room(batch);
    std::size_t room = (kBatchRecords - batch.count) * sizeof(input_event) - batch.partial;
    if (room == 0) continue;  // still full
    auto* end = reinterpret_cast<unsigned char*>(batch.records + batch.count) + batch.partial;
    ssize_t got = read(batch.fd, end, room);
    if (got < 0) {
      int err = errno;
      if (err == EINTR || err == EAGAIN) continue;
      report_errno("read", display_name(pass.names[b]), err);
      source_leaves(batch, err == ENODEV ? LoopEnd::primary_unplugged : LoopEnd::source_lost);
      continue;
    }
    if (got == 0) {
      source_leaves(batch, LoopEnd::sources_ended);
      continue;
    }
    std::size_t bytes = batch.partial + static_cast<std::size_t>(got);
    batch.count += bytes / sizeof(input_event);
    batch.partial = bytes % sizeof(input_event);
  }
}

enum class Waited { ready, nothing, failed };

// Waits for an open source to become ready, for at most a second, so that
// the run flag is looked at again.  While anything waits to be handed over,
// the wait only looks at what is ready, so that it goes in this pass even
// if nothing else comes.
Waited wait_for_input(Pass& pass, int highest) {
  FD_ZERO(&pass.ready);
  for (int b = 0; b < pass.count; ++b) {
    if (pass.batches[b].life == Life::open) FD_SET(pass.batches[b].fd, &pass.ready);
  }
  bool held = anything_waits(pass);
  timeval timeout{held ? 0 : 1, 0};
  int waited = select(highest + 1, &pass.ready, nullptr, nullptr, &timeout);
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

// The event nodes the wait did not find ready are looked at again once the
// ready ones are read, and read too if something came meanwhile: a key
// pressed while the mouse was read is stamped before the mouse's records
// made after it, which that read took in.  Every event node has then been
// read or found empty after `pass.seen`, taken before the reads, so nothing
// stamped until then can come later.  Only where two event nodes are open
// is there an order to keep.
void read_the_others(Pass& pass, int highest, const timeval& before_reads) {
  fd_set others;
  FD_ZERO(&others);
  int event_nodes = 0;
  bool any_other = false;
  for (int b = 0; b < pass.count; ++b) {
    const SourceBatch& batch = pass.batches[b];
    if (batch.life != Life::open || !stamped_when_queued(pass.views[b])) continue;
    ++event_nodes;
    if (FD_ISSET(batch.fd, &pass.ready)) continue;
    FD_SET(batch.fd, &others);
    any_other = true;
  }
  pass.seen_known = false;
  if (event_nodes < 2) return;
  if (any_other) {
    timeval none{0, 0};
    // A failed look leaves the pass as the wait found it, unordered as a
    // read without it would be; a failure that lasts is the next wait's to
    // report.
    int found = select(highest + 1, &others, nullptr, nullptr, &none);
    if (found < 0) return;
    if (found > 0) {
      read_sources(pass, others);
      for (int fd = 0; fd <= highest; ++fd) {
        if (FD_ISSET(fd, &others)) FD_SET(fd, &pass.ready);
      }
    }
  }
  pass.seen_known = true;
  pass.seen = before_reads;
}

// The time now on CLOCK_MONOTONIC, as a record's stamp.
timeval monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);  // cannot fail for this clock
  return {now.tv_sec, static_cast<suseconds_t>(now.tv_nsec / 1000)};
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

// A descriptor named twice is watched once and read once per pass, into the
// batch of its first place in the list, with that place's view.  The run
// ends when the first source has left; a later source that leaves is left
// out, and the others go on.
LoopEnd event_loop(int count, const int* fds, const char* const* names, HandlerState* state,
                   SourceBatch* batches, SourceState* sources) {
  int highest = start_batches(count, fds, batches);
  Pass pass{count, names, batches, sources, state, handle_event, {}, false, false, {}};
  for (;;) {
    bool stopped = running.load() <= 0;
    if (stopped || batches[0].life != Life::open) {
      // Every whole record that was read is handed over before the run
      // ends, also what was held back.
      FD_ZERO(&pass.ready);
      pass.last = true;
      pass.seen_known = false;
      hand_over_and_write(pass);
      return stopped ? LoopEnd::stopped : batches[0].end;
    }
    switch (wait_for_input(pass, highest)) {
      case Waited::failed:
        return LoopEnd::wait_failed;
      case Waited::nothing:
        continue;
      case Waited::ready:
        break;
    }
    timeval before_reads = monotonic_now();
    read_sources(pass, pass.ready);
    read_the_others(pass, highest, before_reads);
    pass.last = batches[0].life != Life::open;
    hand_over_and_write(pass);
  }
}
