// The gamepad handler over any calibration and arbitrary record streams,
// with timer ticks interleaved, on each of its two layouts alone and on two
// pads side by side.  The input begins with the four axes' limits (minimum
// and maximum of the first stick's and the second stick's axes, 32 bits
// each, so ranges of 0, 1 and negative ones occur); each step after it is
// one byte: a multiple of 8 is a tick, or from 0xf0 on a pad's leave (the
// second pad's when bit 3 is set and there is one; the first pad's ends the
// run, as its end ends the relay's); any other byte is followed by a
// record's type, code and value, from the second pad when bit 3 is set and
// there is one, read in a pass of its own or, when bit 7 is set, in the
// pass of the record before it.  The second pad has the first one's limits or the same ones
// in the other order of axes, or is a pipe with the first one's layout and
// limits, as a replay of it is read.  The state record is prepared from the
// calibration by the handler's own reset, without the device query and the
// real timer.
//
// The records reach the handler through the loop's own passes (passes.h)
// and the framework's view of each pad (source_state.h), an event node that
// declares both sticks' axes of either layout with the pad's limits,
// resting at their centres: a SYN_DROPPED in the input starts a drop, and
// when the framework asks, the input says what the pad holds now (a byte:
// 255 when the device cannot be read, else up to three key codes of two
// bytes each whose state differs from the view, and up to three axes, a
// byte choosing one of the declared ones and four bytes its value).  After
// every step, and for every record the framework hands on, its own
// included, the target checks what holds for any input, without working out
// what the handler should have written:
// - the calibration: no range but a positive one, the centre in the middle
//   of the limits, and no pad's calibration or layout changes afterwards;
// - records: only codes the virtual device declares, key states or the
//   pad's own value on keys, every report closed by one SYN_REPORT with no
//   empty report and no code twice in one;
// - keys stay balanced (key_balance.h): a button's release frees what its
//   press put down, and a chord presses and releases its keys in nesting
//   order with nothing left down;
// - the state: each record touches only its own axis's fields, measured
//   against its own pad (the other layout's second stick, the standard
//   pad's triggers among them, touches none), offsets follow the stick and
//   stay within its limits, the sector lies on the stick's side, and each
//   wheel step is the stick's turn between two rim sectors, by one or two
//   eighths;
// - a tick: one step per deflected axis toward the deflection, at most half
//   the range's worth of the pad that sent last on that axis, and nothing
//   changed but that pad's offset, taken at most one unit back toward the
//   centre;
// - two pads of one layout and the same limits write exactly what one pad
//   writes for the same records, those the framework handed on of both
//   (a leave's handed on as a leave's);
// - a leave presses nothing, not even the keys of a chord;
// - after every pass the keys the handler was handed of a pad are the
//   view's;
// - every drop was repaired (drop_repair.h): the pad was asked for its
//   present state, and the keys and declared axes handed on of it are that
//   state's by the time the repair was due, judged from the records handed
//   on alone;
// - once every pad has left, a pipe among them, nothing is held on the
//   virtual device (as the input core keeps its key state from what was
//   written, and, while the balance is judged, by the balance's owners
//   too), and the pointer rests: the next tick writes nothing;
// - and, through the sanitizers, no division by zero or overflow.
#include <linux/input.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drop_repair.h"
#include "fuzz_target.h"
#include "key_balance.h"
#include "passes.h"
#include "recording_emit.h"
#include "source_state.h"
#include "vantorel.h"

