// The gamepad handler over any calibration and arbitrary record streams,
// with timer ticks interleaved, on each of its two layouts in turn.  The
// input begins with the four axes' limits (minimum and maximum of the first
// stick's and the second stick's axes, 32 bits each, so ranges of 0, 1 and
// negative ones occur); each step after it is one byte,
// a tick when it is a multiple of 8 and otherwise followed by a record's
// type, code and value.  The state record is prepared from the calibration
// as init would, without the device query and the real timer.  After every
// step the target checks the rules that hold for any input: only declared
// codes, wheel amounts of 1 or 2, pointer steps of at most half the range's
// worth (10 on real sticks) while the stick stays within its limits, no change of state on ignored
// records, and (through the sanitizers) no division by zero or overflow.
#include <linux/input.h>
#include <signal.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "recording_emit.h"
#include "vantorel.h"

namespace {

struct Limits {
  std::int32_t minimum;
  std::int32_t maximum;
};

// The calibration's own promises: a positive range or none, the centre
// between the limits.
AxisCalibration checked_calibration(Limits l) {
  AxisCalibration c = calibrate_axis(l.minimum, l.maximum);
  std::int64_t span = static_cast<std::int64_t>(l.maximum) - l.minimum;
  if (span <= 0) {
    check(c.range == 0 && c.center == 0);
  } else {
    check(c.range == (span > INT32_MAX ? INT32_MAX : span));
    check(c.center == (static_cast<std::int64_t>(l.minimum) + l.maximum) / 2);
    check(c.center >= l.minimum && c.center <= l.maximum);
  }
  return c;
}

// The thirteen fields, for comparing the state before and after a step.
std::array<std::int32_t, 13> fields(const HandlerState& s) {
  return {s.wheel_sector, s.x_offset, s.y_offset, s.z_offset.load(), s.rz_offset.load(),
          s.x_range,      s.y_range,  s.z_range,  s.rz_range,        s.x_center,
          s.y_center,     s.z_center, s.rz_center};
}

bool declared(const Emitted& e) {
  if (e.type == EV_SYN) return e.code == SYN_REPORT && e.value == 0;
  if (e.type == EV_REL) return e.code == REL_X || e.code == REL_Y || e.code == REL_WHEEL;
  if (e.type != EV_KEY) return false;
  constexpr std::array<std::uint16_t, 9> keys = {
      KEY_LEFTCTRL, KEY_HOME, KEY_END, KEY_PAGEUP, KEY_PAGEDOWN, KEY_W, KEY_T, BTN_LEFT, BTN_RIGHT};
  for (std::uint16_t code : keys) {
    if (e.code == code) return true;
  }
  return false;
}

// The key records of a button, each followed by its report.
std::vector<Emitted> key_reports(
    std::initializer_list<std::pair<std::uint16_t, std::int32_t>> keys) {
  std::vector<Emitted> out;
  for (auto [code, value] : keys) {
    out.push_back(sent(EV_KEY, code, value));
    out.push_back(sent(EV_SYN, SYN_REPORT, 0));
  }
  return out;
}

struct Rule {
  std::uint16_t button;
  std::uint16_t key;
  bool chord;
};

// A layout as the handler's tables should make it, written out again here:
// its eight buttons and the codes of its second stick.
struct ExpectedLayout {
  const Layout* layout;
  std::array<Rule, 8> rules;
  std::uint16_t pointer_x;
  std::uint16_t pointer_y;
};

const std::array<ExpectedLayout, 2> layouts = {{
    {&joystick_layout,
     {{{BTN_TRIGGER, KEY_W, true},
       {BTN_THUMB, KEY_HOME, false},
       {BTN_THUMB2, KEY_T, true},
       {BTN_TOP, KEY_END, false},
       {BTN_TOP2, KEY_PAGEUP, true},
       {BTN_PINKIE, BTN_LEFT, false},
       {BTN_BASE, KEY_PAGEDOWN, true},
       {BTN_BASE2, BTN_RIGHT, false}}},
     ABS_Z,
     ABS_RZ},
    {&standard_layout,
     {{{BTN_SOUTH, BTN_LEFT, false},
       {BTN_EAST, BTN_RIGHT, false},
       {BTN_NORTH, KEY_HOME, false},
       {BTN_WEST, KEY_END, false},
       {BTN_TL, KEY_PAGEUP, true},
       {BTN_TR, KEY_PAGEDOWN, true},
       {BTN_SELECT, KEY_W, true},
       {BTN_START, KEY_T, true}}},
     ABS_RX,
     ABS_RY},
}};

std::vector<Emitted> expected_buttons(const ExpectedLayout& layout, std::uint16_t code,
                                      std::int32_t value) {
  for (const Rule& r : layout.rules) {
    if (r.button != code) continue;
    if (!r.chord) return key_reports({{r.key, value}});
    if (value != 0) return {};
    return key_reports({{KEY_LEFTCTRL, 1}, {r.key, 1}, {r.key, 0}, {KEY_LEFTCTRL, 0}});
  }
  return {};
}

// Whether a value lies within limits whose span fits the 32-bit range (a
// wider span is clamped, and the steps grow with it).
bool inside(Limits l, std::int32_t value) {
  std::int64_t span = static_cast<std::int64_t>(l.maximum) - l.minimum;
  return span <= INT32_MAX && value >= l.minimum && value <= l.maximum;
}

// Whether the last value stored for each second-stick axis lay within the
// axis's limits, as a real device's values do.
struct Within {
  bool z = true;
  bool rz = true;
};

// What a tick may write, given the fields before it.
void check_tick(const std::array<std::int32_t, 13>& before, const std::vector<Emitted>& out,
                Within within) {
  std::int32_t a = before[3];
  std::int32_t b = before[4];
  bool x = a != 0 && before[7] > 0;
  bool y = b != 0 && before[8] > 0;
  std::size_t records = (x ? 1u : 0u) + (y ? 1u : 0u);
  check(out.size() == (records == 0 ? 0 : records + 1));
  std::size_t next = 0;
  auto check_step = [&](std::uint16_t code, std::int32_t offset, std::int32_t range,
                        bool in_limits) {
    const Emitted& e = out[next++];
    check(!e.scroll && e.type == EV_REL && e.code == code);
    // The step has the offset's sign, or is 0 for a small one.
    check(offset > 0 ? e.value >= 0 : e.value <= 0);
    // Within the limits an offset is at most half the range, rounded up
    // (the centre is truncated toward zero, so with an odd range one
    // extreme is a unit further out): 10 for the ranges of real sticks, and
    // up to 20 for a range of 1.
    std::int64_t most = (static_cast<std::int64_t>(range) + 1) / 2 * 20 / range;
    if (in_limits) check(e.value >= -most && e.value <= most);
  };
  if (x) check_step(REL_X, a, before[7], within.z);
  if (y) check_step(REL_Y, b, before[8], within.rz);
  if (records != 0) check(out.back() == sent(EV_SYN, SYN_REPORT, 0));
}

void check_record(const ExpectedLayout& layout, const input_event& ev,
                  const std::array<std::int32_t, 13>& before, const HandlerState& after,
                  const std::vector<Emitted>& out) {
  for (const Emitted& e : out) check(declared(e));
  std::array<std::int32_t, 13> now = fields(after);
  check(now[0] >= 0 && now[0] <= 8);  // the wheel sector
  // Ranges and centres never change after calibration.
  for (std::size_t i = 5; i < 13; ++i) check(now[i] == before[i]);

  if (ev.type == EV_KEY) {
    check(now == before);
    check(out == expected_buttons(layout, ev.code, ev.value));
    return;
  }
  bool first_stick = ev.type == EV_ABS && (ev.code == ABS_X || ev.code == ABS_Y);
  bool second_stick =
      ev.type == EV_ABS && (ev.code == layout.pointer_x || ev.code == layout.pointer_y);
  if (first_stick) {
    // At most one wheel step of 1 or 2, with its report, and only when both
    // axes of the stick have a range.
    check(out.size() == 0 || out.size() == 2);
    if (!out.empty()) {
      check(out[0].scroll);
      std::int32_t amount = -out[0].value;
      check(amount == 1 || amount == -1 || amount == 2 || amount == -2);
      check(before[5] > 0 && before[6] > 0);
      check(out[1] == sent(EV_SYN, SYN_REPORT, 0));
    }
    return;
  }
  check(out.empty());
  if (second_stick) return;
  check(now == before);  // everything else leaves no trace
}

// One run of the steps on one layout.  Everything the other layout reads
// (the triggers of the standard one, say) must leave no trace on this one.
void run_steps(const ExpectedLayout& layout, const std::array<Limits, 4>& limits, Reader in) {
  HandlerState& s = gamepad_state;
  AxisCalibration x = checked_calibration(limits[0]);
  AxisCalibration y = checked_calibration(limits[1]);
  AxisCalibration z = checked_calibration(limits[2]);
  AxisCalibration rz = checked_calibration(limits[3]);
  s.wheel_sector = 0;
  s.x_offset = 0;
  s.y_offset = 0;
  s.z_offset.store(0);
  s.rz_offset.store(0);
  s.x_range = x.range;
  s.y_range = y.range;
  s.z_range = z.range;
  s.rz_range = rz.range;
  s.x_center = x.center;
  s.y_center = y.center;
  s.z_center = z.center;
  s.rz_center = rz.center;
  gamepad_layout = layout.layout;

  Within within;
  for (;;) {
    std::uint8_t op = 0;
    if (!in.take(&op, 1)) break;
    std::array<std::int32_t, 13> before = fields(s);
    clear_emitted();
    if (op % 8 == 0) {
      alarm_handler(SIGALRM);
      check_tick(before, emitted(), within);
      std::array<std::int32_t, 13> now = fields(s);
      // A tick changes nothing but the second stick's offsets, each by at
      // most one step toward the centre.
      for (std::size_t i = 0; i < 13; ++i) {
        if (i == 3 || i == 4) {
          check(now[i] == before[i] || now[i] == before[i] - 1);
        } else {
          check(now[i] == before[i]);
        }
      }
      continue;
    }
    input_event ev{};
    if (!in.take(&ev.type, 2) || !in.take(&ev.code, 2) || !in.take(&ev.value, 4)) break;
    handle_event(-1, &s, ev);
    check_record(layout, ev, before, s, emitted());
    if (ev.type == EV_ABS && ev.code == layout.pointer_x) within.z = inside(limits[2], ev.value);
    if (ev.type == EV_ABS && ev.code == layout.pointer_y) within.rz = inside(limits[3], ev.value);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::array<Limits, 4> limits{};
  if (!in.take(limits.data(), sizeof limits)) return 0;
  for (const ExpectedLayout& layout : layouts) run_steps(layout, limits, in);
  return 0;
}
