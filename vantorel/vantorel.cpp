// The gamepad handler of vantorel: the first stick turned in circles scrolls
// the wheel, the second stick moves the pointer on a 50 ms tick, and eight
// buttons become mouse buttons, Home, End and four Ctrl chords.
//
// Every report this handler writes ends with its own SYN_REPORT.  The input
// core holds a device's records until a sync arrives (or its small frame
// buffer fills), so records without one would reach the desktop late, in
// bursts, or not at all while the sticks rest.
#include "vantorel.h"

#include <linux/input.h>
#include <linux/uinput.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

extern const char name[] = "vantorel";
extern const char description[] = "Convert gamepad event from device to mouse motion.\n";
extern const char version_information[] =
    "vantorel version 0.1\n"
    "Turns a gamepad into a pointer, a scroll wheel and browsing keys.\n"
    "The gamepad handler is written and kept by the velmora authors.\n";

HandlerState gamepad_state;

namespace {

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();

// Limits far beyond any real gamepad can push results past 32 bits; they are
// worked out in 64 bits and clamped, which leaves real ranges unchanged.
constexpr std::int32_t clamp32(std::int64_t value) {
  if (value > kInt32Max) return kInt32Max;
  if (value < kInt32Min) return kInt32Min;
  return static_cast<std::int32_t>(value);
}

constexpr std::int64_t magnitude(std::int64_t value) {
  return value < 0 ? -value : value;
}

// Wheel amount by previous sector (row) and new sector (column).  One or two
// sectors clockwise give a positive amount, anticlockwise a negative one;
// moves of three or four sectors and moves through the centre zone give none.
constexpr std::array<std::array<std::int32_t, 9>, 9> movement_table{{
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 1, 2, 0, 0, 0, -2, -1},
    {0, -1, 0, 1, 2, 0, 0, 0, -2},
    {0, -2, -1, 0, 1, 2, 0, 0, 0},
    {0, 0, -2, -1, 0, 1, 2, 0, 0},
    {0, 0, 0, -2, -1, 0, 1, 2, 0},
    {0, 0, 0, 0, -2, -1, 0, 1, 2},
    {0, 2, 0, 0, 0, -2, -1, 0, 1},
    {0, 1, 2, 0, 0, 0, -2, -1, 0},
}};
static_assert(movement_table.size() == 9 && movement_table[0].size() == 9);

// The rule the table is written from, so a mistyped entry breaks the build.
constexpr bool movement_table_follows_its_rule() {
  for (int p = 0; p < 9; ++p) {
    for (int n = 0; n < 9; ++n) {
      int expected = 0;
      if (p != 0 && n != 0) {
        constexpr std::array<int, 8> by_distance{0, 1, 2, 0, 0, 0, -2, -1};
        expected = by_distance[static_cast<std::size_t>((n - p + 8) % 8)];
      }
      if (movement_table[static_cast<std::size_t>(p)][static_cast<std::size_t>(n)] != expected) {
        return false;
      }
    }
  }
  return true;
}
static_assert(movement_table_follows_its_rule());

// What one gamepad button becomes.
enum class Press {
  same_value,        // one key record with the button's value, whatever it is
  chord_on_release,  // Ctrl + key, pressed and released, when the button is released
};

struct ButtonRule {
  std::uint16_t key;
  Press press;
};

// Indexed by button code - BTN_TRIGGER.
constexpr std::array<ButtonRule, 8> button_table{{
    {KEY_W, Press::chord_on_release},         // 0x120 BTN_TRIGGER
    {KEY_HOME, Press::same_value},            // 0x121 BTN_THUMB
    {KEY_T, Press::chord_on_release},         // 0x122 BTN_THUMB2
    {KEY_END, Press::same_value},             // 0x123 BTN_TOP
    {KEY_PAGEUP, Press::chord_on_release},    // 0x124 BTN_TOP2
    {BTN_LEFT, Press::same_value},            // 0x125 BTN_PINKIE
    {KEY_PAGEDOWN, Press::chord_on_release},  // 0x126 BTN_BASE
    {BTN_RIGHT, Press::same_value},           // 0x127 BTN_BASE2
}};
static_assert(button_table.size() == BTN_BASE2 - BTN_TRIGGER + 1);

// The timer setting of the tick, and the one it replaced.
itimerval tick_itimerval;
itimerval old_itimerval;

// runs in signal context: no allocation, no stdio, one write per record.
void end_report() {
  send_event(EV_SYN, SYN_REPORT, 0);
}

void send_key_report(std::uint16_t code, std::int32_t value) {
  send_event(EV_KEY, code, value);
  end_report();
}

// Four reports, as a keyboard sends a chord: Ctrl down, key down, key up, Ctrl up.
void send_ctrl_chord(std::uint16_t key) {
  send_key_report(KEY_LEFTCTRL, 1);
  send_key_report(key, 1);
  send_key_report(key, 0);
  send_key_report(KEY_LEFTCTRL, 0);
}

