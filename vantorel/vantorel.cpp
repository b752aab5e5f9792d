// The gamepad handler of vantorel: the first stick turned in circles scrolls
// the wheel, the second stick moves the pointer on a 50 ms tick, and eight
// buttons become mouse buttons, Home, End and four Ctrl chords.  Which codes
// are the sticks and the eight buttons is the layout's business, decided for
// each pad at init from what it declares (see vantorel.h).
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
#include <span>

extern const char name[] = "vantorel";
extern const char description[] = "Convert gamepad event from device to mouse motion.\n";
extern const char version_information[] =
    "vantorel version 0.1\n"
    "Turns a gamepad into a pointer, a scroll wheel and browsing keys.\n"
    "Copyright (c) 2026 The velmora authors.\n";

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
enum class Press : std::uint8_t {
  nothing,           // a code within the table's span that has no function
  same_value,        // one key record with the button's value, whatever it is
  chord_on_release,  // Ctrl + key, pressed and released, when the button is released
};

struct ButtonRule {
  std::uint16_t key;
  Press press;
};

// Indexed by button code - BTN_TRIGGER: the numbered buttons 1 to 8.
constexpr std::array<ButtonRule, 8> joystick_button_table{{
    {KEY_W, Press::chord_on_release},         // 0x120 BTN_TRIGGER
    {KEY_HOME, Press::same_value},            // 0x121 BTN_THUMB
    {KEY_T, Press::chord_on_release},         // 0x122 BTN_THUMB2
    {KEY_END, Press::same_value},             // 0x123 BTN_TOP
    {KEY_PAGEUP, Press::chord_on_release},    // 0x124 BTN_TOP2
    {BTN_LEFT, Press::same_value},            // 0x125 BTN_PINKIE
    {KEY_PAGEDOWN, Press::chord_on_release},  // 0x126 BTN_BASE
    {BTN_RIGHT, Press::same_value},           // 0x127 BTN_BASE2
}};
static_assert(joystick_button_table.size() == BTN_BASE2 - BTN_TRIGGER + 1);

// Indexed by button code - BTN_SOUTH: the face buttons, the shoulders and
// the two small buttons between the sticks.  The digital trigger buttons,
// Mode and the stick clicks have no function.
constexpr std::array<ButtonRule, 12> standard_button_table{{
    {BTN_LEFT, Press::same_value},            // 0x130 BTN_SOUTH (A, cross)
    {BTN_RIGHT, Press::same_value},           // 0x131 BTN_EAST (B, circle)
    {0, Press::nothing},                      // 0x132 BTN_C
    {KEY_HOME, Press::same_value},            // 0x133 BTN_NORTH
    {KEY_END, Press::same_value},             // 0x134 BTN_WEST
    {0, Press::nothing},                      // 0x135 BTN_Z
    {KEY_PAGEUP, Press::chord_on_release},    // 0x136 BTN_TL (left shoulder)
    {KEY_PAGEDOWN, Press::chord_on_release},  // 0x137 BTN_TR (right shoulder)
    {0, Press::nothing},                      // 0x138 BTN_TL2
    {0, Press::nothing},                      // 0x139 BTN_TR2
    {KEY_W, Press::chord_on_release},         // 0x13a BTN_SELECT (back, view, share)
    {KEY_T, Press::chord_on_release},         // 0x13b BTN_START (menu, options)
}};
static_assert(standard_button_table.size() == BTN_START - BTN_SOUTH + 1);

// What an axis record moves: a stick axis of the state record, or nothing.
// After none, in the order of PadState::axes.
enum class AxisRole : std::uint8_t { none, wheel_x, wheel_y, pointer_x, pointer_y };

// One of the four axes a layout reads, in the state record's order: the
// first stick's x and y, then the second stick's x and y.
struct AxisSource {
  std::uint16_t code;
  const char* label;  // as the lines at start name it
};

