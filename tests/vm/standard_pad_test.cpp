// vantorel on pads of the kernel's standard gamepad layout, made with
// libevdev in the shape the kernel's own drivers give them: an Xbox pad as
// xpad makes it and a PlayStation pad as hid-playstation does, with their
// real ranges.  Their second stick is ABS_RX/ABS_RY, and ABS_Z/ABS_RZ are
// analogue triggers that rest at the low end of their range.
//
// No verdict here waits for time to pass.  A case that must show that
// something did not happen ends with a marker: a button whose click is known
// to come out, pressed after the thing under test.  Records of one source are
// handled in order, so once the click arrives everything before it has been
// handled, and whatever it caused is in the stream before the click.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "case_names.h"
#include "vm_case.h"

namespace {

using harness::append;
using harness::ctrl_chord;
using harness::kSyn;
using harness::Record;
using harness::reports_of;
using harness::shown;

constexpr const char kVirtualName[] = "vantorel";
const std::string kLayoutLine = "vantorel: standard gamepad layout: pointer on ABS_RX ABS_RY\n";
// The same pad named second, after a pad of the joystick layout.
const std::string kSecondPadLine =
    "vantorel: device 2: standard gamepad layout: pointer on ABS_RX ABS_RY\n";

// A pad and the values the cases drive it with.
struct Pad {
  std::string name;
  harness::DeviceDescription device;
  std::int32_t stick_low;
  std::int32_t stick_rest;
  std::int32_t stick_high;
  std::int32_t trigger_rest;
  std::int32_t trigger_pulled;
  std::vector<std::uint16_t> trigger_buttons;  // pressed with the analogue triggers
  std::int32_t step_high;  // the pointer step of a second-stick axis at stick_high
  std::int32_t step_low;   // and at stick_low
};

// xpad: sticks -32768..32767 with fuzz 16 and flat 128, the Xbox One pad's
// triggers 0..1023, a hat for the d-pad, and eleven buttons.  Its X and Y
// buttons are BTN_X and BTN_Y, which the kernel also calls BTN_NORTH and
// BTN_WEST.
Pad xbox_pad() {
  const std::int32_t lo = -32768;
  const std::int32_t hi = 32767;
  harness::DeviceDescription d =
      harness::gamepad("vm Xbox One S pad",
                       {BTN_A, BTN_B, BTN_X, BTN_Y, BTN_TL, BTN_TR, BTN_SELECT, BTN_START, BTN_MODE,
                        BTN_THUMBL, BTN_THUMBR},
                       {{ABS_X, lo, hi, 16, 128},
                        {ABS_Y, lo, hi, 16, 128},
                        {ABS_Z, 0, 1023},
                        {ABS_RX, lo, hi, 16, 128},
                        {ABS_RY, lo, hi, 16, 128},
                        {ABS_RZ, 0, 1023},
                        {ABS_HAT0X, -1, 1},
                        {ABS_HAT0Y, -1, 1}});
  d.vendor = 0x045e;
  d.product = 0x02ea;
  d.version = 0x0301;
  // Range 65535, centre 0: 32767 * 20 / 65535 is 9, -32768 * 20 / 65535 is -10.
  return {"Xbox", d, lo, 0, hi, 0, 1023, {}, 9, -10};
}

// hid-playstation: sticks and triggers 0..255 with no fuzz or flat, sticks
// resting at 128, the triggers also as BTN_TL2/BTN_TR2, and the hat.
Pad playstation_pad() {
  harness::DeviceDescription d =
      harness::gamepad("vm DualShock 4 pad",
                       {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2,
                        BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR},
                       {{ABS_X, 0, 255},
                        {ABS_Y, 0, 255},
                        {ABS_Z, 0, 255},
                        {ABS_RX, 0, 255},
                        {ABS_RY, 0, 255},
                        {ABS_RZ, 0, 255},
                        {ABS_HAT0X, -1, 1},
                        {ABS_HAT0Y, -1, 1}});
  d.vendor = 0x054c;
  d.product = 0x09cc;
  d.version = 0x8111;
  // Range 255, centre 127: 255 is stepped back to 127 and gives 9, 0 gives -9.
  // At rest the offset is 1, whose step is 0: the kernel passes no such record.
  return {"PlayStation", d, 0, 128, 255, 0, 255, {BTN_TL2, BTN_TR2}, 9, -9};
}

void PrintTo(const Pad& pad, std::ostream* out) {
  *out << pad.name;
}

class StandardPad : public testing::TestWithParam<Pad> {
 protected:
  void SetUp() override { start_after({}, kLayoutLine); }