void handle_button(std::uint16_t code, std::int32_t value) {
  if (code < BTN_TRIGGER || code > BTN_BASE2) return;
  const ButtonRule& rule = button_table[code - BTN_TRIGGER];
  switch (rule.press) {
    case Press::same_value:
      send_key_report(rule.key, value);
      break;
    case Press::chord_on_release:
      if (value == 0) send_ctrl_chord(rule.key);
      break;
  }
}

std::int32_t offset_from(std::int32_t value, std::int32_t center) {
  return clamp32(static_cast<std::int64_t>(value) - center);
}

void handle_axis(HandlerState* s, std::uint16_t code, std::int32_t value) {
  switch (code) {
    case ABS_X:
      s->x_offset = offset_from(value, s->x_center);
      update_wheel(s);
      break;
    case ABS_Y:
      s->y_offset = offset_from(value, s->y_center);
      update_wheel(s);
      break;
    case ABS_Z:
      s->z_offset.store(offset_from(value, s->z_center));
      break;
    case ABS_RZ:
      s->rz_offset.store(offset_from(value, s->rz_center));
      break;
    default:
      break;
  }
}

// Four fifths of the half range, made integer twice; 0 for ranges below 4.
std::int64_t centre_threshold(std::int32_t range) {
  return (static_cast<std::int64_t>(range / 2) * 4) / 5;
}

// The sector of a stick position; see HandlerState::wheel_sector.
std::int32_t sector_of(std::int64_t x, std::int64_t y, std::int64_t tx, std::int64_t ty) {
  std::int64_t ax = magnitude(x);
  std::int64_t ay = magnitude(y);
  // The centre zone is a rectangle, not a circle.
  if (ax < tx && ay < ty) return 0;
  if (ax > 2 * ay) return x > 0 ? 3 : 7;
  if (ay > 2 * ax) return y > 0 ? 5 : 1;
  if (y > 0) return x > 0 ? 4 : 6;
  return x > 0 ? 2 : 8;
}

// runs in signal context: no allocation, no stdio, one write per record.
// Returns whether a record was written.
bool tick_axis(std::atomic<std::int32_t>& offset, std::int32_t range, std::uint16_t code) {
  std::int32_t a = offset.load();
  if (a == 0 || range <= 0) return false;
  // With an odd range and a centre truncated downward, the positive extreme
  // is one step further out than the negative one.  Taking it one step back
  // (and keeping it there) makes both extremes move the pointer equally fast.
  // Only an odd range can equal 2a - 1.
  if (2 * static_cast<std::int64_t>(a) - 1 == range) {
    --a;
    // The main flow cannot run while the tick does, so nothing can slip in
    // between the load and this store.
    offset.store(a);
  }
  send_event(EV_REL, code, clamp32(static_cast<std::int64_t>(a) * 20 / range));
  return true;
}

const char* axis_label(std::uint16_t code) {
  switch (code) {
    case ABS_X:
      return "ABS_X";
    case ABS_Y:
      return "ABS_Y";
    case ABS_Z:
      return "ABS_Z";
    default:
      return "ABS_RZ";
  }
}

// Reads one axis's limits from the first device; an axis the device lacks,
// or a device that is no event device at all, gives a left-out axis.
AxisCalibration query_axis(int fd, std::uint16_t code) {
  input_absinfo info{};
  if (ioctl(fd, EVIOCGABS(static_cast<unsigned>(code)), &info) < 0) return {0, 0};
  return calibrate_axis(info.minimum, info.maximum);
}

void calibrate(int fd) {
  struct Axis {
    std::uint16_t code;
    std::int32_t* range;
    std::int32_t* center;
  };
  HandlerState& s = gamepad_state;
  const std::array<Axis, 4> axes{{
      {ABS_X, &s.x_range, &s.x_center},
      {ABS_Y, &s.y_range, &s.y_center},
      {ABS_Z, &s.z_range, &s.z_center},
      {ABS_RZ, &s.rz_range, &s.rz_center},
  }};

  char left_out[64] = "";
  for (const Axis& axis : axes) {
    AxisCalibration c = query_axis(fd, axis.code);
    *axis.range = c.range;
    *axis.center = c.center;
    if (c.range == 0) {
      std::strcat(left_out, " ");
      std::strcat(left_out, axis_label(axis.code));
    }
  }
  if (left_out[0] != '\0') {
    std::fprintf(stderr, "%s: axes left out, missing or without range on the first device:%s\n",
                 name, left_out);
  }
}

