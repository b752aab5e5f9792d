// Keeping and repairing the view of each source.  Nothing here asks the
// kernel for a source's state: the queries are in source_reads.cpp, so the
// differences can be worked out from any present state a test gives.
#include "source_state.h"

#include <time.h>

namespace {

void set_bit(std::uint8_t* bits, std::size_t n, bool on) {
  auto mask = static_cast<std::uint8_t>(1u << (n % 8));
  if (on) {
    bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] | mask);
  } else {
    bits[n / 8] = static_cast<std::uint8_t>(bits[n / 8] & ~mask);
  }
}

input_event record(timeval stamp, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event ev{};
  ev.input_event_sec = stamp.tv_sec;
  ev.input_event_usec = stamp.tv_usec;
  ev.type = type;
  ev.code = code;
  ev.value = value;
  return ev;
}

// Hands on one record the framework made, keeping the view with it.
void hand_on_key(SourceState& source, HandlerState* state, timeval stamp, std::size_t code,
                 bool down, HandOn hand_on) {
  set_bit(source.keys_down.data(), code, down);
  hand_on(source.fd, state, record(stamp, EV_KEY, static_cast<std::uint16_t>(code), down ? 1 : 0));
}

void hand_on_axis(SourceState& source, HandlerState* state, timeval stamp, std::size_t code,
                  std::int32_t value, HandOn hand_on) {
  source.axis_value[code] = value;
  hand_on(source.fd, state, record(stamp, EV_ABS, static_cast<std::uint16_t>(code), value));
}

// Whether a key record of a source with readable state changes the view.
// A device never sends one that does not, but the records still queued
// behind a drop may repeat what the resync already handed on.  Values other
// than 0, 1 and 2 count as a press, as the input core takes them.
bool changes_view(const SourceState& source, const input_event& ev) {
  bool down = bit_set(source.keys_down.data(), ev.code);
  if (ev.value == 2) return down;  // an autorepeat of a key that is down
  return down != (ev.value != 0);
}

}  // namespace

void hand_over(SourceState& source, HandlerState* state, const input_event& ev, HandOn hand_on) {
  if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
    source.dropping = true;
    return;
  }
  if (source.dropping) {
    if (ev.type != EV_SYN || ev.code != SYN_REPORT) return;
    source.dropping = false;
    PresentState now{};
    // A source whose state cannot be read has only its records to go by; a
    // failed query means the device is going, and the failing read that
    // follows hands on its leave.
    if (source.readable_state && read_present_state(source, &now)) {
      resync(source, state, now, timeval{ev.input_event_sec, ev.input_event_usec}, hand_on);
    }
    return;
  }
  if (ev.type == EV_KEY && ev.code < KEY_CNT) {
    if (source.readable_state && !changes_view(source, ev)) return;
    // An autorepeat changes nothing, as in the input core.
    if (ev.value != 2) set_bit(source.keys_down.data(), ev.code, ev.value != 0);
  } else if (ev.type == EV_ABS && ev.code < ABS_CNT) {
    source.axis_value[ev.code] = ev.value;
  }
  hand_on(source.fd, state, ev);
}

void resync(SourceState& source, HandlerState* state, const PresentState& now, timeval stamp,
            HandOn hand_on) {
  // Releases first: a toggle let go during the drop ends its mode before
  // a key pressed meanwhile is mapped.
  bool differed = false;
  for (bool down : {false, true}) {
    for (std::size_t code = 0; code < KEY_CNT; ++code) {
      bool was = bit_set(source.keys_down.data(), code);
      if (was == down || bit_set(now.keys_down.data(), code) != down) continue;
      hand_on_key(source, state, stamp, code, down, hand_on);
      differed = true;
    }
  }
  for (std::size_t code = 0; code < ABS_CNT; ++code) {
    if (!bit_set(source.axes.data(), code) || source.axis_value[code] == now.axis_value[code]) {
      continue;
    }
    hand_on_axis(source, state, stamp, code, now.axis_value[code], hand_on);
    differed = true;
  }
  if (differed) hand_on(source.fd, state, record(stamp, EV_SYN, SYN_REPORT, 0));
}

void source_left(SourceState& source, HandlerState* state, HandOn hand_on) {
  timespec clock{};
  clock_gettime(CLOCK_MONOTONIC, &clock);  // cannot fail for this clock
  timeval stamp{clock.tv_sec, static_cast<suseconds_t>(clock.tv_nsec / 1000)};
  bool held = false;
  for (std::size_t code = 0; code < KEY_CNT; ++code) {
    if (!bit_set(source.keys_down.data(), code)) continue;
    hand_on_key(source, state, stamp, code, false, hand_on);
    held = true;
  }
  for (std::size_t code = 0; code < ABS_CNT; ++code) {
    if (!bit_set(source.axes.data(), code) || source.axis_value[code] == source.axis_rest[code]) {
      continue;
    }
    hand_on_axis(source, state, stamp, code, source.axis_rest[code], hand_on);
    held = true;
  }
  if (held) hand_on(source.fd, state, record(stamp, EV_SYN, SYN_REPORT, 0));
  source.dropping = false;
}

void take_axes_of_first(SourceState& source, const SourceState& first) {
  if (source.readable_state) return;
  source.axes = first.axes;
  source.axis_rest = first.axis_rest;
  source.axis_value = first.axis_rest;
}