  // Starts vantorel on the pads `before` and then the case's pad, and checks
  // that the start said `said` and nothing else.
  void start_after(const std::vector<const harness::SourceDevice*>& before,
                   const std::string& said) {
    ASSERT_FALSE(harness::device_exists(kVirtualName))
        << "a virtual device is left from an earlier case";
    const Pad& p = GetParam();
    pad_ = harness::create_device(p.device);
    ASSERT_FALSE(pad_.node.empty());
    std::vector<std::string> argv = {VANTOREL_PATH};
    for (const harness::SourceDevice* pad : before) argv.push_back(pad->node);
    argv.push_back(pad_.node);
    relay_ = harness::start_relay(argv, kVirtualName);
    ASSERT_NE(relay_.output.evdev, nullptr);

    // The layout is named once at start (by init, which has run once
    // vantorel is ready), and no axis is left out.
    said_ = said;
    ASSERT_EQ(harness::standard_error(relay_.program), said_);

    // The sticks and triggers where a pad at rest has them.  The kernel
    // passes no value equal to an axis's last one, so some of these may
    // not arrive; the handler's offsets start at 0 anyway.
    ASSERT_TRUE(harness::inject(pad_, {{EV_ABS, ABS_X, p.stick_rest},
                                       {EV_ABS, ABS_Y, p.stick_rest},
                                       {EV_ABS, ABS_RX, p.stick_rest},
                                       {EV_ABS, ABS_RY, p.stick_rest},
                                       {EV_ABS, ABS_Z, p.trigger_rest},
                                       {EV_ABS, ABS_RZ, p.trigger_rest},
                                       kSyn}));
  }

  void TearDown() override {
    if (relay_.program.pid < 0 || HasFatalFailure()) return;
    // Nothing more was said while the case ran.
    EXPECT_EQ(harness::standard_error(relay_.program), said_);
  }

  // Reads one record at a time until `wanted` holds for one, which ends the
  // read; gives what came before it, or nothing when no record came within
  // the patience.
  std::optional<std::vector<Record>> read_until(const std::function<bool(const Record&)>& wanted) {
    std::vector<Record> before;
    for (;;) {
      std::vector<input_event> one = harness::read_events(relay_.output.fd, 1);
      if (one.empty()) break;
      const Record r = harness::records_of(one)[0];
      if (wanted(r)) return before;
      before.push_back(r);
    }
    ADD_FAILURE() << "the record waited for did not come; before it: " << shown(before);
    return std::nullopt;
  }

  // Presses (1) or releases (0) BTN_SOUTH and reads until its BTN_LEFT record
  // and the sync after it have come.  Gives everything else that came up to
  // there: what the records before the marker caused, or what the tick wrote
  // meanwhile (a tick may fall between the key record and its sync).
  std::vector<Record> through_marker(std::int32_t value) {
    EXPECT_TRUE(harness::inject(pad_, reports_of({{EV_KEY, BTN_SOUTH, value}})));
    const Record click{EV_KEY, BTN_LEFT, value};
    std::optional<std::vector<Record>> before =
        read_until([&](const Record& r) { return r == click; });
    if (!before) return {};
    std::optional<std::vector<Record>> after =
        read_until([](const Record& r) { return r == kSyn; });
    if (after) append(*before, *after);
    return *before;
  }

  // Fails the case when anything but a sync and the allowed records came
  // before the marker.
  void expect_only_before_marker(std::int32_t value,
                                 const std::function<bool(const Record&)>& allowed) {
    std::vector<Record> before = through_marker(value);
    for (const Record& r : before) {
      if (r == kSyn || allowed(r)) continue;
      ADD_FAILURE() << "unexpected " << testing::PrintToString(r) << " in " << shown(before);
      return;
    }
  }

  void expect_nothing_before_marker(std::int32_t value) {
    expect_only_before_marker(value, [](const Record&) { return false; });
  }