namespace {

struct Limits {
  std::int32_t minimum;
  std::int32_t maximum;
};

// The descriptors of the pads a run takes; the first is the first pad.
constexpr std::array<int, 2> kFds = {3, 4};

// What moves: the fields written after calibration, with each pad's
// second-stick offsets in the order of kFds.
struct Motion {
  std::int32_t wheel_sector;
  std::int32_t x_offset;
  std::int32_t y_offset;
  std::int32_t x_range;
  std::int32_t y_range;
  std::int32_t z_pad;
  std::int32_t rz_pad;
  std::array<std::int32_t, kFds.size()> z_offset;
  std::array<std::int32_t, kFds.size()> rz_offset;
  bool operator==(const Motion&) const = default;
};

// What stays: the fields calibration writes, for one pad.
struct Calibration {
  AxisCalibration x;
  AxisCalibration y;
  AxisCalibration z;
  AxisCalibration rz;
};

bool operator==(const AxisCalibration& a, const AxisCalibration& b) {
  return a.range == b.range && a.center == b.center;
}
bool operator==(const Calibration& a, const Calibration& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.rz == b.rz;
}

Motion motion_of(const HandlerState& s) {
  Motion m{s.wheel_sector, s.x_offset,      s.y_offset, s.x_range, s.y_range,
           s.z_pad.load(), s.rz_pad.load(), {},         {}};
  for (std::size_t i = 0; i < kFds.size(); ++i) {
    const PadState& pad = s.pads[static_cast<std::size_t>(kFds[i])];
    m.z_offset[i] = pad.z_offset.load();
    m.rz_offset[i] = pad.rz_offset.load();
  }
  return m;
}

// The pad's axes are kept by code: the first stick's, then the two its
// pointer reads.
Calibration calibration_of(const HandlerState& s, int fd, std::uint16_t pointer_x,
                           std::uint16_t pointer_y) {
  const PadState& pad = s.pads[static_cast<std::size_t>(fd)];
  return {pad.axes[ABS_X], pad.axes[ABS_Y], pad.axes[pointer_x], pad.axes[pointer_y]};
}

std::int64_t span_of(Limits l) {
  return static_cast<std::int64_t>(l.maximum) - l.minimum;
}

// A range is the span of the limits, where that is positive and fits, and
// marks an axis left out (0, with centre 0) where the span is not positive.
// The centre lies between the limits, as near the one as the other.
AxisCalibration checked_calibration(Limits l) {
  AxisCalibration c = calibrate_axis(l.minimum, l.maximum);
  std::int64_t span = span_of(l);
  if (span <= 0) {
    check(c.range == 0 && c.center == 0);
    return c;
  }
  check(c.range > 0 && c.range <= span);
  if (span <= INT32_MAX) check(c.range == span);
  check(c.center >= l.minimum && c.center <= l.maximum);
  std::int64_t below = static_cast<std::int64_t>(c.center) - l.minimum;
  std::int64_t above = static_cast<std::int64_t>(l.maximum) - c.center;
  check(below - above <= 1 && above - below <= 1);
  return c;
}

// The keys and buttons the virtual device declares.
constexpr std::array<std::uint16_t, 9> kDeclaredKeys = {
    KEY_LEFTCTRL, KEY_HOME, KEY_END, KEY_PAGEUP, KEY_PAGEDOWN, KEY_W, KEY_T, BTN_LEFT, BTN_RIGHT};

bool declared(const Emitted& e) {
  switch (e.type) {
    case EV_SYN:
      return e.code == SYN_REPORT;
    case EV_REL:
      return e.code == REL_X || e.code == REL_Y || e.code == REL_WHEEL;
    case EV_KEY:
      return std::find(kDeclaredKeys.begin(), kDeclaredKeys.end(), e.code) != kDeclaredKeys.end();
    default:
      return false;
  }
}

// Every record goes out in a report of its own making: closed by a
// SYN_REPORT, not empty, and naming each code once, so that no reader
// merges or drops a change.
void check_reports(const std::vector<Emitted>& out) {
  for (const Emitted& e : out) check(declared(e));
  if (out.empty()) return;
  check(is_report(out.back()));
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i].type != EV_SYN) continue;
    check(is_report(out[i]) && i > start);
    for (std::size_t a = start; a < i; ++a) {
      for (std::size_t b = a + 1; b < i; ++b) {
        check(!(out[a].type == out[b].type && out[a].code == out[b].code));
      }
    }
    start = i + 1;
  }
}

