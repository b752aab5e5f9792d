// One pass's hand-over: what the sources' batches hold goes to the handler
// merged by stamp, held back across passes where a source may still hold
// earlier records, with the repairs after drops and the leaves of sources
// that ended.  Framework-internal: the loop fills the batches from its
// reads; the tests of the view, of the handlers behind it and the fuzzers
// fill them from their cases.
#pragma once

#include <sys/select.h>

#include <cstddef>
#include <cstdint>

#include "relay.h"
#include "source_state.h"

// A batch whose source was ready and whose read filled it may have more
// records in the kernel, stamped no earlier than its last: the others'
// records stamped later wait for them (the hold-back).  Once a batch has
// been kept waiting at the end of this many passes in a row, it is not held
// back in the next, and goes until it is empty.  An event node's queue
// (evdev's buffer: 64 records for a keyboard, 128 for a mouse or a pad, 1024
// for a touchscreen of ten slots) takes fewer passes than this to read.  A
// source whose stamps do not advance (a replay with recorded or zero stamps)
// stays full and earliest for as long as it lasts; behind it the others'
// records go in its 33rd pass, after 2112 of its records.
inline constexpr int kHoldBackPasses = 32;

// The life of a place in the list.
enum class Life : std::uint8_t {
  open,     // watched: read when the wait finds it ready
  leaving,  // it ended or failed: never read nor asked again; what its batch
            // holds still goes, then its leave
  gone,     // its leave was handed on; or its descriptor is another place's,
            // or cannot be watched, and nothing is ever read for it here
};

// What a source delivered that is not handed over yet, record by record.
// Records held back stay, and the next read of the source appends behind
// them.
struct SourceBatch {
  int fd;
  Life life;
  LoopEnd end;          // why it left, once it is not open
  std::size_t count;    // whole records held
  std::size_t next;     // the next one to hand over
  std::size_t partial;  // bytes of a record the last read cut, behind the whole ones
  int held_passes;      // passes in a row at whose end it was kept waiting
  input_event records[kBatchRecords];
};

// Each place's batch, empty: open for the first place of each descriptor
// from 0 up to, not including, FD_SETSIZE, gone for any other.  Gives the
// highest descriptor of an open place (0 when none is).
int start_batches(int count, const int* fds, SourceBatch* batches);

// The source of an open place has ended or failed: it leaves, and `end`
// says why.  A place that is not open stays as it is.
void source_leaves(SourceBatch& batch, LoopEnd end);

// Moves what a batch still holds, a cut record's bytes too, to its front,
// so that more can be appended behind it.
void make_room(SourceBatch& batch);

// How the name of a source is shown in a message: "-" is standard input.
const char* display_name(const char* path);

// One pass over the places of the list.
struct Pass {
  int count;
  const char* const* names;  // as the command line gave them, for messages
  SourceBatch* batches;
  SourceState* views;
  HandlerState* state;
  HandOn hand_on;  // handle_event; a test's or a fuzzer's own function around it
  fd_set ready;    // what the wait found ready in this pass
  bool last;       // the run ends with this pass: nothing waits
  // Whether every open event node was read, or found empty, after `seen`
  // (on CLOCK_MONOTONIC, its stamps' clock) in this pass.  A node's record
  // stamped later may have another node's records before it still to come,
  // so it waits for the next pass.  Only the loop knows it: the passes of
  // tests and fuzzers leave it false.
  bool seen_known;
  timeval seen;
};

// Whether the kernel stamps the source's records with the time it queued
// them, on CLOCK_MONOTONIC: an event node.  A pipe's or a file's stamps are
// whatever its writer put there.
bool stamped_when_queued(const SourceState& view);

// Hands over everything the pass lets go, in the order of the merge: the
// leaves of sources that left and hold nothing more, the repairs that are
// due, and the batches' records.
void hand_over_pass(Pass& pass);

// Whether something is left for a later pass: records held back or a repair
// that waits.
bool anything_waits(const Pass& pass);