  // The fault this guards against: read as a stick, a trigger at rest is far
  // from its centre, so after one pull the pointer ran on every tick.
  //
  // A second stick, `clock_axis` of `clock_pad` at `clock_value`, is held
  // over the whole case as a clock: each tick of vantorel's writes one known
  // REL_Y step, `clock`, and nothing else.  The triggers are pulled and
  // released, the marker proves vantorel has handled that, and then twenty
  // ticks (one second of vantorel's own time) are counted off the clock.  A
  // trigger that reached an offset would put a REL_X record into every one
  // of those ticks, or change or stop the clock's REL_Y step, since an
  // offset stays until the axis sends again.  The window is counted in
  // ticks, not waited for: a slow machine takes longer to deliver the twenty
  // ticks and a fast one less, and neither can hide or invent a record in
  // them; if the ticks never come, the case fails by its time-out.
  void expect_triggers_give_no_motion(const harness::SourceDevice& clock_pad,
                                      std::uint16_t clock_axis, std::int32_t clock_value,
                                      std::int32_t clock_rest, const Record& clock) {
    const Pad& p = GetParam();
    auto clock_or_sync = [&](const Record& r) { return r == clock || r == kSyn; };

    ASSERT_TRUE(harness::inject(clock_pad, reports_of({{EV_ABS, clock_axis, clock_value}})));
    std::optional<std::vector<Record>> before =
        read_until([&](const Record& r) { return r == clock; });
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->empty()) << shown(*before);

    std::vector<Record> pull = {{EV_ABS, ABS_Z, p.trigger_pulled},
                                {EV_ABS, ABS_RZ, p.trigger_pulled}};
    std::vector<Record> release = {{EV_ABS, ABS_Z, p.trigger_rest},
                                   {EV_ABS, ABS_RZ, p.trigger_rest}};
    for (std::uint16_t button : p.trigger_buttons) {
      pull.push_back({EV_KEY, button, 1});
      release.push_back({EV_KEY, button, 0});
    }
    pull.push_back(kSyn);
    release.push_back(kSyn);
    ASSERT_TRUE(harness::inject(pad_, pull));
    ASSERT_TRUE(harness::inject(pad_, release));
    expect_only_before_marker(1, clock_or_sync);

    // Motion after the triggers would show among twenty of the clock's ticks.
    ASSERT_TRUE(harness::read_ticks(
        relay_.output.fd, 20, [&](const Record& r) { return r == clock; }, clock_or_sync));

    // The clock's rest goes in ahead of the marker, and from the same pad
    // or an earlier write: vantorel hands the records over in the order of
    // their stamps.
    ASSERT_TRUE(harness::inject(clock_pad, reports_of({{EV_ABS, clock_axis, clock_rest}})));
    expect_only_before_marker(0, clock_or_sync);
  }

  harness::SourceDevice pad_;
  harness::Relay relay_;
  std::string said_;  // at start, by vantorel
};

// The same device as on any other pad: both layouts emit the same codes.
TEST_P(StandardPad, DeclaresTheSameDeviceAsOnAnyPad) {
  harness::expect_relay_device(relay_.output.evdev, kVirtualName, harness::kVantorelDeclared);
}

TEST_P(StandardPad, CircleOnTheLeftStickScrollsEightSteps) {
  const Pad& p = GetParam();
  // Clockwise from up (y low) round to up again.
  ASSERT_TRUE(
      harness::inject(pad_, harness::clockwise_turn(p.stick_low, p.stick_rest, p.stick_high)));
  const std::vector<Record> turn = harness::clockwise_turn_scrolled();
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, turn.size())), turn);
  // No ninth step, and the left stick moved no pointer.
  expect_nothing_before_marker(1);
  expect_nothing_before_marker(0);
}