// Whether a value lies within limits whose span fits the 32-bit range (a
// wider span is clamped, and the steps grow with it).
bool inside(Limits l, std::int32_t value) {
  return span_of(l) <= INT32_MAX && value >= l.minimum && value <= l.maximum;
}

// One axis as the records have set it, for following the stick.
struct AxisTrack {
  Limits limits;
  std::int32_t range;
  std::int32_t center;
  std::int32_t value;   // of the last record; the centre before any
  std::int32_t offset;  // as that record stored it
  bool within = true;   // whether that value lay inside the limits
};

// An axis record's offset moves the way the stick did (not at all when it
// did not move) and, for a value within the limits, stays within the
// limits measured from the centre.
void check_follows(AxisTrack& t, std::int32_t value, std::int32_t offset) {
  if (value == t.value) check(offset == t.offset);
  if (value > t.value) check(offset >= t.offset);
  if (value < t.value) check(offset <= t.offset);
  bool within = inside(t.limits, value);
  if (within && t.within && value != t.value) check((offset > t.offset) == (value > t.value));
  if (within) {
    check(offset >= static_cast<std::int64_t>(t.limits.minimum) - t.center);
    check(offset <= static_cast<std::int64_t>(t.limits.maximum) - t.center);
  }
  t.value = value;
  t.offset = offset;
  t.within = within;
}

// Sectors 2 to 4 lie right of the centre, 6 to 8 left of it, 4 to 6 below
// and 8 to 2 above (y grows downward).
void check_sector_side(const Motion& m) {
  std::int32_t s = m.wheel_sector;
  check(s >= 0 && s <= 8);
  if (s >= 2 && s <= 4) check(m.x_offset > 0);
  if (s >= 6 && s <= 8) check(m.x_offset <= 0);
  if (s >= 4 && s <= 6) check(m.y_offset > 0);
  if (s == 8 || s == 1 || s == 2) check(m.y_offset <= 0);
}

// A wheel step is the stick's turn from one rim sector to another, in
// eighths, clockwise a positive amount (the device writes it as scrolling
// down): one or two eighths give a step, a turn of three or four none.
// Without both axes of the stick, as the pads that sent last measure them,
// no circle can be turned, and the sector never leaves the centre.
void check_wheel(const Motion& before, const Motion& after, const std::vector<Emitted>& out) {
  bool stick = after.x_range > 0 && after.y_range > 0;
  if (!stick) check(after.wheel_sector == 0);
  if (out.empty()) {
    if (before.wheel_sector == 0 || after.wheel_sector == 0) return;
    std::int32_t eighths = (after.wheel_sector - before.wheel_sector + 8) % 8;
    check(eighths == 0 || eighths == 3 || eighths == 4 || eighths == 5);
    return;
  }
  check(out.size() == 2 && out[0].scroll && is_report(out[1]));
  check(stick && before.wheel_sector != 0 && after.wheel_sector != 0);
  std::int32_t eighths = (after.wheel_sector - before.wheel_sector + 8) % 8;
  std::int32_t clockwise = eighths <= 4 ? eighths : eighths - 8;
  check(clockwise != 0 && clockwise >= -2 && clockwise <= 2);
  check(out[0].value == clockwise);
}

// A layout under test, with the two codes its second stick is read from.
struct LayoutUnderTest {
  const Layout* layout;
  std::uint16_t pointer_x;
  std::uint16_t pointer_y;
};

constexpr LayoutUnderTest kJoystick{&joystick_layout, ABS_Z, ABS_RZ};
constexpr LayoutUnderTest kStandard{&standard_layout, ABS_RX, ABS_RY};

// One pad of a run, and its axes as its records have set them.
struct PadRun {
  int fd;
  LayoutUnderTest layout;
  std::array<Limits, 4> limits;
  Calibration calibration;
  AxisTrack x, y, z, rz;
};