using LayoutAxes = std::array<AxisSource, 4>;

constexpr LayoutAxes joystick_axes{{
    {ABS_X, "ABS_X"},
    {ABS_Y, "ABS_Y"},
    {ABS_Z, "ABS_Z"},
    {ABS_RZ, "ABS_RZ"},
}};

// ABS_Z and ABS_RZ are the analogue triggers here, resting at one end of
// their range: read as a stick they would run the pointer away.
constexpr LayoutAxes standard_axes{{
    {ABS_X, "ABS_X"},
    {ABS_Y, "ABS_Y"},
    {ABS_RX, "ABS_RX"},
    {ABS_RY, "ABS_RY"},
}};

// The role of every axis code, from the four a layout reads.
constexpr std::array<AxisRole, ABS_CNT> roles_of(const LayoutAxes& axes) {
  constexpr std::array<AxisRole, 4> in_order{AxisRole::wheel_x, AxisRole::wheel_y,
                                             AxisRole::pointer_x, AxisRole::pointer_y};
  std::array<AxisRole, ABS_CNT> roles{};
  for (std::size_t i = 0; i < axes.size(); ++i) roles[axes[i].code] = in_order[i];
  return roles;
}

struct Capability {
  unsigned long request;
  int code;
};

// What the virtual device declares, in the order it is declared: the wheel
// and the pointer, then every key and button either layout can emit.
constexpr std::array<Capability, 14> capability_table{{
    {UI_SET_EVBIT, EV_REL},
    {UI_SET_RELBIT, REL_WHEEL},
    {UI_SET_RELBIT, REL_X},
    {UI_SET_RELBIT, REL_Y},
    {UI_SET_EVBIT, EV_KEY},
    {UI_SET_KEYBIT, KEY_LEFTCTRL},
    {UI_SET_KEYBIT, KEY_HOME},
    {UI_SET_KEYBIT, KEY_END},
    {UI_SET_KEYBIT, KEY_PAGEUP},
    {UI_SET_KEYBIT, KEY_PAGEDOWN},
    {UI_SET_KEYBIT, KEY_W},
    {UI_SET_KEYBIT, KEY_T},
    {UI_SET_KEYBIT, BTN_LEFT},
    {UI_SET_KEYBIT, BTN_RIGHT},
}};
static_assert(capability_table.size() == 14);

constexpr bool key_declared(std::uint16_t key) {
  for (const Capability& c : capability_table) {
    if (c.request == UI_SET_KEYBIT && c.code == key) return true;
  }
  return false;
}

// Both layouts emit the same codes, so the device is the same whichever the
// pad has; a row naming an undeclared key breaks the build.
template <std::size_t N>
constexpr bool emits_only_declared_keys(const std::array<ButtonRule, N>& table) {
  for (const ButtonRule& rule : table) {
    if (rule.press != Press::nothing && !key_declared(rule.key)) return false;
  }
  return true;
}
static_assert(emits_only_declared_keys(joystick_button_table) &&
              emits_only_declared_keys(standard_button_table) && key_declared(KEY_LEFTCTRL));

}  // namespace

struct Layout {
  const char* name;      // as the lines at start call it
  bool named_for_first;  // whether a first pad of this layout says so at start
  LayoutAxes axes;
  std::array<AxisRole, ABS_CNT> roles;
  std::uint16_t first_button;  // the code of buttons[0]
  std::span<const ButtonRule> buttons;
};

// A first pad of the joystick layout names it nowhere: a run on such a pad
// prints what it always has.
constexpr Layout joystick_layout{"joystick layout",       false,       joystick_axes,
                                 roles_of(joystick_axes), BTN_TRIGGER, joystick_button_table};

constexpr Layout standard_layout{"standard gamepad layout", true,      standard_axes,
                                 roles_of(standard_axes),   BTN_SOUTH, standard_button_table};

