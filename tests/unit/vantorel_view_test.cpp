// The gamepad handler behind the framework's view of each pad, with the
// recording emit operations: what the desktop gets when the kernel dropped
// records of a pad, and when a pad leaves.  The pads' views say they are
// event nodes with both sticks at rest; a stand-in for the query of the node
// gives each drop's present state.  The state record is prepared by the
// handler's own reset, without the device query and the timer, and the tick
// is called where a case says.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>

#include <array>
#include <deque>
#include <vector>

#include "recording_emit.h"
#include "scripted_present_state.h"
#include "source_state.h"
#include "vantorel.h"

namespace {

// What the pads hold at the end of each drop, in turn.
std::deque<PresentState>& presents = harness::scripted_presents;

// The first pad and a second one beside it.
constexpr std::array<int, 2> kFds = {7, 9};
enum Pad { first, second };

// Every axis of either layout's sticks, 0 to 255, at rest in its centre.
constexpr std::array<std::uint16_t, 6> kAxes = {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ};
constexpr std::int32_t kRest = 127;

// A record from a pad, a pad's leave, or a tick.
struct In {
  Pad from;
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
};

constexpr std::uint16_t kLeave = 0xffff;
constexpr std::uint16_t kTick = 0xfffe;

In from(Pad p, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  return {p, type, code, value};
}
In dropped(Pad p) {
  return {p, EV_SYN, SYN_DROPPED, 0};
}
In report(Pad p) {
  return {p, EV_SYN, SYN_REPORT, 0};
}
In leaves(Pad p) {
  return {p, kLeave, 0, 0};
}
In tick() {
  return {first, kTick, 0, 0};
}

Emitted syn() {
  return sent(EV_SYN, SYN_REPORT, 0);
}
// Where a tick was, in what was written.
Emitted ticked() {
  return sent(EV_MSC, MSC_SERIAL, 0);
}

std::vector<Emitted> key_report(std::uint16_t code, std::int32_t value) {
  return {sent(EV_KEY, code, value), syn()};
}

std::vector<Emitted> concat(std::initializer_list<std::vector<Emitted>> parts) {
  std::vector<Emitted> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

std::vector<Emitted> ctrl_chord(std::uint16_t key) {
  return concat({key_report(KEY_LEFTCTRL, 1), key_report(key, 1), key_report(key, 0),
                 key_report(KEY_LEFTCTRL, 0)});
}

// A full deflection of an axis of 0 to 255 moves the pointer 9 a tick.
std::vector<Emitted> pointer_tick(std::uint16_t code, std::int32_t value) {
  return {ticked(), sent(EV_REL, code, value), syn()};
}

// What a pad holds now: the keys given down, the axes given where they
// are, every other axis at rest.
struct Axis {
  std::uint16_t code;
  std::int32_t value;
};

PresentState holding(const std::vector<std::uint16_t>& keys, const std::vector<Axis>& axes) {
  PresentState now{};
  for (std::uint16_t code : kAxes) now.axis_value[code] = kRest;
  for (const Axis& a : axes) now.axis_value[a.code] = a.value;
  for (std::uint16_t code : keys) {
    now.keys_down[code / 8] = static_cast<std::uint8_t>(now.keys_down[code / 8] | 1u << (code % 8));
  }
  return now;
}

SourceState view_of(int fd) {
  SourceState view{};
  view.fd = fd;
  view.readable_state = true;
  for (std::uint16_t code : kAxes) {
    view.axes[code / 8] = static_cast<std::uint8_t>(view.axes[code / 8] | 1u << (code % 8));
    view.axis_value[code] = kRest;
    view.axis_rest[code] = kRest;
  }
  return view;
}

struct Case {
  const char* title;
  std::array<const Layout*, 2> layouts;  // of the first pad and the second
  std::vector<In> in;
  std::vector<PresentState> presents;
  std::vector<Emitted> out;
  // The second pad is a pipe (a replay on standard input, say): no event
  // node, so its view is started as the framework starts it, from the first.
  bool second_is_a_pipe = false;
};

TEST(VantorelBehindTheView, NothingStaysHeldAfterADropOrALeave) {
  const Layout* joystick = &joystick_layout;
  const Layout* standard = &standard_layout;
  const std::vector<Case> cases = {
      {"a stick let go during a drop stops the pointer",
       {joystick, joystick},
       {from(first, EV_ABS, ABS_Z, 255), report(first), tick(), dropped(first),
        from(first, EV_ABS, ABS_Z, kRest), report(first), tick(), tick()},
       {holding({}, {})},
       concat({pointer_tick(REL_X, 9), {ticked(), ticked()}})},
      {"a standard pad's stick let go during a drop stops the pointer",
       {standard, joystick},
       {from(first, EV_ABS, ABS_RY, 0), report(first), tick(), dropped(first), report(first),
        tick()},
       {holding({}, {})},
       concat({pointer_tick(REL_Y, -9), {ticked()}})},
      {"the left-click button released during a drop releases BTN_LEFT",
       {joystick, joystick},
       {from(first, EV_KEY, BTN_PINKIE, 1), report(first), dropped(first),
        from(first, EV_KEY, BTN_PINKIE, 0), report(first)},
       {holding({}, {})},
       concat({key_report(BTN_LEFT, 1), key_report(BTN_LEFT, 0)})},
      {"a standard pad's Home button released during a drop releases Home",
       {standard, joystick},
       {from(first, EV_KEY, BTN_NORTH, 1), report(first), dropped(first), report(first)},
       {holding({}, {})},
       concat({key_report(KEY_HOME, 1), key_report(KEY_HOME, 0)})},
      // The release still queued behind the drop changes nothing of the
      // view, so it is not handed on.
      {"a chord button released during a drop types its chord once",
       {joystick, joystick},
       {from(first, EV_KEY, BTN_TRIGGER, 1), report(first), dropped(first), report(first),
        from(first, EV_KEY, BTN_TRIGGER, 0), report(first)},
       {holding({}, {})},
       ctrl_chord(KEY_W)},
      {"a second pad that leaves holding the left-click button with its stick deflected",
       {joystick, joystick},
       {from(second, EV_KEY, BTN_PINKIE, 1), from(second, EV_ABS, ABS_Z, 255),
        from(second, EV_ABS, ABS_RZ, 0), report(second), tick(), leaves(second), tick(),
        from(first, EV_KEY, BTN_THUMB, 1)},
       {},
       concat({key_report(BTN_LEFT, 1),
               {ticked(), sent(EV_REL, REL_X, 9), sent(EV_REL, REL_Y, -9)},
               {syn()},
               key_report(BTN_LEFT, 0),
               {ticked()},
               key_report(KEY_HOME, 1)})},
      {"a second pad of the standard layout that leaves holding left-click with its stick "
       "deflected",
       {joystick, standard},
       {from(second, EV_KEY, BTN_SOUTH, 1), from(second, EV_ABS, ABS_RX, 0), report(second), tick(),
        leaves(second), tick()},
       {},
       concat({key_report(BTN_LEFT, 1),
               pointer_tick(REL_X, -9),
               key_report(BTN_LEFT, 0),
               {ticked()}})},
      {"a pipe that leaves holding the left-click button with its stick deflected",
       {joystick, joystick},
       {from(second, EV_KEY, BTN_PINKIE, 1), from(second, EV_ABS, ABS_Z, 255),
        from(second, EV_ABS, ABS_RZ, 0), report(second), tick(), leaves(second), tick(), tick()},
       {},
       concat({key_report(BTN_LEFT, 1),
               {ticked(), sent(EV_REL, REL_X, 9), sent(EV_REL, REL_Y, -9)},
               {syn()},
               key_report(BTN_LEFT, 0),
               {ticked(), ticked()}}),
       true},
      {"a pipe that leaves with the first stick off its centre",
       {joystick, joystick},
       {from(second, EV_ABS, ABS_X, 255), report(second), leaves(second),
        from(first, EV_ABS, ABS_Y, 0), report(first)},
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    HandlerState& s = gamepad_state;
    reset_state(s);
    std::array<SourceState, 2> views{};
    const std::array<AxisCalibration, 4> axes{{calibrate_axis(0, 255), calibrate_axis(0, 255),
                                               calibrate_axis(0, 255), calibrate_axis(0, 255)}};
    for (std::size_t i = 0; i < kFds.size(); ++i) {
      take_pad(s, kFds[i], *c.layouts[i], axes);
      views[i] = view_of(kFds[i]);
    }
    if (c.second_is_a_pipe) {
      views[second] = SourceState{};
      views[second].fd = kFds[second];
      take_axes_of_first(views[second], views[first]);
    }
    presents.assign(c.presents.begin(), c.presents.end());
    std::vector<Emitted> out;
    for (const In& in : c.in) {
      clear_emitted();
      SourceState& view = views[in.from];
      if (in.type == kTick) {
        out.push_back(ticked());
        alarm_handler(SIGALRM);
      } else if (in.type == kLeave) {
        source_left(view, &s);
      } else {
        input_event ev{};
        ev.type = in.type;
        ev.code = in.code;
        ev.value = in.value;
        hand_over(view, &s, ev);
      }
      for (const Emitted& e : emitted()) out.push_back(e);
    }
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(presents.empty());  // every drop asked for the present state
  }
}

}  // namespace
