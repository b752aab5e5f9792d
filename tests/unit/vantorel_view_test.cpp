// The gamepad handler behind the framework's view of each pad, with the
// recording emit operations: what the desktop gets when the kernel dropped
// records of a pad, and when a pad leaves.  The records are handed over by
// the loop's own passes (passes.h).  The pads' views say they are event
// nodes with both sticks at rest; a stand-in for the query of the node gives
// each drop's present state.  The state record is prepared by the
// handler's own reset, without the device query and the timer, and the tick
// is called where a case says.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>

#include <array>
#include <deque>
#include <vector>

#include "passes.h"
#include "recording_emit.h"
#include "scripted_present_state.h"
#include "source_state.h"
#include "transcripts.h"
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

// Beside a pad's records and leaves: a tick.
constexpr std::uint16_t kTick = 0xfffe;

In from(Pad p, std::uint16_t type, std::uint16_t code, std::int32_t value) {
  return {p, type, code, value};
}
In tick() {
  return {first, kTick, 0, 0};
}

// Where a tick was, in what was written.
Emitted ticked() {
  return sent(EV_MSC, MSC_SERIAL, 0);
}

// A full deflection of an axis of 0 to 255 moves the pointer 9 a tick.
std::vector<Emitted> pointer_tick(std::uint16_t code, std::int32_t value) {
  return {ticked(), sent(EV_REL, code, value), syn()};
}

// Those axes where they are, every other at rest.
std::vector<Axis> sticks(const std::vector<Axis>& moved) {
  std::vector<Axis> axes;
  for (std::uint16_t code : kAxes) axes.push_back({code, kRest, kRest});
  for (const Axis& m : moved) {
    for (Axis& a : axes) {
      if (a.code == m.code) a.value = m.value;
    }
  }
  return axes;
}

// What a pad holds now: the keys given down, the axes given where they
// are, every other axis at rest.
PresentState holding(const std::vector<std::uint16_t>& keys, const std::vector<Axis>& axes) {
  return present_of(keys, sticks(axes));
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
       join({pointer_tick(REL_X, 9), {ticked(), ticked()}})},
      {"a standard pad's stick let go during a drop stops the pointer",
       {standard, joystick},
       {from(first, EV_ABS, ABS_RY, 0), report(first), tick(), dropped(first), report(first),
        tick()},
       {holding({}, {})},
       join({pointer_tick(REL_Y, -9), {ticked()}})},
      {"the left-click button released during a drop releases BTN_LEFT",
       {joystick, joystick},
       {from(first, EV_KEY, BTN_PINKIE, 1), report(first), dropped(first),
        behind(from(first, EV_KEY, BTN_PINKIE, 0)), behind(report(first))},
       {holding({}, {})},
       join({key_report(BTN_LEFT, 1), key_report(BTN_LEFT, 0)})},
      {"a standard pad's Home button released during a drop releases Home",
       {standard, joystick},
       {from(first, EV_KEY, BTN_NORTH, 1), report(first), dropped(first), report(first)},
       {holding({}, {})},
       join({key_report(KEY_HOME, 1), key_report(KEY_HOME, 0)})},
      // The release queued behind the drop is taken in by the query, whose
      // repair hands it on once.
      {"a chord button released during a drop types its chord once",
       {joystick, joystick},
       {from(first, EV_KEY, BTN_TRIGGER, 1), report(first), dropped(first),
        behind(from(first, EV_KEY, BTN_TRIGGER, 0)), behind(report(first))},
       {holding({}, {})},
       ctrl_chord(KEY_W)},
      // A chord button holds nothing on the virtual device: its leave
      // releases nothing there, and types no chord.
      {"a pad that leaves with a chord button held types nothing",
       {joystick, joystick},
       {from(first, EV_KEY, BTN_TRIGGER, 1), report(first), leaves(first)},
       {},
       {}},
      {"a replay on a pipe that ends with Select held types nothing",
       {standard, standard},
       {from(second, EV_KEY, BTN_SELECT, 1), report(second), leaves(second),
        from(first, EV_KEY, BTN_SELECT, 1), from(first, EV_KEY, BTN_SELECT, 0)},
       {},
       ctrl_chord(KEY_W),
       true},
      {"a second pad that leaves holding the left-click button with its stick deflected",
       {joystick, joystick},
       {from(second, EV_KEY, BTN_PINKIE, 1), from(second, EV_ABS, ABS_Z, 255),
        from(second, EV_ABS, ABS_RZ, 0), report(second), tick(), leaves(second), tick(),
        from(first, EV_KEY, BTN_THUMB, 1)},
       {},
       join({key_report(BTN_LEFT, 1),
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
       join({key_report(BTN_LEFT, 1),
               pointer_tick(REL_X, -9),
               key_report(BTN_LEFT, 0),
               {ticked()}})},
      {"a pipe that leaves holding the left-click button with its stick deflected",
       {joystick, joystick},
       {from(second, EV_KEY, BTN_PINKIE, 1), from(second, EV_ABS, ABS_Z, 255),
        from(second, EV_ABS, ABS_RZ, 0), report(second), tick(), leaves(second), tick(), tick()},
       {},
       join({key_report(BTN_LEFT, 1),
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
      views[i] = view_of(true, {}, sticks({}));
      views[i].fd = kFds[i];
    }
    if (c.second_is_a_pipe) {
      views[second] = SourceState{};
      views[second].fd = kFds[second];
      take_axes_of_first(views[second], views[first]);
    }
    presents.assign(c.presents.begin(), c.presents.end());
    harness::Passes passes(static_cast<int>(kFds.size()), kFds.data(), views.data(), &s);
    std::vector<Emitted> out;
    for (std::size_t i = 0; i < c.in.size(); ++i) {
      clear_emitted();
      if (c.in[i].type == kTick) {
        out.push_back(ticked());
        alarm_handler(SIGALRM);
      } else {
        harness::deliver(passes, c.in, i);
      }
      for (const Emitted& e : emitted()) out.push_back(e);
    }
    clear_emitted();
    passes.run(true);
    for (const Emitted& e : emitted()) out.push_back(e);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(presents.empty());  // every drop asked for the present state
  }
}

}  // namespace