// The tick stays installed, never nests (SIGALRM waits while it runs) and
// lets the system calls it interrupts resume.
void start_tick() {
  struct sigaction action {};
  action.sa_handler = alarm_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Nothing is reported if the tick cannot start: the pointer then never
  // moves and everything else works.  The timer is armed only once the
  // handler is in place, so no expiry can meet the default action.
  if (sigaction(SIGALRM, &action, nullptr) < 0) return;

  tick_itimerval.it_interval = {0, 50000};
  tick_itimerval.it_value = {0, 50000};
  old_itimerval = {};
  static_cast<void>(setitimer(ITIMER_REAL, &tick_itimerval, &old_itimerval));
}

// Putting the old setting back first ends this handler's ticks before the
// default action returns.
void stop_tick() {
  static_cast<void>(setitimer(ITIMER_REAL, &old_itimerval, nullptr));
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  static_cast<void>(sigaction(SIGALRM, &action, nullptr));
}

}  // namespace

AxisCalibration calibrate_axis(std::int32_t minimum, std::int32_t maximum) {
  std::int64_t range = static_cast<std::int64_t>(maximum) - minimum;
  if (range <= 0) return {0, 0};
  // The centre lies between the limits, so it always fits in 32 bits.
  auto center = static_cast<std::int32_t>((static_cast<std::int64_t>(minimum) + maximum) / 2);
  return {clamp32(range), center};
}

void update_wheel(HandlerState* s) {
  // An axis of the first stick left out means no circle can be turned.
  if (s->x_range <= 0 || s->y_range <= 0) return;

  std::int32_t sector = sector_of(s->x_offset, s->y_offset, centre_threshold(s->x_range),
                                  centre_threshold(s->y_range));
  std::int32_t previous = s->wheel_sector;
  s->wheel_sector = sector;
  std::int32_t amount =
      movement_table[static_cast<std::size_t>(previous)][static_cast<std::size_t>(sector)];
  if (amount != 0) {
    report_scroll(amount);
    end_report();
  }
}

// runs in signal context: no allocation, no stdio, lock-free atomics only,
// one write per record.
void alarm_handler(int) {
  // The tick may fall between a failing system call of the main flow and
  // its look at errno.
  int saved_errno = errno;
  HandlerState& s = gamepad_state;
  bool wrote = tick_axis(s.z_offset, s.z_range, REL_X);
  wrote = tick_axis(s.rz_offset, s.rz_range, REL_Y) || wrote;
  if (wrote) end_report();
  errno = saved_errno;
}

void set_event_bits(int uinput_fd) {
  // A declaration the driver refuses only leaves that code out of the
  // device; the device is still worth creating, so no result is looked at.
  static_cast<void>(ioctl(uinput_fd, UI_SET_EVBIT, EV_REL));
  static_cast<void>(ioctl(uinput_fd, UI_SET_RELBIT, REL_WHEEL));
  static_cast<void>(ioctl(uinput_fd, UI_SET_RELBIT, REL_X));
  static_cast<void>(ioctl(uinput_fd, UI_SET_RELBIT, REL_Y));
  static_cast<void>(ioctl(uinput_fd, UI_SET_EVBIT, EV_KEY));
  static_cast<void>(ioctl(uinput_fd, UI_SET_KEYBIT, KEY_LEFTCTRL));
  static_cast<void>(ioctl(uinput_fd, UI_SET_KEYBIT, KEY_HOME));
  static_cast<void>(ioctl(uinput_fd, UI_SET_KEYBIT, KEY_END));
  static_cast<void>(ioctl(uinput_fd, UI_SET_KEYBIT, KEY_PAGEUP));
  static_cast<void>(ioctl(uinput_fd, UI_SET_KEYBIT, KEY_PAGEDOWN));
  static_cast<void>(ioctl(uinput_fd, UI_SET_KEYBIT, KEY_W));
  static_cast<void>(ioctl(uinput_fd, UI_SET_KEYBIT, KEY_T));
  static_cast<void>(ioctl(uinput_fd, UI_SET_KEYBIT, BTN_LEFT));
  static_cast<void>(ioctl(uinput_fd, UI_SET_KEYBIT, BTN_RIGHT));
}

HandlerState* init_event_handler(int, const int* fds) {
  HandlerState& s = gamepad_state;
  s.wheel_sector = 0;
  s.x_offset = 0;
  s.y_offset = 0;
  s.z_offset.store(0);
  s.rz_offset.store(0);
  // Only the first device named is measured; every source is read against it.
  calibrate(fds[0]);
  start_tick();
  return &s;
}

void handle_event(int, HandlerState* state, input_event ev) {
  switch (ev.type) {
    case EV_KEY:
      handle_button(ev.code, ev.value);
      break;
    case EV_ABS:
      handle_axis(state, ev.code, ev.value);
      break;
    default:
      break;
  }
}

void finalize_event_hander(HandlerState*) {
  stop_tick();
}