TEST_P(StandardPad, RightStickPushedMovesThePointerOnTheTick) {
  const Pad& p = GetParam();
  struct Push {
    std::uint16_t axis;
    std::int32_t value;
    Record step;
  };
  const Push pushes[] = {{ABS_RX, p.stick_high, {EV_REL, REL_X, p.step_high}},
                         {ABS_RX, p.stick_low, {EV_REL, REL_X, p.step_low}},
                         {ABS_RY, p.stick_high, {EV_REL, REL_Y, p.step_high}},
                         {ABS_RY, p.stick_low, {EV_REL, REL_Y, p.step_low}}};
  for (const Push& push : pushes) {
    SCOPED_TRACE(testing::PrintToString(push.step));
    ASSERT_TRUE(harness::inject(pad_, reports_of({{EV_ABS, push.axis, push.value}})));
    // Three ticks, each one report of the one pushed axis.
    const std::vector<Record> ticks = harness::repeated({push.step, kSyn}, 3);
    EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, ticks.size())), ticks);
    // Back at rest: ticks already on their way, then no more.
    ASSERT_TRUE(harness::inject(pad_, reports_of({{EV_ABS, push.axis, p.stick_rest}})));
    expect_only_before_marker(1, [&](const Record& r) { return r == push.step; });
    expect_nothing_before_marker(0);
  }
}

// The pad's own right stick is the clock.
TEST_P(StandardPad, TriggersPulledAndReleasedGiveNoMotion) {
  const Pad& p = GetParam();
  expect_triggers_give_no_motion(pad_, ABS_RY, p.stick_high, p.stick_rest,
                                 {EV_REL, REL_Y, p.step_high});
}

TEST_P(StandardPad, FaceButtonsClickAndShouldersGiveTheirChords) {
  const Pad& p = GetParam();
  struct Press {
    std::uint16_t button;
    std::vector<Record> out;  // for a press and then a release
  };
  const Press presses[] = {
      {BTN_SOUTH, reports_of({{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}})},
      {BTN_EAST, reports_of({{EV_KEY, BTN_RIGHT, 1}, {EV_KEY, BTN_RIGHT, 0}})},
      {BTN_NORTH, reports_of({{EV_KEY, KEY_HOME, 1}, {EV_KEY, KEY_HOME, 0}})},
      {BTN_WEST, reports_of({{EV_KEY, KEY_END, 1}, {EV_KEY, KEY_END, 0}})},
      {BTN_TL, ctrl_chord(KEY_PAGEUP)},
      {BTN_TR, ctrl_chord(KEY_PAGEDOWN)},
      {BTN_SELECT, ctrl_chord(KEY_W)},
      {BTN_START, ctrl_chord(KEY_T)},
  };
  for (const Press& press : presses) {
    SCOPED_TRACE(libevdev_event_code_get_name(EV_KEY, press.button));
    ASSERT_TRUE(harness::inject(pad_, reports_of({{EV_KEY, press.button, 1}})));
    ASSERT_TRUE(harness::inject(pad_, reports_of({{EV_KEY, press.button, 0}})));
    EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, press.out.size())),
              press.out);
  }

  // Every other button and the d-pad give nothing.
  std::vector<Record> others;
  for (std::uint16_t button : std::array<std::uint16_t, 3>{BTN_MODE, BTN_THUMBL, BTN_THUMBR}) {
    append(others, reports_of({{EV_KEY, button, 1}, {EV_KEY, button, 0}}));
  }
  for (std::uint16_t button : p.trigger_buttons) {
    append(others, reports_of({{EV_KEY, button, 1}, {EV_KEY, button, 0}}));
  }
  append(others, reports_of({{EV_ABS, ABS_HAT0X, 1},
                             {EV_ABS, ABS_HAT0X, 0},
                             {EV_ABS, ABS_HAT0Y, -1},
                             {EV_ABS, ABS_HAT0Y, 0}}));
  ASSERT_TRUE(harness::inject(pad_, others));
  expect_nothing_before_marker(1);
  expect_nothing_before_marker(0);
}

