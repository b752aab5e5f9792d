// Keeping and repairing the view of each source.  Nothing here asks the
// kernel for a source's state: the queries are in source_reads.cpp, so the
// differences can be worked out from any present state a test gives.
#include "source_state.h"

namespace {

// Whether source_left is handing on a leave.
bool in_a_leave = false;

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

bool is_report(const input_event& ev) {
  return ev.type == EV_SYN && ev.code == SYN_REPORT;
}

timeval now_on(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);  // cannot fail for the two clocks a source's stamps use
  return {now.tv_sec, static_cast<suseconds_t>(now.tv_nsec / 1000)};
}

// Every record the handler gets of a source goes through here: a frame is
// open from its first record to its SYN_REPORT.
void pass_on(SourceState& source, HandlerState* state, const input_event& ev, HandOn hand_on) {
  source.frame_open = !is_report(ev);
  hand_on(source.fd, state, ev);
}

void pass_key(SourceState& source, HandlerState* state, timeval stamp, std::size_t code, bool down,
              HandOn hand_on) {
  set_bit(source.keys_down.data(), code, down);
  pass_on(source, state, record(stamp, EV_KEY, static_cast<std::uint16_t>(code), down ? 1 : 0),
          hand_on);
}

void pass_axis(SourceState& source, HandlerState* state, timeval stamp, std::size_t code,
               std::int32_t value, HandOn hand_on) {
  source.axis_value[code] = value;
  pass_on(source, state, record(stamp, EV_ABS, static_cast<std::uint16_t>(code), value), hand_on);
}

// Whether a key record changes the view.  Values other than 0, 1 and 2
// count as a press, as the input core takes them.
bool changes_view(const SourceState& source, const input_event& ev) {
  bool down = bit_set(source.keys_down.data(), ev.code);
  if (ev.value == 2) return down;  // an autorepeat of a key that is down
  return down != (ev.value != 0);
}

// Releases first: a toggle let go during the drop ends its mode before a
// key pressed meanwhile is mapped.
void resync(SourceState& source, HandlerState* state, const PresentState& now, timeval stamp,
            HandOn hand_on) {
  bool differed = false;
  for (bool down : {false, true}) {
    for (std::size_t code = 0; code < KEY_CNT; ++code) {
      bool was = bit_set(source.keys_down.data(), code);
      if (was == down || bit_set(now.keys_down.data(), code) != down) continue;
      pass_key(source, state, stamp, code, down, hand_on);
      differed = true;
    }
  }
  for (std::size_t code = 0; code < ABS_CNT; ++code) {
    if (!bit_set(source.axes.data(), code) || source.axis_value[code] == now.axis_value[code]) {
      continue;
    }
    pass_axis(source, state, stamp, code, now.axis_value[code], hand_on);
    differed = true;
  }
  if (differed) pass_on(source, state, record(stamp, EV_SYN, SYN_REPORT, 0), hand_on);
}

}  // namespace

bool pass_record(SourceState& source, HandlerState* state, const input_event& ev, HandOn hand_on) {
  if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
    source.sync = Sync::needed;
    return source.readable_state;
  }
  if (source.sync == Sync::needed && !source.readable_state) {
    if (is_report(ev)) source.sync = Sync::none;
    return false;
  }
  if (ev.type == EV_KEY && ev.code < KEY_CNT) {
    // An event node never sends a key record that changes nothing: the input
    // core passes only changes, and the query that starts or repairs the
    // view takes the key records still queued out of the queue.  So where
    // such a record seems to come, the view is what is wrong, and the record
    // goes on.  A pipe can send anything; its view is what it sent.
    if (!source.readable_state && !changes_view(source, ev)) return false;
    // An autorepeat changes nothing, as in the input core.
    if (ev.value != 2) set_bit(source.keys_down.data(), ev.code, ev.value != 0);
  } else if (ev.type == EV_ABS && ev.code < ABS_CNT) {
    source.axis_value[ev.code] = ev.value;
  }
  pass_on(source, state, ev, hand_on);
  return source.sync == Sync::needed && is_report(ev);
}

int start_sync(SourceState& source) {
  drain_source(source);
  timeval asked_at = now_on(source.clock);
  int err = read_present_state(source, &source.present);
  if (err != 0) {
    source.sync = Sync::needed;
    return err;
  }
  source.asked_at = asked_at;
  source.sync = Sync::asked;
  return 0;
}

void finish_sync(SourceState& source, HandlerState* state, HandOn hand_on) {
  source.sync = Sync::none;
  resync(source, state, source.present, source.asked_at, hand_on);
}

void source_left(SourceState& source, HandlerState* state, HandOn hand_on) {
  timeval stamp = now_on(source.clock);
  in_a_leave = true;
  // Its half frame must not be glued to another source's next one.
  if (source.frame_open) pass_on(source, state, record(stamp, EV_SYN, SYN_REPORT, 0), hand_on);
  // A leave is a resync to a source that holds nothing, its axes at rest.
  PresentState gone{};
  gone.axis_value = source.axis_rest;
  resync(source, state, gone, stamp, hand_on);
  in_a_leave = false;
  source.sync = Sync::none;
}

bool handing_on_leave() {
  return in_a_leave;
}

void take_axes_of_first(SourceState& source, const SourceState& first) {
  if (source.readable_state) return;
  source.axes = first.axes;
  source.axis_rest = first.axis_rest;
  source.axis_value = first.axis_rest;
}