namespace {

// The timer setting of the tick.
itimerval tick_itimerval;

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

void handle_button(const Layout& layout, std::uint16_t code, std::int32_t value) {
  if (code < layout.first_button) return;
  const std::size_t index = code - layout.first_button;
  if (index >= layout.buttons.size()) return;
  const ButtonRule& rule = layout.buttons[index];
  switch (rule.press) {
    case Press::nothing:
      break;
    case Press::same_value:
      send_key_report(rule.key, value);
      break;
    case Press::chord_on_release:
      // A chord button holds nothing on the device, so its leave lets go
      // of nothing there.
      if (value == 0 && !handing_on_leave()) send_ctrl_chord(rule.key);
      break;
  }
}

std::int32_t offset_from(std::int32_t value, std::int32_t center) {
  return clamp32(static_cast<std::int64_t>(value) - center);
}

// Each axis is measured against its own pad, and an axis the pad left out
// is not read at all: its records change nothing, of this pad or another.
// The pad's own offset is stored before the pad is named the one the tick
// reads: a tick in between finds the pad that sent before, with its own
// offset and range, and never this pad's earlier offset.
void handle_axis(HandlerState* s, int fd, PadState& pad, std::uint16_t code, std::int32_t value) {
  const Layout& layout = *pad.layout;
  if (code >= layout.roles.size()) return;
  const AxisRole role = layout.roles[code];
  if (role == AxisRole::none) return;
  const AxisCalibration& axis = pad.axes[static_cast<std::size_t>(role) - 1];
  if (axis.range <= 0) return;
  const std::int32_t offset = offset_from(value, axis.center);
  switch (role) {
    case AxisRole::wheel_x:
      s->x_offset = offset;
      s->x_range = axis.range;
      update_wheel(s);
      break;
    case AxisRole::wheel_y:
      s->y_offset = offset;
      s->y_range = axis.range;
      update_wheel(s);
      break;
    case AxisRole::pointer_x:
      pad.z_offset.store(offset);
      s->z_pad.store(fd);
      break;
    case AxisRole::pointer_y:
      pad.rz_offset.store(offset);
      s->rz_pad.store(fd);
      break;
    case AxisRole::none:
      break;
  }
}

// The pad on a descriptor, or none for one outside the table or without a
// pad.
// runs in signal context too: no allocation, no stdio.
PadState* pad_on(HandlerState& s, std::int32_t fd) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= s.pads.size()) return nullptr;
  PadState& pad = s.pads[static_cast<std::size_t>(fd)];
  return pad.layout != nullptr ? &pad : nullptr;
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

// One axis of the tick, from the pad that sent last on it: its offset and
// its range.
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

// Reads one axis's limits from a pad; an axis the pad lacks gives a
// left-out axis.
AxisCalibration query_axis(int fd, std::uint16_t code) {
  input_absinfo info{};
  if (ioctl(fd, EVIOCGABS(static_cast<unsigned>(code)), &info) < 0) return {0, 0};
  return calibrate_axis(info.minimum, info.maximum);
}

// Reads what a source declares into *bits.  A source that answers neither
// request (standard input, a pipe, a file) is no event device and declares
// nothing: false.
bool query_capabilities(int fd, CapabilityBits* bits) {
  *bits = {};
  if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof bits->keys), bits->keys.data()) < 0 ||
      ioctl(fd, EVIOCGBIT(EV_ABS, sizeof bits->axes), bits->axes.data()) < 0) {
    *bits = {};
    return false;
  }
  return true;
}

bool declares(std::span<const std::uint8_t> bits, unsigned code) {
  return code / 8 < bits.size() && ((bits[code / 8] >> (code % 8)) & 1) != 0;
}

// The labels of the layout's axes left out, each after a blank; "" for none.
using LeftOut = std::array<char, 64>;
static_assert(sizeof " ABS_RX ABS_RY ABS_RX ABS_RY" <= sizeof(LeftOut));