// Buttons and the second stick are each taken on their own: a Game Pad
// whose second stick is ABS_Z/ABS_RZ (Stadia, the Xbox pads over Bluetooth,
// 8BitDo in D-input) has named buttons, which click, and its pointer on
// ABS_Z/ABS_RZ, which its line says.  Made at their centre, its axes' values
// at open are known, so the line comes from init, which has run once
// vantorel is ready.
TEST(StandardPadRule, NamedButtonsWithTheSecondStickOnZRzClickAndPoint) {
  ASSERT_FALSE(harness::device_exists(kVirtualName))
      << "a virtual device is left from an earlier case";
  harness::SourceDevice pad = harness::create_device(harness::gamepad(
      "vm generic HID gamepad", {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR},
      {{ABS_X, 0, 255}, {ABS_Y, 0, 255}, {ABS_Z, 0, 255}, {ABS_RZ, 0, 255}}));
  harness::Relay relay = harness::start_relay({VANTOREL_PATH, pad.node}, kVirtualName);
  ASSERT_GE(relay.output.fd, 0);
  const std::string said = "vantorel: standard gamepad buttons: pointer on ABS_Z ABS_RZ\n";
  EXPECT_EQ(harness::standard_error(relay.program), said);

  ASSERT_TRUE(harness::inject(pad, reports_of({{EV_KEY, BTN_SOUTH, 1},
                                               {EV_KEY, BTN_SOUTH, 0},
                                               {EV_KEY, BTN_TL, 1},
                                               {EV_KEY, BTN_TL, 0},
                                               {EV_ABS, ABS_Z, 255}})));
  std::vector<Record> want = reports_of({{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}});
  append(want, ctrl_chord(KEY_PAGEUP));
  append(want, {{EV_REL, REL_X, 9}, kSyn});
  EXPECT_EQ(harness::records_of(harness::read_events(relay.output.fd, want.size())), want);
  EXPECT_EQ(harness::standard_error(relay.program), said);
}

// A flight stick's throttle on ABS_Z rests wherever it was left, here at
// its top: an axis resting at an end never moves the pointer, while its
// twist on ABS_RZ still does, as on the joystick layout it always has.
// Records of one source are handled in order, so the twist's first step
// comes after anything the throttle made.
TEST(StandardPadRule, AFlightStickThrottleAtAnEndMovesNothing) {
  ASSERT_FALSE(harness::device_exists(kVirtualName))
      << "a virtual device is left from an earlier case";
  harness::SourceDevice stick = harness::create_device(
      harness::gamepad("vm flight stick", harness::kEightButtons,
                       {{ABS_X, 0, 255}, {ABS_Y, 0, 255}, {ABS_Z, 0, 255}, {ABS_RZ, 0, 255}}));
  ASSERT_TRUE(harness::inject(stick, {{EV_ABS, ABS_Z, 255}, kSyn}));
  harness::Relay relay = harness::start_relay({VANTOREL_PATH, stick.node}, kVirtualName);
  ASSERT_GE(relay.output.fd, 0);
  const std::string said =
      "vantorel: joystick layout: pointer on ABS_Z ABS_RZ; resting at an end, not read: ABS_Z\n";
  EXPECT_EQ(harness::standard_error(relay.program), said);
  ASSERT_TRUE(harness::inject(
      stick,
      reports_of(
          {{EV_ABS, ABS_Z, 0}, {EV_ABS, ABS_Z, 200}, {EV_ABS, ABS_Z, 255}, {EV_ABS, ABS_RZ, 0}})));
  std::optional<std::vector<Record>> before =
      harness::read_until(relay.output.fd, [](const Record& r) {
        return r == Record{EV_REL, REL_Y, -9};
      });
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, std::vector<Record>{});
  EXPECT_EQ(harness::standard_error(relay.program), said);
}

// The standard pad named second, after a pad of the joystick layout (0 to
// 255 on all four axes).  Each is read with its own layout and measured
// against its own ranges; the second one's layout is named in one line.
class StandardPadBesideAJoystickPad : public StandardPad {
 protected:
  void SetUp() override {
    joystick_ = harness::create_device(harness::eight_button_pad("vm joystick-layout pad"));
    ASSERT_FALSE(joystick_.node.empty());
    start_after({&joystick_}, kSecondPadLine);
    // Its sticks at rest: the kernel passes no value equal to an axis's
    // last one, and a new device's axes stand at 0.
    ASSERT_TRUE(harness::inject(joystick_, {{EV_ABS, ABS_X, 127},
                                            {EV_ABS, ABS_Y, 127},
                                            {EV_ABS, ABS_Z, 127},
                                            {EV_ABS, ABS_RZ, 127},
                                            kSyn}));
  }

  harness::SourceDevice joystick_;
};