// One step the handler was given: a record the framework handed on, in a
// leave or not, or a tick.
struct Given {
  bool tick;
  input_event ev;
  bool in_leave = false;
};

// The keys down on the virtual device, as the input core keeps them from
// what is written: an autorepeat changes nothing, any other value is the
// key's state.
using DeviceKeys = std::array<bool, KEY_CNT>;

void note_keys(DeviceKeys& keys, const std::vector<Emitted>& out) {
  for (const Emitted& e : out) {
    if (e.type == EV_KEY && e.code < KEY_CNT && e.value != 2) keys[e.code] = e.value != 0;
  }
}

struct Run {
  Reader* in;
  std::vector<PadRun> pads;
  std::array<SourceState, kFds.size()> views;  // the framework's, of each pad
  KeyBalance balance;
  DeviceKeys device_keys;
  std::vector<Emitted> transcript;  // all that was written, a tick's records after a marker
  std::vector<Given> given;
  DropRepairs repairs;
};
// The run in progress, for the framework's calls below.
Run* current = nullptr;

AxisTrack* track_of(PadRun& pad, std::uint16_t code) {
  if (code == ABS_X) return &pad.x;
  if (code == ABS_Y) return &pad.y;
  if (code == pad.layout.pointer_x) return &pad.z;
  if (code == pad.layout.pointer_y) return &pad.rz;
  return nullptr;
}

// The index of the run's pad on a descriptor; a tick reads none other.
std::size_t index_of(const Run& run, std::int32_t fd) {
  for (std::size_t i = 0; i < run.pads.size(); ++i) {
    if (run.pads[i].fd == fd) return i;
  }
  check(false);
  return 0;
}

// No pad's layout or calibration changes after it is taken.
void check_pads_fixed(const Run& run, const HandlerState& s) {
  for (const PadRun& pad : run.pads) {
    const PadState& state = s.pads[static_cast<std::size_t>(pad.fd)];
    check(state.layout == pad.layout.layout);
    check(calibration_of(s, pad.fd, pad.layout.pointer_x, pad.layout.pointer_y) == pad.calibration);
  }
}

void check_record(Run& run, std::size_t p, const input_event& ev, const Motion& before,
                  const HandlerState& s, const std::vector<Emitted>& out) {
  PadRun& pad = run.pads[p];
  check_reports(out);
  check_pads_fixed(run, s);
  Motion after = motion_of(s);
  check_sector_side(after);

  if (ev.type == EV_KEY) {
    check(after == before);  // buttons hold no state
    for (const Emitted& e : out) {
      check(!e.scroll && (e.type == EV_KEY || e.type == EV_SYN));
      if (e.type == EV_KEY) check(e.value == 0 || e.value == 1 || e.value == ev.value);
    }
    balance_record(run.balance, pad.fd, ev, out);
    return;
  }
  AxisTrack* track = ev.type == EV_ABS ? track_of(pad, ev.code) : nullptr;
  if (track == nullptr || track->range == 0) {
    // Nothing else of the pad is read, nor an axis it left out.
    check(out.empty() && after == before);
    return;
  }
  // Each axis writes its own offset, measured against its own pad, and
  // names that pad as the one the axis follows; the first stick's axes also
  // move the sector.  Nothing of another pad changes.
  Motion others = after;  // the fields this axis may not write, as they were
  std::int32_t offset = 0;
  if (track == &pad.x) {
    offset = after.x_offset;
    check(after.x_range == pad.calibration.x.range);
    others.x_offset = before.x_offset;
    others.x_range = before.x_range;
    others.wheel_sector = before.wheel_sector;
  } else if (track == &pad.y) {
    offset = after.y_offset;
    check(after.y_range == pad.calibration.y.range);
    others.y_offset = before.y_offset;
    others.y_range = before.y_range;
    others.wheel_sector = before.wheel_sector;
  } else if (track == &pad.z) {
    offset = after.z_offset[p];
    check(after.z_pad == pad.fd);
    others.z_offset[p] = before.z_offset[p];
    others.z_pad = before.z_pad;
  } else {
    offset = after.rz_offset[p];
    check(after.rz_pad == pad.fd);
    others.rz_offset[p] = before.rz_offset[p];
    others.rz_pad = before.rz_pad;
  }
  check(others == before);
  check_follows(*track, ev.value, offset);
  if (ev.code == ABS_X || ev.code == ABS_Y) {
    check_wheel(before, after, out);
    // A stick that did not move scrolls nothing (its sector may still be
    // found for the first time: the rest position of a stick too small for
    // a centre zone is a rim sector; and another pad's range may put the
    // same offsets in or out of the centre zone).
    if (after.x_offset == before.x_offset && after.y_offset == before.y_offset) {
      check(out.empty());
    }
  } else {
    check(out.empty());  // the second stick moves the pointer on the tick only
  }
}

