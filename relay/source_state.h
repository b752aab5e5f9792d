// The framework's view of each source: what it last handed the handler of
// that source's keys and axes, kept so that the view can be repaired after
// the kernel dropped records (SYN_DROPPED) and released when the source
// leaves.  Framework-internal: the loop, main and the tests use it; a
// handler only sees the records it makes, through handle_event.
#pragma once

#include <linux/input.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "handler.h"

inline constexpr std::size_t kKeyBytes = KEY_CNT / 8;
inline constexpr std::size_t kAxisBytes = ABS_CNT / 8;

// One per command-line position, allocated once beside the batches; plain
// data, so a zeroed record is a source with no readable state that holds
// nothing.
struct SourceState {
  int fd;
  bool readable_state;  // the source answered EVIOCGKEY when it was watched: an evdev node
  bool dropping;        // SYN_DROPPED seen: records up to and including the next
                        // SYN_REPORT are dropped
  std::array<std::uint8_t, kKeyBytes> keys_down;  // as last handed on, a bit per code
  std::array<std::uint8_t, kAxisBytes> axes;      // the absolute axes the source declares
  std::array<std::int32_t, ABS_CNT> axis_value;   // as last handed on
  std::array<std::int32_t, ABS_CNT> axis_rest;    // (minimum + maximum) / 2, truncated
};

// What a source holds at one moment, as its event node tells it.
struct PresentState {
  std::array<std::uint8_t, kKeyBytes> keys_down;
  std::array<std::int32_t, ABS_CNT> axis_value;  // of the declared axes only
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
// if it held records, which the resync repairs), then for its absolute axes
// and its keys.  A source that is no event node (a pipe, a file, standard
// input) has no readable state, which is not a failure.
void watch_source(SourceState& source, int fd);
// The keys and the declared axes' values now; false if they cannot be read
// (the device is going).
bool read_present_state(const SourceState& source, PresentState* now);

// The loop's call for every record a source delivers: drops what SYN_DROPPED
// made unreliable, repairs the view at the SYN_REPORT that ends the drop,
// leaves out key records that would not change the view (of sources with
// readable state), and hands on the rest.
void hand_over(SourceState& source, HandlerState* state, const input_event& ev,
               HandOn hand_on = handle_event);
// Hands on the differences between the view and `now`: releases, presses and
// moved axes, each in code order, then one SYN_REPORT, all stamped `stamp`;
// nothing when nothing differs.  The view is then `now`.
void resync(SourceState& source, HandlerState* state, const PresentState& now, timeval stamp,
            HandOn hand_on = handle_event);
// Before a source is dropped: the releases of every key the view holds, every
// declared axis away from its rest set to its rest, then one SYN_REPORT,
// stamped now; nothing when nothing is held.
void source_left(SourceState& source, HandlerState* state, HandOn hand_on = handle_event);

// A source with no readable state (a pipe, a file, standard input) declares
// no axes, so its leave would rest none, and a stick it left deflected would
// go on moving the pointer.  The handlers read such a source as a replay of
// the first one, with the first one's axes; its view does the same: it gets
// the first source's declared axes and their rests, and starts at rest.  A
// source with readable state keeps its own.
void take_axes_of_first(SourceState& source, const SourceState& first);