// Read with the first pad's layout, the triggers were that pad's second
// stick, and a trigger let go to 0 stood 127 units off its centre: the
// pointer ran away.  The clock is the joystick pad's second stick (ABS_RZ
// at 255, stepped back to 127: 9 per tick).
TEST_P(StandardPadBesideAJoystickPad, TriggersPulledAndReleasedGiveNoMotion) {
  expect_triggers_give_no_motion(joystick_, ABS_RZ, 255, 127, {EV_REL, REL_Y, 9});
}

// Each right stick moves the pointer by its own deflection against its own
// range, whichever pad is named first: full deflection is about 10 a tick
// on either pad, not thousands of the joystick pad's 0 to 255.
TEST_P(StandardPadBesideAJoystickPad, EachPadsStickMovesThePointerByItsOwnRange) {
  const Pad& p = GetParam();
  struct Push {
    const harness::SourceDevice* pad;
    std::uint16_t axis;
    std::int32_t value;
    std::int32_t rest;
    Record step;
  };
  const Push pushes[] = {{&pad_, ABS_RX, p.stick_high, p.stick_rest, {EV_REL, REL_X, p.step_high}},
                         {&joystick_, ABS_Z, 0, 127, {EV_REL, REL_X, -9}},
                         {&pad_, ABS_RY, p.stick_low, p.stick_rest, {EV_REL, REL_Y, p.step_low}},
                         {&joystick_, ABS_RZ, 255, 127, {EV_REL, REL_Y, 9}}};
  for (const Push& push : pushes) {
    SCOPED_TRACE(testing::PrintToString(push.step));
    ASSERT_TRUE(harness::inject(*push.pad, reports_of({{EV_ABS, push.axis, push.value}})));
    const std::vector<Record> ticks = harness::repeated({push.step, kSyn}, 3);
    EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, ticks.size())), ticks);
    // Back at rest: ticks already on their way, then no more.
    ASSERT_TRUE(harness::inject(*push.pad, reports_of({{EV_ABS, push.axis, push.rest}})));
    expect_only_before_marker(1, [&](const Record& r) { return r == push.step; });
    expect_nothing_before_marker(0);
  }
}

// The other way round: a pad of the joystick layout named after a standard
// pad is named in one line, with the axis it lacks, and is read with its own
// layout: its numbered buttons click and ABS_Z is its pointer.
TEST(StandardPadFirst, AJoystickPadNamedSecondIsReadWithItsOwnLayout) {
  ASSERT_FALSE(harness::device_exists(kVirtualName))
      << "a virtual device is left from an earlier case";
  harness::SourceDevice standard = harness::create_device(xbox_pad().device);
  harness::SourceDevice joystick = harness::create_device(
      harness::gamepad("vm joystick-layout pad without ABS_RZ", harness::kEightButtons,
                       {{ABS_X, 0, 255}, {ABS_Y, 0, 255}, {ABS_Z, 0, 255}}));
  harness::Relay relay =
      harness::start_relay({VANTOREL_PATH, standard.node, joystick.node}, kVirtualName);
  ASSERT_GE(relay.output.fd, 0);
  const std::string said =
      kLayoutLine +
      "vantorel: device 2: joystick layout: pointer on ABS_Z ABS_RZ; axes left out: ABS_RZ\n";
  EXPECT_EQ(harness::standard_error(relay.program), said);

  ASSERT_TRUE(harness::inject(
      joystick,
      reports_of({{EV_KEY, BTN_PINKIE, 1}, {EV_KEY, BTN_PINKIE, 0}, {EV_ABS, ABS_Z, 255}})));
  std::vector<Record> got = harness::records_of(harness::read_events(relay.output.fd, 6));
  EXPECT_EQ(
      got,
      (std::vector<Record>{
          {EV_KEY, BTN_LEFT, 1}, kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn, {EV_REL, REL_X, 9}, kSyn}));
  EXPECT_EQ(harness::standard_error(relay.program), said);
}

INSTANTIATE_TEST_SUITE_P(Drivers, StandardPad, testing::Values(xbox_pad(), playstation_pad()),
                         harness::CaseName());
INSTANTIATE_TEST_SUITE_P(Drivers, StandardPadBesideAJoystickPad,
                         testing::Values(xbox_pad(), playstation_pad()), harness::CaseName());

}  // namespace