// One axis of a tick: a step for a deflected axis with a range, of the
// deflection's sign (or 0 for a small one), within half the range's worth
// while the stick stays within its limits: 10 for the ranges of real
// sticks, up to 20 for a range of 1, as the centre of an odd range lies a
// unit nearer one limit than the other.
std::size_t check_tick_axis(const std::vector<Emitted>& out, std::size_t next, std::uint16_t code,
                            std::int32_t offset, const AxisCalibration& axis, bool within) {
  if (offset == 0 || axis.range <= 0) return next;
  check(next < out.size());
  const Emitted& e = out[next];
  check(!e.scroll && e.type == EV_REL && e.code == code);
  check(offset > 0 ? e.value >= 0 : e.value <= 0);
  std::int64_t most = (static_cast<std::int64_t>(axis.range) + 1) / 2 * 20 / axis.range;
  if (within) check(e.value >= -most && e.value <= most);
  return next + 1;
}

// A tick takes an offset at most one unit back toward the centre, and
// touches nothing else.
void check_tick_offset(std::int32_t before, std::int32_t after) {
  check(after == before || (before > 0 && after == before - 1));
}

// A tick reads each axis from the pad that sent last on it, with that
// pad's own range: the bound on its step holds whatever the other pads
// hold.
void check_tick(Run& run, const Motion& before, const HandlerState& s,
                const std::vector<Emitted>& out) {
  check_reports(out);
  std::size_t zp = index_of(run, before.z_pad);
  std::size_t rzp = index_of(run, before.rz_pad);
  std::size_t next = check_tick_axis(out, 0, REL_X, before.z_offset[zp], run.pads[zp].calibration.z,
                                     run.pads[zp].z.within);
  next = check_tick_axis(out, next, REL_Y, before.rz_offset[rzp], run.pads[rzp].calibration.rz,
                         run.pads[rzp].rz.within);
  check(out.size() == (next == 0 ? 0 : next + 1));  // the steps and their report

  check_pads_fixed(run, s);
  Motion after = motion_of(s);
  check_tick_offset(before.z_offset[zp], after.z_offset[zp]);
  check_tick_offset(before.rz_offset[rzp], after.rz_offset[rzp]);
  Motion rest = after;
  rest.z_offset[zp] = before.z_offset[zp];
  rest.rz_offset[rzp] = before.rz_offset[rzp];
  check(rest == before);
}

AxisTrack track(Limits l, const AxisCalibration& c) {
  return {l, c.range, c.center, c.center, 0, true};
}

// The axes a pad's event node declares: both sticks of either layout, with
// the limits of the slot (of the four) each stands in, so the other
// layout's second stick (the standard pad's triggers among them) is there
// too, and is released when the pad leaves.
struct DeclaredAxis {
  std::uint16_t code;
  std::size_t slot;
};
constexpr std::array<DeclaredAxis, 6> kDeclaredAxes{
    {{ABS_X, 0}, {ABS_Y, 1}, {ABS_Z, 2}, {ABS_RZ, 3}, {ABS_RX, 2}, {ABS_RY, 3}}};