LeftOut left_out_axes(const Layout& layout, const std::array<AxisCalibration, 4>& axes) {
  LeftOut text{};
  for (std::size_t i = 0; i < axes.size(); ++i) {
    if (axes[i].range != 0) continue;
    std::strcat(text.data(), " ");
    std::strcat(text.data(), layout.axes[i].label);
  }
  return text;
}

// The lines the first pad gives at start, as they have always been: its
// layout when it is the standard one, and its axes left out.
void announce_first(const Layout& layout, const LeftOut& left_out) {
  if (layout.named_for_first) {
    std::fprintf(stderr, "%s: %s: pointer on %s %s\n", name, layout.name, layout.axes[2].label,
                 layout.axes[3].label);
  }
  if (left_out[0] != '\0') {
    std::fprintf(stderr, "%s: axes left out, missing or without range on the first device:%s\n",
                 name, left_out.data());
  }
}

// Whether the device declares a button that the layout turns into
// something.
bool declares_a_layout_button(const Layout& layout, const CapabilityBits& bits) {
  for (std::size_t i = 0; i < layout.buttons.size(); ++i) {
    if (layout.buttons[i].press != Press::nothing &&
        declares(bits.keys, static_cast<unsigned>(layout.first_button + i))) {
      return true;
    }
  }
  return false;
}

// A later pad of another layout than the first says so in one line, with
// its axes left out; one of the first pad's layout says nothing.  `number`
// is its place among the sources named, from 1.
void announce_later(int number, const Layout& layout, const LeftOut& left_out) {
  std::fprintf(stderr, "%s: device %d: %s: pointer on %s %s", name, number, layout.name,
               layout.axes[2].label, layout.axes[3].label);
  if (left_out[0] != '\0') std::fprintf(stderr, "; axes left out:%s", left_out.data());
  std::fputc('\n', stderr);
}

// The layout's four axes, in PadState::axes order.
std::array<AxisCalibration, 4> calibrate(int fd, const Layout& layout) {
  std::array<AxisCalibration, 4> axes{};
  for (std::size_t i = 0; i < axes.size(); ++i) axes[i] = query_axis(fd, layout.axes[i].code);
  return axes;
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

  // A blocked SIGALRM, inherited from whatever started the program (the
  // mask survives exec), would hold every tick back for good.  Unblocked
  // only now, with the handler in place, a SIGALRM already pending is one
  // harmless early tick.
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  if (sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr) < 0) std::perror("sigprocmask");

  tick_itimerval.it_interval = {0, 50000};
  tick_itimerval.it_value = {0, 50000};
  static_cast<void>(setitimer(ITIMER_REAL, &tick_itimerval, nullptr));
}

// The timer is disarmed, not put back as it was before the start: a timer
// inherited across exec comes with the default action for SIGALRM (exec
// resets caught signals), so its next expiry would kill the process during
// teardown.  Disarmed first, so no tick of this handler meets the default
// action either: one already due is delivered to the tick as the disarming
// returns.
void stop_tick() {
  static const itimerval disarmed{};
  static_cast<void>(setitimer(ITIMER_REAL, &disarmed, nullptr));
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
  bool wrote = false;
  if (PadState* pad = pad_on(s, s.z_pad.load())) {
    wrote = tick_axis(pad->z_offset, pad->axes[2].range, REL_X);
  }
  if (PadState* pad = pad_on(s, s.rz_pad.load())) {
    wrote = tick_axis(pad->rz_offset, pad->axes[3].range, REL_Y) || wrote;
  }
  if (wrote) end_report();
  errno = saved_errno;
}

void set_event_bits(int uinput_fd) {
  // A declaration the driver refuses only leaves that code out of the
  // device; the device is still worth creating, so no result is looked at.
  for (const Capability& c : capability_table) {
    static_cast<void>(ioctl(uinput_fd, c.request, c.code));
  }
}

