// The gamepad handler of vantorel: the first stick turned in circles scrolls
// the wheel, the second stick moves the pointer on a 50 ms tick, and eight
// buttons become mouse buttons, Home, End and four Ctrl chords.  What the
// eight buttons are follows the codes each pad declares; which axes move the
// pointer follows where they rest (see pointer_axes_for).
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

// The axes' names, as the lines at start give them.
constexpr std::array<const char*, kStickAxes> axis_label_table{
    "ABS_X", "ABS_Y", "ABS_Z", "ABS_RX", "ABS_RY", "ABS_RZ",
};
static_assert(axis_label_table.size() == ABS_RZ + 1);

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

// A button layout, and the second stick that goes with it on the pads it is
// named after: a pad whose pointer is on those two axes is of the layout,
// one whose pointer is on others has its buttons alone.
struct Layout {
  const char* name;          // as the lines at start call it, with the layout's own pointer
  const char* buttons_name;  // and with another
  int own_x;                 // the layout's own pointer axes
  int own_y;
  std::uint16_t first_button;  // the code of buttons[0]
  std::span<const ButtonRule> buttons;
};

constexpr Layout joystick_layout{"joystick layout", "joystick buttons",   ABS_Z, ABS_RZ,
                                 BTN_TRIGGER,       joystick_button_table};

constexpr Layout standard_layout{
    "standard gamepad layout", "standard gamepad buttons", ABS_RX, ABS_RY, BTN_SOUTH,
    standard_button_table};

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

// The pointer's axis along X (which 0) or Y (which 1) in a pointer_axes()
// value, or kNoAxis.
// runs in signal context too: no allocation, no stdio.
int pointer_code(std::int32_t pointer, int which) {
  if (pointer < 0) return kNoAxis;
  return ((pointer >> (8 * which)) & 0xff) - 1;
}