// The framework's view of a pad just watched: its axes at their rest,
// which is its centre wherever the axis has a range, and no key down.
SourceState view_of(int fd, const std::array<Limits, 4>& limits) {
  SourceState view{};
  view.fd = fd;
  view.readable_state = true;
  for (const DeclaredAxis& a : kDeclaredAxes) {
    view.axes[a.code / 8] = static_cast<std::uint8_t>(view.axes[a.code / 8] | 1u << (a.code % 8));
    Limits l = limits[a.slot];
    auto rest = static_cast<std::int32_t>((static_cast<std::int64_t>(l.minimum) + l.maximum) / 2);
    view.axis_rest[a.code] = rest;
    view.axis_value[a.code] = rest;
  }
  return view;
}

// What the framework hands the handler, judged record by record.
void hand_on_judged(int fd, HandlerState* state, input_event ev) {
  Run& run = *current;
  const HandlerState& s = gamepad_state;
  check(state == &gamepad_state);
  run.repairs.handed(fd, ev);
  Motion before = motion_of(s);
  clear_emitted();
  handle_event(fd, state, ev);
  check_record(run, index_of(run, fd), ev, before, s, emitted());
  if (handing_on_leave()) {
    // A leave lets go: it presses nothing, not even a chord's keys.
    for (const Emitted& e : emitted()) check(e.type != EV_KEY || e.value == 0);
  }
  note_keys(run.device_keys, emitted());
  for (const Emitted& e : emitted()) run.transcript.push_back(e);
  run.given.push_back({false, ev, handing_on_leave()});
}

void tick(Run& run) {
  HandlerState& s = gamepad_state;
  Motion before = motion_of(s);
  clear_emitted();
  alarm_handler(SIGALRM);
  check_tick(run, before, s, emitted());
  run.transcript.push_back(sent(EV_MSC, MSC_SERIAL, 0));
  for (const Emitted& e : emitted()) run.transcript.push_back(e);
  run.given.push_back({true, {}});
}

// A pad of a run: its layout and the limits of its four axes.
struct PadKind {
  LayoutUnderTest layout;
  std::array<Limits, 4> limits;
  // A pipe rather than an event node (a replay on standard input): read as
  // the first pad is, and its view started from the first pad's, as the
  // framework starts it.
  bool pipe = false;
};

// What one run wrote, every tick's records after a marker of its own, and
// what the handler was given.
struct Steps {
  std::vector<Emitted> transcript;
  std::vector<Given> given;
};

// One pass of the framework's over the pads, with the checks after it.
void run_pass(Run& run, harness::Passes& passes, bool last) {
  run.repairs.before_pass([&](int fd) { return passes.open(static_cast<int>(index_of(run, fd))); });
  passes.run(last);
  run.repairs.after_pass(last);
  if (!run.balance.judged) return;
  for (std::size_t i = 0; i < run.pads.size(); ++i) check(handed_view(run.balance, run.views[i]));
}

