// The framework's view of each source: the keys and axes the handler has
// been told the source holds, kept so that the view can be repaired after
// the kernel dropped records (SYN_DROPPED) and released when the source
// leaves.  Framework-internal: the loop, main and the tests use it; a
// handler only sees the records it makes, through handle_event.
#pragma once

#include <linux/input.h>
#include <time.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "handler.h"

inline constexpr std::size_t kKeyBytes = KEY_CNT / 8;
inline constexpr std::size_t kAxisBytes = ABS_CNT / 8;

// What a source holds at one moment, as its event node tells it.
struct PresentState {
  std::array<std::uint8_t, kKeyBytes> keys_down;
  std::array<std::int32_t, ABS_CNT> axis_value;  // of the declared axes only
};

// Where the repair of a source stands after the kernel dropped its records.
enum class Sync : std::uint8_t {
  // The view is what the handler was told.
  none,
  // A drop is not repaired.  An event node's query failed: it is asked again
  // after each SYN_REPORT it sends until a query succeeds (one that has left
  // is asked no more).  A source that cannot be asked has the rest of the
  // frame the drop cut left out, up to and including its SYN_REPORT.
  needed,
  // Drained and asked in this pass: the differences to `present` wait for
  // the next pass.
  asked,
  // The differences take their turn among the other sources' records, at
  // `asked_at`.
  due,
};

// One per command-line position, allocated once beside the batches; plain
// data, so a zeroed record is a source with no readable state that holds
// nothing.
struct SourceState {
  int fd;
  bool readable_state;  // the source answered EVIOCGKEY when it was watched: an evdev node
  Sync sync;
  bool frame_open;  // a record was handed on since the source's last SYN_REPORT
  clockid_t clock;  // the clock of the source's stamps
  std::array<std::uint8_t, kKeyBytes> keys_down;  // a bit per code
  std::array<std::uint8_t, kAxisBytes> axes;      // the absolute axes the source declares
  std::array<std::int32_t, ABS_CNT> axis_value;
  std::array<std::int32_t, ABS_CNT> axis_rest;  // (minimum + maximum) / 2, truncated
  PresentState present;                         // what the node answered, while asked or due
  timeval asked_at;                             // when it was asked, on `clock`
};

inline bool bit_set(const std::uint8_t* bits, std::size_t n) {
  return (static_cast<unsigned>(bits[n / 8]) >> (n % 8) & 1u) != 0;
}

// What the records are handed to; the loop hands them to the handler, a test
// or a fuzzer to its own function that does so and looks at them.
using HandOn = void (*)(int fd, HandlerState* state, input_event ev);

// The queries of the source's event node (source_reads.cpp, the only place
// that asks the kernel; tests link a stand-in).
//
// Starts the view of a source just opened: asks for its stamps on
// CLOCK_MONOTONIC (the kernel then empties the queue, and queues SYN_DROPPED
// if it held records, which the sync repairs), then for its absolute axes
// and its keys.  The view starts as what the source holds at open, which is
// what any reader that opens it is taken to know.  A source that is no
// event node (a pipe, a file, standard input) has no readable state, which
// is not a failure.
void watch_source(SourceState& source, int fd);
// Reads and forgets what the source's queue holds now, without waiting: it
// is all in what the query that follows answers.
void drain_source(const SourceState& source);
// The keys and the declared axes' values now: 0, or the errno of the query
// that failed (an interrupted one is asked again; ENODEV: the device is gone).
int read_present_state(const SourceState& source, PresentState* now);

// One record of the source on its way to the handler, while no repair
// waits.  Hands it on unless the frame a drop cut is being left out, or it
// is a key record of a source that is no event node that changes nothing of
// what the source sent.  Returns true when the node is to be asked: at a
// SYN_DROPPED of an event node (never handed on), and after a SYN_REPORT
// while the sync is needed.
bool pass_record(SourceState& source, HandlerState* state, const input_event& ev, HandOn hand_on);
// Drains the source, notes the time on its clock and asks it: asked on
// success, needed on failure.  Returns 0 or the query's errno.
int start_sync(SourceState& source);
// A pass begins: what was asked in the one before is due.  (These three are
// asked of every source for every record a pass hands over, so they are
// here, where the pass can have them without a call.)
inline void start_pass(SourceState& source) {
  if (source.sync == Sync::asked) source.sync = Sync::due;
}
// Whether a repair is asked or due.
inline bool repair_waits(const SourceState& source) {
  return source.sync == Sync::asked || source.sync == Sync::due;
}
// Whether the repair may go in this pass, and at what stamp: once due, and
// at once in the run's last pass, where nothing waits.
inline bool repair_may_go(const SourceState& source, bool last_pass, timeval* at) {
  if (source.sync != Sync::due && !(last_pass && source.sync == Sync::asked)) return false;
  *at = source.asked_at;
  return true;
}
// Hands on the differences between the view and what the node answered
// (releases, presses, moved axes, each in code order, then one SYN_REPORT;
// nothing when nothing differs), all stamped with the time of the query.
// The view is then what the node answered, and the sync none.
void finish_sync(SourceState& source, HandlerState* state, HandOn hand_on);
// A source's leave, with handing_on_leave() true meanwhile: a SYN_REPORT
// closing a frame it left open, then the releases of every key the view
// holds, every declared axis away from its rest set to its rest, then one
// SYN_REPORT, stamped now; nothing when nothing is open or held.
void source_left(SourceState& source, HandlerState* state, HandOn hand_on = handle_event);

// A source with no readable state (a pipe, a file, standard input) declares
// no axes, so its leave would rest none, and a stick it left deflected would
// go on moving the pointer.  The handlers read such a source as a replay of
// the first one, with the first one's axes; its view does the same: it gets
// the first source's declared axes and their rests, and starts at rest.  A
// source with readable state keeps its own.
void take_axes_of_first(SourceState& source, const SourceState& first);