const Layout& layout_for(const CapabilityBits& bits) {
  // The drivers that follow the kernel's standard gamepad layout name their
  // face buttons BTN_SOUTH and so on and put the second stick on ABS_RX and
  // ABS_RY.  A pad with only some of that keeps the joystick layout.
  const bool standard =
      declares(bits.keys, BTN_SOUTH) && declares(bits.axes, ABS_RX) && declares(bits.axes, ABS_RY);
  return standard ? standard_layout : joystick_layout;
}

void reset_state(HandlerState& s) {
  s.wheel_sector = 0;
  s.x_offset = 0;
  s.y_offset = 0;
  s.x_range = 0;
  s.y_range = 0;
  s.z_pad.store(-1);
  s.rz_pad.store(-1);
  for (PadState& pad : s.pads) {
    pad.layout = nullptr;
    pad.axes = {};
    pad.z_offset.store(0);
    pad.rz_offset.store(0);
  }
}

void take_pad(HandlerState& s, int fd, const Layout& layout,
              const std::array<AxisCalibration, 4>& axes) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= s.pads.size()) return;
  PadState& pad = s.pads[static_cast<std::size_t>(fd)];
  pad.layout = &layout;
  pad.axes = axes;
  pad.z_offset.store(0);
  pad.rz_offset.store(0);
  if (s.z_pad.load() < 0) {
    s.x_range = axes[0].range;
    s.y_range = axes[1].range;
    s.z_pad.store(fd);
    s.rz_pad.store(fd);
  }
}

HandlerState* init_event_handler(int count, const int* fds) {
  HandlerState& s = gamepad_state;
  reset_state(s);
  // Each pad is measured on its own and gets the layout it declares, all
  // before the tick starts.  A source that is no event device tells
  // nothing of itself and is read as the first one is (its layout and its
  // ranges), as records replayed from a pad usually are.
  const Layout* first_layout = &joystick_layout;
  std::array<AxisCalibration, 4> first_axes{};
  for (int i = 0; i < count; ++i) {
    CapabilityBits bits{};
    const bool event_device = query_capabilities(fds[i], &bits);
    if (i > 0 && !event_device) {
      take_pad(s, fds[i], *first_layout, first_axes);
      continue;
    }
    const Layout& layout = layout_for(bits);
    const std::array<AxisCalibration, 4> axes = calibrate(fds[i], layout);
    if (i == 0) {
      first_layout = &layout;
      first_axes = axes;
      // A first device with no button of either layout is no gamepad's own
      // node: a pad's motion sensors or touchpad (a DualSense makes both
      // beside the pad), a mouse or a keyboard.  Read as a pad it gives no
      // click and no key, and its axes, if any, drive the wheel and the
      // pointer, so the run says so once and carries on as asked.
      if (event_device && !declares_a_layout_button(joystick_layout, bits) &&
          !declares_a_layout_button(standard_layout, bits)) {
        std::fprintf(stderr,
                     "%s: the first device has no gamepad button: it is not a gamepad's own node "
                     "(a pad's motion sensors or touchpad, a mouse, a keyboard?)\n",
                     name);
      }
      announce_first(layout, left_out_axes(layout, axes));
    } else if (&layout != first_layout) {
      announce_later(i + 1, layout, left_out_axes(layout, axes));
    }
    take_pad(s, fds[i], layout, axes);
  }
  start_tick();
  return &s;
}

void handle_event(int fd, HandlerState* state, input_event ev) {
  PadState* pad = pad_on(*state, fd);
  if (pad == nullptr) return;
  switch (ev.type) {
    case EV_KEY:
      handle_button(*pad->layout, ev.code, ev.value);
      break;
    case EV_ABS:
      handle_axis(state, fd, *pad, ev.code, ev.value);
      break;
    default:
      break;
  }
}

void finalize_event_hander(HandlerState*) {
  stop_tick();
}