// One run of the steps on the pads given, from one reset.  A record goes to
// the second pad, where there is one, when bit 3 of its step is set, else
// to the first; so does a leave.  A record is read in a pass of its own, or
// with the record before it when bit 7 of its step is set; a tick and a
// leave come after the pass of the records before them.
Steps run_steps(const std::vector<PadKind>& kinds, Reader in) {
  Run run{};
  run.in = &in;
  HandlerState& s = gamepad_state;
  reset_state(s);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    PadRun pad{};
    pad.fd = kFds[i];
    pad.layout = kinds[i].layout;
    pad.limits = kinds[i].limits;
    pad.calibration = {checked_calibration(pad.limits[0]), checked_calibration(pad.limits[1]),
                       checked_calibration(pad.limits[2]), checked_calibration(pad.limits[3])};
    const Calibration& c = pad.calibration;
    pad.x = track(pad.limits[0], c.x);
    pad.y = track(pad.limits[1], c.y);
    pad.z = track(pad.limits[2], c.z);
    pad.rz = track(pad.limits[3], c.rz);
    SourceState& view = run.views[i];
    view = view_of(pad.fd, pad.limits);
    if (kinds[i].pipe) {
      view = SourceState{};
      view.fd = pad.fd;
      take_axes_of_first(view, run.views[0]);
    }
    take_pad(s, pad.fd, *pad.layout.layout, {c.x, c.y, c.z, c.rz});
    run.repairs.watch(view);
    run.pads.push_back(pad);
  }
  // Before any record the sticks rest on the first pad.
  const Calibration& first = run.pads[0].calibration;
  Motion start = motion_of(s);
  check(start == Motion{0, 0, 0, first.x.range, first.y.range, kFds[0], kFds[0], {}, {}});
  if (run.pads.size() == 1) check(s.pads[static_cast<std::size_t>(kFds[1])].layout == nullptr);

  current = &run;
  harness::Passes passes(static_cast<int>(run.pads.size()), kFds.data(), run.views.data(), &s,
                         hand_on_judged);
  bool queued = false;  // records wait for their pass
  long given = 0;       // records given so far, which stamps them
  for (;;) {
    std::uint8_t op = 0;
    if (!in.take(&op, 1)) break;
    int pad = (op & 8) != 0 && run.pads.size() > 1 ? 1 : 0;
    bool behind = op % 8 != 0 && (op & 0x80) != 0;
    if (queued && !behind) run_pass(run, passes, false);
    queued = false;
    if (op % 8 == 0 && op < 0xf0) {
      tick(run);
      continue;
    }
    if (op % 8 == 0) {
      if (pad == 0) break;  // the relay's run ends with its first source
      passes.end(pad);
      run_pass(run, passes, false);
      continue;
    }
    input_event ev{};
    if (!in.take(&ev.type, 2) || !in.take(&ev.code, 2) || !in.take(&ev.value, 4)) break;
    if (!passes.open(pad)) continue;  // nothing comes of a pad that has left
    ++given;
    ev.input_event_sec = 1 + given / 1000000;
    ev.input_event_usec = given % 1000000;
    if (!passes.queue(pad, ev)) {
      run_pass(run, passes, false);
      check(passes.queue(pad, ev));
    }
    run.repairs.given_record(kFds[static_cast<std::size_t>(pad)], ev);
    queued = true;
  }
  if (queued) run_pass(run, passes, false);

  // Every pad leaves, in the order of the list, and the run ends: then
  // nothing is held, and the pointer rests.
  for (std::size_t i = 0; i < run.pads.size(); ++i) passes.end(static_cast<int>(i));
  run_pass(run, passes, true);
  check(
      std::none_of(run.device_keys.begin(), run.device_keys.end(), [](bool down) { return down; }));
  if (run.balance.judged) check(run.balance.device_keys_down.empty());
  clear_emitted();
  alarm_handler(SIGALRM);
  check(emitted().empty());
  current = nullptr;
  return {run.transcript, run.given};
}

// Hands one record of a leave to the one pad of the replay as a leave's:
// through the leave of a view that holds just what the record lets go of.
// The leave adds a SYN_REPORT, which the handler ignores.
void replay_in_a_leave(const input_event& ev) {
  SourceState view{};
  view.fd = kFds[0];
  if (ev.type == EV_KEY && ev.code < KEY_CNT) {
    view.keys_down[ev.code / 8] = static_cast<std::uint8_t>(1u << (ev.code % 8));
  } else if (ev.type == EV_ABS && ev.code < ABS_CNT) {
    view.axes[ev.code / 8] = static_cast<std::uint8_t>(1u << (ev.code % 8));
    view.axis_rest[ev.code] = ev.value;
    view.axis_value[ev.code] = ev.value == 0 ? 1 : 0;
  } else {
    handle_event(kFds[0], &gamepad_state, ev);
    return;
  }
  source_left(view, &gamepad_state);
}