// Each axis is measured against its own pad, and an axis the pad left out
// is not read at all: its records change nothing, of this pad or another.
// An axis moves the pointer only once the pad's pointer axes are decided
// and it is one of them.  The pad's own offset is stored before the pad is
// named the one the tick reads: a tick in between finds the pad that sent
// before, with its own offset and range, and never this pad's earlier
// offset.
void handle_axis(HandlerState* s, int fd, PadState& pad, std::uint16_t code, std::int32_t value) {
  if (code >= pad.axes.size()) return;
  const AxisCalibration& axis = pad.axes[code];
  if (axis.range <= 0) return;
  pad.values[code] = value;
  const std::int32_t offset = offset_from(value, axis.center);
  if (code == ABS_X) {
    s->x_offset = offset;
    s->x_range = axis.range;
    update_wheel(s);
  } else if (code == ABS_Y) {
    s->y_offset = offset;
    s->y_range = axis.range;
    update_wheel(s);
  } else if (code == pointer_code(pad.pointer.load(), 0)) {
    pad.z_offset.store(offset);
    s->z_pad.store(fd);
  } else if (code == pointer_code(pad.pointer.load(), 1)) {
    pad.rz_offset.store(offset);
    s->rz_pad.store(fd);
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

// Reads one axis's limits and where it stands from a pad; an axis the pad
// lacks gives a left-out axis.
AxisCalibration query_axis(int fd, std::uint16_t code, std::int32_t* value) {
  input_absinfo info{};
  *value = 0;
  if (ioctl(fd, EVIOCGABS(static_cast<unsigned>(code)), &info) < 0) return {0, 0};
  *value = info.value;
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

// Whether where the kernel says a pad's axes stand at open is where they
// are.  The HID core starts every axis of a new device at 0 (hid-generic
// and hid-sony over USB, Bluetooth or uhid alike), and leaves it there
// until the device's first report; so a pad whose candidates for the
// pointer all read 0 may not have reported yet, and is read at its first
// SYN_REPORT instead.  One that has reported has some of them away from 0:
// a stick of 0..255 rests at 128, and a driver that sets its own start
// values (hid-playstation's sticks read 128 before any report) says so
// too.  A pad whose candidates all truly rest at 0 (sticks centred on 0,
// triggers at 0) is only read a report later.
bool values_known_at_open(const StickAxes& axes, const StickValues& values) {
  bool any = false;
  for (int code : {ABS_Z, ABS_RX, ABS_RY, ABS_RZ}) {
    const auto c = static_cast<std::size_t>(code);
    if (axes[c].range <= 0) continue;
    if (values[c] != 0) return true;
    any = true;
  }
  return !any;
}

// The two axes the pointer reads: ABS_RX and ABS_RY when it is on either of
// them, else ABS_Z and ABS_RZ.
std::array<int, 2> pointer_pair(std::int32_t pointer) {
  const int x = pointer_code(pointer, 0);
  const int y = pointer_code(pointer, 1);
  if (x == ABS_RX || y == ABS_RY) return {ABS_RX, ABS_RY};
  return {ABS_Z, ABS_RZ};
}

// A line of text at start, built without allocation.
using Line = std::array<char, 192>;

void append(Line& line, const char* text) {
  const std::size_t used = std::strlen(line.data());
  std::snprintf(line.data() + used, line.size() - used, "%s", text);
}

// The axes among `codes` that the pad leaves out, each after a blank.
Line left_out_among(const StickAxes& axes, std::initializer_list<int> codes) {
  Line text{};
  for (int code : codes) {
    if (axes[static_cast<std::size_t>(code)].range > 0) continue;
    append(text, " ");
    append(text, axis_label_table[static_cast<std::size_t>(code)]);
  }
  return text;
}

// The axes a first pad leaves out, as it is known at open: the first stick's,
// and the second stick's pair it can have (ABS_RX and ABS_RY when it has
// both, ABS_Z and ABS_RZ otherwise).
Line left_out_at_open(const StickAxes& axes) {
  if (axes[ABS_RX].range > 0 && axes[ABS_RY].range > 0) return left_out_among(axes, {ABS_X, ABS_Y});
  return left_out_among(axes, {ABS_X, ABS_Y, ABS_Z, ABS_RZ});
}

// The line that says what a pad's buttons and pointer are, once its pointer
// is decided: "[device N: ]LAYOUT: pointer on A B", for a later pad followed
// by the axes it leaves out, and by those of the pair that rest at an end
// and so move nothing.  A pad of the joystick layout with its pointer on
// both ABS_Z and ABS_RZ says nothing: a run on such a pad prints what it
// always has.  Pads that are no event device say nothing either.
void announce_pointer(const PadState& pad) {
  const std::int32_t pointer = pad.pointer.load();
  const std::array<int, 2> pair = pointer_pair(pointer);
  const bool plain = pad.layout == &joystick_layout && pointer_code(pointer, 0) == ABS_Z &&
                     pointer_code(pointer, 1) == ABS_RZ;
  if (pad.number <= 0 || plain) return;
  const bool own = pair[0] == pad.layout->own_x;
  Line line{};
  if (pad.number > 1) {
    std::snprintf(line.data(), line.size(), "device %d: ", pad.number);
  }
  append(line, own ? pad.layout->name : pad.layout->buttons_name);
  append(line, ": pointer on ");
  append(line, axis_label_table[static_cast<std::size_t>(pair[0])]);
  append(line, " ");
  append(line, axis_label_table[static_cast<std::size_t>(pair[1])]);
  if (pad.number > 1) {
    const Line left_out = left_out_among(pad.axes, {ABS_X, ABS_Y, pair[0], pair[1]});
    if (left_out[0] != '\0') {
      append(line, "; axes left out:");
      append(line, left_out.data());
    }
  }
  Line at_an_end{};
  for (std::size_t i = 0; i < pair.size(); ++i) {
    const auto code = static_cast<std::size_t>(pair[i]);
    if (pad.axes[code].range > 0 && pointer_code(pointer, static_cast<int>(i)) == kNoAxis) {
      append(at_an_end, " ");
      append(at_an_end, axis_label_table[code]);
    }
  }
  if (at_an_end[0] != '\0') {
    append(line, "; resting at an end, not read:");
    append(line, at_an_end.data());
  }
  std::fprintf(stderr, "%s: %s\n", name, line.data());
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

// The pad's pointer offsets from where its pointer axes stand.
void offsets_from_values(PadState& pad, std::int32_t pointer) {
  std::array<std::atomic<std::int32_t>*, 2> offsets{&pad.z_offset, &pad.rz_offset};
  for (int which = 0; which < 2; ++which) {
    const int code = pointer_code(pointer, which);
    const auto index = static_cast<std::size_t>(which);
    if (code == kNoAxis) {
      offsets[index]->store(0);
      continue;
    }
    const AxisCalibration& axis = pad.axes[static_cast<std::size_t>(code)];
    offsets[index]->store(offset_from(pad.values[static_cast<std::size_t>(code)], axis.center));
  }
}

// At a report of a pad whose pointer is not decided yet: its values are its
// own now, so the rule may tell.  The offsets go in before the pointer is
// published, so the tick finds either no pointer axis or the axis with its
// offset.
void settle_pointer(PadState& pad) {
  const std::int32_t pointer = pointer_axes_for(*pad.layout, pad.axes, pad.values);
  if (pointer == kPointerUndecided) return;
  offsets_from_values(pad, pointer);
  pad.pointer.store(pointer);
  announce_pointer(pad);
}

// Where an axis rests: at its centre, at an end, in between, or not there.
enum class Rest : std::uint8_t { absent, centre, end, between };

// Within an eighth of the range of the centre is the centre, within an
// eighth of either end is that end.  A stick let go springs back well
// inside its centre band (its flat is a sixteenth of the range on
// hid-generic, a 64th on xpad), and a trigger let go sits at its end; one
// that reads in between is being held, and tells nothing.
Rest rest_of(const AxisCalibration& axis, std::int32_t value) {
  if (axis.range <= 0) return Rest::absent;
  const std::int64_t from_centre = magnitude(static_cast<std::int64_t>(value) - axis.center);
  const std::int64_t eighth = axis.range / 8;
  if (from_centre <= eighth) return Rest::centre;
  if (from_centre >= axis.range / 2 - eighth) return Rest::end;
  return Rest::between;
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
    const int code = pointer_code(pad->pointer.load(), 0);
    if (code != kNoAxis) {
      wrote = tick_axis(pad->z_offset, pad->axes[static_cast<std::size_t>(code)].range, REL_X);
    }
  }
  if (PadState* pad = pad_on(s, s.rz_pad.load())) {
    const int code = pointer_code(pad->pointer.load(), 1);
    if (code != kNoAxis) {
      wrote = tick_axis(pad->rz_offset, pad->axes[static_cast<std::size_t>(code)].range, REL_Y) ||
              wrote;
    }
  }
  if (wrote) end_report();
  errno = saved_errno;
}

void set_event_bits(int uinput_fd, int /*count*/, const int* /*fds*/) {
  // A declaration the driver refuses only leaves that code out of the
  // device; the device is still worth creating, so no result is looked at.
  for (const Capability& c : capability_table) {
    static_cast<void>(ioctl(uinput_fd, c.request, c.code));
  }
}

const Layout& layout_for(const CapabilityBits& bits) {
  // The HID core gives a Game Pad BTN_SOUTH and up and a Joystick
  // BTN_TRIGGER and up, and the vendor drivers of today's pads (xpad,
  // hid-playstation, hid-nintendo, ...) name theirs BTN_SOUTH and so on.
  return declares(bits.keys, BTN_SOUTH) ? standard_layout : joystick_layout;
}

// The pointer's axes, from where a pad's axes rest (rest_of: at the centre,
// at an end, or in between, by an eighth of the range).
//
// - ABS_RX and ABS_RY, when both rest at their centre;
// - else, when none of ABS_RX, ABS_RY, ABS_Z and ABS_RZ is in between,
//   ABS_Z and ABS_RZ: on a pad of the standard layout's buttons (a Game
//   Pad) when both rest at their centre, on one of the joystick layout's (a
//   Joystick: a flight stick's throttle on ABS_Z, its twist on ABS_RZ) each
//   one that rests at its centre;
// - else nothing yet: the rule is asked again at the pad's next report.
// An axis that rests at an end of its range is a trigger (or a throttle),
// and never moves the pointer.
//
// The ranges and flat the kernel gives cannot tell a stick from a trigger:
//   pad (driver)                      ABS_RX/RY             ABS_Z/RZ           pointer
//   DualSense (hid-playstation)       0..255, at 128        0..255, at 0       RX RY
//   DualShock 4 (hid-sony, 6.1)       0..255 flat 15, 128   0..255 flat 15, 0  RX RY
//   DualShock 4 (hid-playstation)     0..255, at 128        0..255, at 0       RX RY
//   Xbox pads (xpad)                  -32768..32767, at 0   0..1023, at 0      RX RY
//   Switch Pro (hid-nintendo)         -32767..32767, at 0   none               RX RY
//   Xbox One S, Series, Bluetooth     none                  0..65535, 32768    Z RZ
//     (hid-microsoft; triggers on ABS_BRAKE and ABS_GAS)
//   Stadia, 8BitDo D-input (generic)  none                  1..255, at 128     Z RZ
//   Luna over USB (hid-generic)       0..255 flat 15, at 0  0..255 flat 15, 128  Z RZ
//   DragonRise (hid-dr)               none                  0..255, at 127     Z RZ
// The Luna and the DualShock 4 through hid-sony declare the same ranges and
// flat on all four axes; only where they rest tells which pair is the
// stick.  A stick's spring holds it at its centre and a trigger's at its
// end, so the values of a report of a pad nobody touches tell, and they do
// for every pad above.  A report made while a stick is pushed or a trigger
// held can mislead only where an axis rests in the band of the other kind:
// a stick pushed to its rim reads as an end, which never gives it the
// pointer, and a half-pulled trigger reads in between, which waits.  Only a
// trigger held near its middle could pass for a stick's centre.
std::int32_t pointer_axes_for(const Layout& layout, const StickAxes& axes,
                              const StickValues& values) {
  std::array<Rest, kStickAxes> rest{};
  for (std::size_t code = 0; code < rest.size(); ++code)
    rest[code] = rest_of(axes[code], values[code]);
  if (rest[ABS_RX] == Rest::centre && rest[ABS_RY] == Rest::centre) {
    return pointer_axes(ABS_RX, ABS_RY);
  }
  for (int code : {ABS_Z, ABS_RX, ABS_RY, ABS_RZ}) {
    if (rest[static_cast<std::size_t>(code)] == Rest::between) return kPointerUndecided;
  }
  const bool z = rest[ABS_Z] == Rest::centre;
  const bool rz = rest[ABS_RZ] == Rest::centre;
  if (&layout == &joystick_layout ? !z && !rz : !z || !rz) return kPointerUndecided;
  return pointer_axes(z ? ABS_Z : kNoAxis, rz ? ABS_RZ : kNoAxis);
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
    pad.values = {};
    pad.number = 0;
    pad.pointer.store(kPointerUndecided);
    pad.z_offset.store(0);
    pad.rz_offset.store(0);
  }
}

namespace {

// Makes `fd` a pad; see take_pad.  `values` are where its axes stand as far
// as known, `pointer` its pointer's axes if already decided.
void take_pad_as(HandlerState& s, int fd, const Layout& layout, const StickAxes& axes,
                 const StickValues& values, std::int32_t pointer, int number) {
  if (fd < 0 || static_cast<std::size_t>(fd) >= s.pads.size()) return;
  PadState& pad = s.pads[static_cast<std::size_t>(fd)];
  pad.layout = &layout;
  pad.axes = axes;
  pad.values = values;
  pad.number = number;
  pad.z_offset.store(0);
  pad.rz_offset.store(0);
  pad.pointer.store(pointer);
  if (s.z_pad.load() < 0) {
    s.x_range = axes[ABS_X].range;
    s.y_range = axes[ABS_Y].range;
    s.z_pad.store(fd);
    s.rz_pad.store(fd);
  }
}

// Where a pad rests as far as its ranges tell: every axis at its centre.
StickValues centres_of(const StickAxes& axes) {
  StickValues values{};
  for (std::size_t code = 0; code < axes.size(); ++code) values[code] = axes[code].center;
  return values;
}

}  // namespace

void take_pad(HandlerState& s, int fd, const Layout& layout,
              const std::array<AxisCalibration, 4>& axes) {
  StickAxes by_code{};
  by_code[ABS_X] = axes[0];
  by_code[ABS_Y] = axes[1];
  by_code[static_cast<std::size_t>(layout.own_x)] = axes[2];
  by_code[static_cast<std::size_t>(layout.own_y)] = axes[3];
  take_pad_as(s, fd, layout, by_code, centres_of(by_code), pointer_axes(layout.own_x, layout.own_y),
              0);
}

void take_opened_pad(HandlerState& s, int fd, const Layout& layout, const StickAxes& axes,
                     const StickValues& values, int number) {
  const std::int32_t pointer = values_known_at_open(axes, values)
                                   ? pointer_axes_for(layout, axes, values)
                                   : kPointerUndecided;
  take_pad_as(s, fd, layout, axes, values, pointer, number);
  if (pointer != kPointerUndecided && static_cast<std::size_t>(fd) < s.pads.size()) {
    announce_pointer(s.pads[static_cast<std::size_t>(fd)]);
  }
}

HandlerState* init_event_handler(int count, const int* fds) {
  HandlerState& s = gamepad_state;
  reset_state(s);
  // Each pad is measured on its own and gets the buttons it declares, all
  // before the tick starts; its pointer's axes too, where the values the
  // kernel gives at open are its own, else at its first report.  A source
  // that is no event device tells nothing of itself and is read as the
  // first one is (its buttons and its ranges), as records replayed from a
  // pad usually are, and says nothing.
  const Layout* first_layout = &joystick_layout;
  StickAxes first_axes{};
  for (int i = 0; i < count; ++i) {
    CapabilityBits bits{};
    const bool event_device = query_capabilities(fds[i], &bits);
    if (i > 0 && !event_device) {
      take_pad_as(s, fds[i], *first_layout, first_axes, centres_of(first_axes), kPointerUndecided,
                  0);
      continue;
    }
    const Layout& layout = layout_for(bits);
    StickAxes axes{};
    StickValues values{};
    for (std::size_t code = 0; code < axes.size(); ++code) {
      axes[code] = query_axis(fds[i], static_cast<std::uint16_t>(code), &values[code]);
    }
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
      const Line left_out = left_out_at_open(axes);
      if (left_out[0] != '\0') {
        std::fprintf(stderr, "%s: axes left out, missing or without range on the first device:%s\n",
                     name, left_out.data());
      }
    }
    take_opened_pad(s, fds[i], layout, axes, values, event_device ? i + 1 : 0);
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
    case EV_SYN:
      if (ev.code == SYN_REPORT && pad->pointer.load() == kPointerUndecided) settle_pointer(*pad);
      break;
    default:
      break;
  }
}

void finalize_event_hander(HandlerState*) {
  stop_tick();
}