// What one pad of this kind (its layout and limits) writes for the steps given,
// the handler's own entries driven directly.
std::vector<Emitted> replay_on_one_pad(const PadKind& kind, const std::vector<Given>& given) {
  HandlerState& s = gamepad_state;
  reset_state(s);
  const std::array<Limits, 4>& l = kind.limits;
  take_pad(
      s, kFds[0], *kind.layout.layout,
      {calibrate_axis(l[0].minimum, l[0].maximum), calibrate_axis(l[1].minimum, l[1].maximum),
       calibrate_axis(l[2].minimum, l[2].maximum), calibrate_axis(l[3].minimum, l[3].maximum)});
  std::vector<Emitted> transcript;
  for (const Given& g : given) {
    clear_emitted();
    if (g.tick) {
      alarm_handler(SIGALRM);
      transcript.push_back(sent(EV_MSC, MSC_SERIAL, 0));
    } else if (g.in_leave) {
      replay_in_a_leave(g.ev);
    } else {
      handle_event(kFds[0], &s, g.ev);
    }
    for (const Emitted& e : emitted()) transcript.push_back(e);
  }
  return transcript;
}

// The second pad's limits, another axis's for each of its own, so that two
// pads rarely share a range.
std::array<Limits, 4> turned(const std::array<Limits, 4>& l) {
  return {l[3], l[2], l[1], l[0]};
}

}  // namespace

// The queue a sync drains is the input's: nothing to read here.
void drain_source(const SourceState&) {}

// The stand-in for the query of the event node: the input says what the
// pad holds now, or that the query fails.
int read_present_state(const SourceState& source, PresentState* now) {
  current->repairs.asked(source.fd);
  Reader& in = *current->in;
  std::uint8_t changes = 0;
  if (!in.take(&changes, 1) || changes == 255) return EIO;
  now->keys_down = source.keys_down;
  now->axis_value = source.axis_value;
  for (int i = 0; i < changes % 4; ++i) {
    std::uint16_t code = 0;
    if (!in.take(&code, 2)) break;
    code = static_cast<std::uint16_t>(code % KEY_CNT);
    now->keys_down[code / 8] =
        static_cast<std::uint8_t>(now->keys_down[code / 8] ^ 1u << (code % 8));
  }
  for (int i = 0; i < changes / 4 % 4; ++i) {
    std::uint8_t pick = 0;
    std::int32_t value = 0;
    if (!in.take(&pick, 1) || !in.take(&value, 4)) break;
    now->axis_value[kDeclaredAxes[pick % kDeclaredAxes.size()].code] = value;
  }
  current->repairs.given(source.fd, *now);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::array<Limits, 4> limits{};
  if (!in.take(limits.data(), sizeof limits)) return 0;
  // Each layout alone; then two pads of one layout and the same limits act
  // exactly as one pad does for what they are handed, whichever of them
  // each record comes from.
  for (const LayoutUnderTest& layout : {kJoystick, kStandard}) {
    run_steps({{layout, limits}}, in);
    PadKind kind{layout, limits};
    Steps two = run_steps({kind, kind}, in);
    check(replay_on_one_pad(kind, two.given) == two.transcript);
  }
  // Pads of other limits and of the other layout beside each other.
  run_steps({{kJoystick, limits}, {kJoystick, turned(limits)}}, in);
  run_steps({{kJoystick, limits}, {kStandard, turned(limits)}}, in);
  run_steps({{kStandard, limits}, {kJoystick, turned(limits)}}, in);
  // A replay on a pipe beside the pad it replays: it is read as that pad is.
  for (const LayoutUnderTest& layout : {kJoystick, kStandard}) {
    run_steps({{layout, limits}, {layout, limits, true}}, in);
  }
  return 0;
}
