// The programs on real devices: each device is made through uhid from its
// report descriptor file (hid/), so the kernel's own HID core and drivers
// (hid-playstation, hid-generic, ...) build its event nodes from its real
// descriptor and answer its real reports, and each case runs a program on the
// node a user would pick.  The pads' axis ranges and resting values, their
// button codes, the nodes one device makes and the records a hi-res wheel
// sends are then the kernel's, not a test's choice.
//
// No verdict waits for time to pass: a case that must show that something
// did not happen ends with a record known to come after it.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.h"
#include "hid_files.h"
#include "real_mouse_case.h"
#include "uhid_devices.h"
#include "vm_case.h"

namespace {

using harness::ctrl_chord;
using harness::kSyn;
using harness::Record;
using harness::reports_of;
using harness::shown;

constexpr const char kVantorel[] = "vantorel";
constexpr const char kQuillane[] = "quillane";

// The HID driver bound to the device of an event node, by the name it
// registers ("playstation", "hid-generic", ...).
std::string driver_of(const std::string& node) {
  const std::string link =
      "/sys/class/input/" + node.substr(node.rfind('/') + 1) + "/device/device/driver";
  char target[256] = {};
  ssize_t size = readlink(link.c_str(), target, sizeof target - 1);
  if (size < 0) return "(none: " + link + ")";
  std::string path(target, static_cast<std::size_t>(size));
  return path.substr(path.rfind('/') + 1);
}

// --- vantorel on a DualSense ------------------------------------------------

// For a driver that calibrates a stick itself (hid-nintendo, from the pad's
// flash), which raw value of the report gives each of three values of the
// kernel's: the minimum, the centre between the limits, and the maximum.
// Values in between are taken on the straight line through them.
struct RawScale {
  std::int32_t kernel_min = 0;
  std::int32_t kernel_max = 0;  // both 0: the report carries the kernel's value
  std::int32_t at_min = 0;
  std::int32_t at_centre = 0;
  std::int32_t at_max = 0;
};

// Which fields of a pad's input report carry the value of each axis the
// kernel makes of them: one field (a byte, or as wide as the file gives
// it), or a 16-bit little-endian value in two bytes.
struct AxisFields {
  std::uint16_t axis;
  const char* low;
  const char* high;  // nullptr: one field
  RawScale raw{};
};

// The raw value that makes the kernel give `value`.
std::int32_t raw_value(const RawScale& scale, std::int32_t value) {
  if (scale.kernel_min == scale.kernel_max) return value;
  const std::int64_t centre = (static_cast<std::int64_t>(scale.kernel_min) + scale.kernel_max) / 2;
  const std::int64_t end = value >= centre ? scale.kernel_max : scale.kernel_min;
  const std::int64_t raw_end = value >= centre ? scale.at_max : scale.at_min;
  if (end == centre) return scale.at_centre;
  return static_cast<std::int32_t>(scale.at_centre +
                                   (value - centre) * (raw_end - scale.at_centre) / (end - centre));
}

// hid-playstation's DualSense axes, one byte each.
const std::vector<AxisFields> kDualSenseAxes = {{ABS_X, "lx", nullptr},  {ABS_Y, "ly", nullptr},
                                                {ABS_RX, "rx", nullptr}, {ABS_RY, "ry", nullptr},
                                                {ABS_Z, "l2", nullptr},  {ABS_RZ, "r2", nullptr}};
const std::vector<AxisFields> kDragonRiseAxes = {
    {ABS_X, "x", nullptr}, {ABS_Y, "y", nullptr}, {ABS_Z, "z", nullptr}, {ABS_RZ, "rz", nullptr}};

// Records of axes, each report ending with its sync, as the reports that
// make them: every report carries every field, so one that changes a stick
// keeps the others where the last one left them.
struct PadReports {
  const harness::HidDescription* device = nullptr;
  std::vector<AxisFields> axes;
  std::vector<std::uint8_t> current;
};

PadReports pad_reports(const harness::HidDescription& device, std::vector<AxisFields> axes) {
  return {&device, std::move(axes), harness::hid_report(device, "rest", {})};
}

bool send_axes(const harness::UhidDevice& pad, PadReports& state,
               const std::vector<Record>& records) {
  for (const Record& r : records) {
    if (r == kSyn) {
      if (!harness::send_report(pad, state.current)) return false;
      continue;
    }
    const AxisFields* fields = nullptr;
    for (const AxisFields& f : state.axes) {
      if (r.type == EV_ABS && f.axis == r.code) fields = &f;
    }
    if (fields == nullptr) {
      ADD_FAILURE() << "no report field for " << testing::PrintToString(r);
      return false;
    }
    const auto value = static_cast<std::uint32_t>(raw_value(fields->raw, r.value));
    harness::set_hid_field(state.current, state.device->fields.at(fields->low), value);
    if (fields->high != nullptr) {
      harness::set_hid_field(state.current, state.device->fields.at(fields->high), value >> 8);
    }
  }
  return true;
}

// One button of the pad pressed (1) or released (0), the sticks staying put.
bool send_button(const harness::UhidDevice& pad, PadReports& state, const std::string& button,
                 int value) {
  harness::set_hid_field(state.current, state.device->fields.at(button), value != 0 ? 1 : 0);
  return harness::send_report(pad, state.current);
}

class RealDevicePad : public testing::Test {
 protected:
  void SetUp() override {
    pad_description_ = harness::hid_description("dualsense-usb");
    ASSERT_FALSE(pad_description_.name.empty());
    ASSERT_FALSE(harness::device_exists(kVantorel))
        << "a virtual device is left from an earlier case";
    pad_ = harness::create_uhid_device(pad_description_);
    ASSERT_EQ(pad_.nodes.size(), 3u);
    state_ = pad_reports(pad_description_, kDualSenseAxes);
  }

  // The pad at rest, as a DualSense, which sends its state every few
  // milliseconds once it is connected, always has been by then.
  // hid-playstation starts its sticks at their centre, so vantorel has
  // named what it took at start already.
  void start_on(const std::string& role) {
    relay_ = harness::start_relay({VANTOREL_PATH, pad_.nodes.at(role)}, kVantorel);
    ASSERT_NE(relay_.output.evdev, nullptr);
    ASSERT_TRUE(harness::send_report(pad_, state_.current));
    EXPECT_TRUE(harness::wait_until([&] {
      return harness::standard_error(relay_.program) ==
             "vantorel: standard gamepad layout: pointer on ABS_RX ABS_RY\n";
    }));
  }

  // Presses (1) or releases (0) cross and reads until its BTN_LEFT and the
  // sync after it; gives whatever came before.
  std::vector<Record> through_marker(int value) {
    EXPECT_TRUE(send_button(pad_, state_, "cross", value));
    return harness::read_through(relay_.output.fd, {EV_KEY, BTN_LEFT, value})
        .value_or(std::vector<Record>{});
  }

  void expect_nothing_before_marker(int value) {
    std::vector<Record> before = through_marker(value);
    for (const Record& r : before) {
      EXPECT_EQ(r, kSyn) << shown(before);
    }
  }

  harness::HidDescription pad_description_;
  harness::UhidDevice pad_;
  PadReports state_;
  harness::Relay relay_;
};

// What the kernel makes of the DualSense: three nodes, and on the pad's the
// standard layout with 0..255 sticks, which vantorel names at start.
TEST_F(RealDevicePad, DualSenseMakesThreeNodesAndVantorelNamesThePadsLayout) {
  EXPECT_EQ(driver_of(pad_.nodes.at("pad")), "playstation");
  harness::OpenedDevice pad = harness::open_device(pad_.nodes.at("pad"));
  ASSERT_NE(pad.evdev, nullptr);
  for (unsigned code : {0u + BTN_SOUTH, 0u + BTN_EAST, 0u + BTN_NORTH, 0u + BTN_WEST, 0u + BTN_TL,
                        0u + BTN_TR, 0u + BTN_SELECT, 0u + BTN_START}) {
    EXPECT_TRUE(libevdev_has_event_code(pad.evdev, EV_KEY, code)) << code;
  }
  for (unsigned axis :
       {0u + ABS_X, 0u + ABS_Y, 0u + ABS_RX, 0u + ABS_RY, 0u + ABS_Z, 0u + ABS_RZ}) {
    const input_absinfo* info = libevdev_get_abs_info(pad.evdev, axis);
    ASSERT_NE(info, nullptr) << axis;
    EXPECT_EQ(info->minimum, 0);
    EXPECT_EQ(info->maximum, 255);
  }
  harness::OpenedDevice motion = harness::open_device(pad_.nodes.at("motion"));
  ASSERT_NE(motion.evdev, nullptr);
  EXPECT_TRUE(libevdev_has_property(motion.evdev, INPUT_PROP_ACCELEROMETER));
  EXPECT_FALSE(libevdev_has_event_type(motion.evdev, EV_KEY));
  harness::OpenedDevice touchpad = harness::open_device(pad_.nodes.at("touchpad"));
  ASSERT_NE(touchpad.evdev, nullptr);
  EXPECT_TRUE(libevdev_has_property(touchpad.evdev, INPUT_PROP_BUTTONPAD));
  EXPECT_FALSE(libevdev_has_event_code(touchpad.evdev, EV_KEY, BTN_SOUTH));

  // The driver asked for the calibration, pairing and firmware reports.
  harness::HidExchange asked = harness::exchange_of(pad_);
  for (unsigned report : {0x05u, 0x09u, 0x20u}) {
    EXPECT_NE(std::find(asked.get_reports.begin(), asked.get_reports.end(), report),
              asked.get_reports.end())
        << report;
  }

  start_on("pad");
  harness::expect_relay_device(relay_.output.evdev, kVantorel, harness::kVantorelDeclared);
  EXPECT_EQ(harness::standard_error(relay_.program),
            "vantorel: standard gamepad layout: pointer on ABS_RX ABS_RY\n");
}

TEST_F(RealDevicePad, DualSenseCircleOnTheLeftStickScrollsEightSteps) {
  start_on("pad");
  ASSERT_TRUE(send_axes(pad_, state_, harness::clockwise_turn(0, 128, 255)));
  const std::vector<Record> turn = harness::clockwise_turn_scrolled();
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, turn.size())), turn);
  // No ninth step, and no pointer motion from the left stick.
  expect_nothing_before_marker(1);
  expect_nothing_before_marker(0);
}

// Only the tick writes REL_X and REL_Y, so each such record is a tick seen.
TEST_F(RealDevicePad, DualSenseRightStickMovesThePointerOnTheTick) {
  start_on("pad");
  struct Push {
    std::uint16_t axis;
    std::int32_t value;
    Record step;
  };
  // Range 255, centre 127: 255 gives 9 a tick, 0 gives -9.
  const Push pushes[] = {{ABS_RX, 255, {EV_REL, REL_X, 9}},
                         {ABS_RX, 0, {EV_REL, REL_X, -9}},
                         {ABS_RY, 255, {EV_REL, REL_Y, 9}},
                         {ABS_RY, 0, {EV_REL, REL_Y, -9}}};
  for (const Push& push : pushes) {
    SCOPED_TRACE(testing::PrintToString(push.step));
    ASSERT_TRUE(send_axes(pad_, state_, {{EV_ABS, push.axis, push.value}, kSyn}));
    const std::vector<Record> ticks = harness::repeated({push.step, kSyn}, 3);
    EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, ticks.size())), ticks);
    ASSERT_TRUE(send_axes(pad_, state_, {{EV_ABS, push.axis, 128}, kSyn}));
    // Ticks already on their way, then none: the stick at rest.
    std::vector<Record> before = through_marker(1);
    for (const Record& r : before) {
      EXPECT_TRUE(r == kSyn || r == push.step) << shown(before);
    }
    expect_nothing_before_marker(0);
  }
}

// The triggers rest at 0, far from the centre of their 0..255: pulled and
// let go, they must leave no pointer running.  The right stick held out is
// the clock: twenty of its ticks with nothing but its own step.
TEST_F(RealDevicePad, DualSenseTriggersPulledAndReleasedGiveNoMotion) {
  start_on("pad");
  const Record clock{EV_REL, REL_Y, 9};
  auto clock_or_sync = [&](const Record& r) { return r == clock || r == kSyn; };
  ASSERT_TRUE(send_axes(pad_, state_, {{EV_ABS, ABS_RY, 255}, kSyn}));
  ASSERT_TRUE(harness::read_until(relay_.output.fd, [&](const Record& r) { return r == clock; }));
  ASSERT_TRUE(send_axes(pad_, state_, {{EV_ABS, ABS_Z, 255}, {EV_ABS, ABS_RZ, 255}, kSyn}));
  ASSERT_TRUE(send_axes(pad_, state_, {{EV_ABS, ABS_Z, 0}, {EV_ABS, ABS_RZ, 0}, kSyn}));
  std::vector<Record> before = through_marker(1);
  for (const Record& r : before) EXPECT_TRUE(clock_or_sync(r)) << shown(before);
  ASSERT_TRUE(harness::read_ticks(
      relay_.output.fd, 20, [&](const Record& r) { return r == clock; }, clock_or_sync));
  ASSERT_TRUE(send_axes(pad_, state_, {{EV_ABS, ABS_RY, 128}, kSyn}));
  before = through_marker(0);
  for (const Record& r : before) EXPECT_TRUE(clock_or_sync(r)) << shown(before);
}

// A button of a real pad and what vantorel writes for its press and then
// its release.
struct Press {
  const char* button;
  std::vector<Record> out;
};

TEST_F(RealDevicePad, DualSenseButtonsClickAndGiveTheirChords) {
  start_on("pad");
  const Press presses[] = {
      {"cross", reports_of({{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}})},
      {"circle", reports_of({{EV_KEY, BTN_RIGHT, 1}, {EV_KEY, BTN_RIGHT, 0}})},
      {"triangle", reports_of({{EV_KEY, KEY_HOME, 1}, {EV_KEY, KEY_HOME, 0}})},
      {"square", reports_of({{EV_KEY, KEY_END, 1}, {EV_KEY, KEY_END, 0}})},
      {"l1", ctrl_chord(KEY_PAGEUP)},
      {"r1", ctrl_chord(KEY_PAGEDOWN)},
      {"create", ctrl_chord(KEY_W)},
      {"options", ctrl_chord(KEY_T)},
  };
  for (const Press& press : presses) {
    SCOPED_TRACE(press.button);
    ASSERT_TRUE(send_button(pad_, state_, press.button, 1));
    ASSERT_TRUE(send_button(pad_, state_, press.button, 0));
    EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, press.out.size())),
              press.out);
  }
  // The PS button and the stick clicks give nothing.
  for (const char* other : {"ps", "l3", "r3"}) {
    ASSERT_TRUE(send_button(pad_, state_, other, 1));
    ASSERT_TRUE(send_button(pad_, state_, other, 0));
  }
  expect_nothing_before_marker(1);
  expect_nothing_before_marker(0);
}

// Unplugs the pad under vantorel; fails the case unless vantorel ends with
// the status of a device gone, says which node it lost, and its virtual
// device goes with it.
void expect_unplug_ends_vantorel(harness::UhidDevice& pad, harness::Relay& relay) {
  const std::string node = pad.nodes.at("pad");
  harness::destroy_uhid_device(pad);
  EXPECT_EQ(harness::exit_status(relay.program), 66) << harness::output_of(relay.program);
  std::vector<std::string> lines = harness::lines_of(harness::standard_error(relay.program));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "read: " + node + ": No such device");
  EXPECT_TRUE(harness::wait_for_device_gone(kVantorel));
}

// Unplugged, the pad ends vantorel with the status of a device gone, and its
// virtual device goes with it.
TEST_F(RealDevicePad, DualSenseUnpluggedEndsVantorel) {
  start_on("pad");
  expect_unplug_ends_vantorel(pad_, relay_);
}

// Started by hand on the motion sensors' or the touchpad's node, vantorel
// says at start that this is not the pad.
TEST_F(RealDevicePad, VantorelOnTheMotionSensorsOrTouchpadSaysItIsNotAPad) {
  const std::string not_a_pad =
      "vantorel: the first device has no gamepad button: it is not a gamepad's own node "
      "(a pad's motion sensors or touchpad, a mouse, a keyboard?)\n";
  struct Wrong {
    const char* role;
    std::string said;
  };
  const Wrong wrongs[] = {
      // Its accelerometer is ABS_X..ABS_Z and its gyroscope ABS_RX..ABS_RZ:
      // every axis the joystick layout reads is there.
      {"motion", not_a_pad},
      {"touchpad", not_a_pad + "vantorel: axes left out, missing or without range on the first "
                               "device: ABS_Z ABS_RZ\n"},
  };
  for (const Wrong& wrong : wrongs) {
    SCOPED_TRACE(wrong.role);
    harness::Relay relay =
        harness::start_relay({VANTOREL_PATH, pad_.nodes.at(wrong.role)}, kVantorel);
    ASSERT_NE(relay.output.evdev, nullptr);
    EXPECT_EQ(harness::standard_error(relay.program), wrong.said);
    EXPECT_EQ(harness::stop(relay.program), 0);
    ASSERT_TRUE(harness::wait_for_device_gone(kVantorel));
  }
}

// --- vantorel on the pads people own ----------------------------------------

// The kernel series the boot runs, from the release: "6.1" or "6.12".
std::string kernel_series() {
  std::string release = harness::read_file("/proc/sys/kernel/osrelease");
  const std::size_t second_dot = release.find('.', release.find('.') + 1);
  return release.substr(0, second_dot);
}

// A trigger of a pad: the axis the kernel makes of an analogue one, where
// it rests and where it is pulled to; or the key of a digital one (a
// button, pressed to pull it) and the field of its button.
struct Trigger {
  std::uint16_t code;
  std::int32_t rest;
  std::int32_t pulled;
  const char* button = nullptr;
};

// One pad, the values its sticks take, and what vantorel makes of them.
struct OtherPad {
  const char* name;
  const char* file;
  std::vector<AxisFields> axes;  // the sticks' and the triggers'
  std::uint16_t pointer_x;       // the second stick's axes, as the kernel makes them
  std::uint16_t pointer_y;
  std::int32_t low;
  std::int32_t rest;
  std::int32_t high;
  std::int32_t step;  // the pointer's step a tick at full deflection, either way
  std::vector<Trigger> triggers;
  const char* click;  // the button that gives the left click
  const char* said;   // by vantorel once it has the pad's first report
  const char* driver;
  const char* driver_on_6_12;  // where that kernel's is another
  // Where the first report leaves ABS_X, ABS_Y and the pointer's two, for
  // a pad whose sticks at rest read a little off their centre; empty: all
  // at `rest`.
  std::vector<std::int32_t> first_rest = {};
};

void PrintTo(const OtherPad& pad, std::ostream* out) {
  *out << pad.name;
}

// hid-dr: the joystick layout vantorel is made for, 0..255 on every axis.
// Full deflection, 128 or -127 from the centre 127, is stepped back to 127
// and gives 9 a tick.  Its buttons are numbered; it has no analogue trigger.
const OtherPad kDragonRise{"DragonRise",
                           "dragonrise-generic-usb-joystick",
                           kDragonRiseAxes,
                           ABS_Z,
                           ABS_RZ,
                           0,
                           127,
                           255,
                           9,
                           {},
                           "button6",
                           "",
                           "dragonrise",
                           nullptr};
// hid-microsoft: 0..65535 sticks, the right one on ABS_Z/ABS_RZ, the
// triggers on ABS_BRAKE and ABS_GAS (0..1023), named buttons.
const std::vector<AxisFields> kXboxBluetoothAxes = {
    {ABS_X, "lx_low", "lx_high"},     {ABS_Y, "ly_low", "ly_high"},
    {ABS_Z, "rx_low", "rx_high"},     {ABS_RZ, "ry_low", "ry_high"},
    {ABS_BRAKE, "lt_low", "lt_high"}, {ABS_GAS, "rt_low", "rt_high"}};
const std::vector<Trigger> kXboxTriggers = {{ABS_BRAKE, 0, 1023}, {ABS_GAS, 0, 1023}};
const char kZRzLine[] = "vantorel: standard gamepad buttons: pointer on ABS_Z ABS_RZ\n";
const char kRxRyLine[] = "vantorel: standard gamepad layout: pointer on ABS_RX ABS_RY\n";
// The One S and the Series pad are alike to the driver: only their files
// and names differ.
OtherPad xbox_bluetooth(const char* name, const char* file) {
  return OtherPad{name,  file, kXboxBluetoothAxes, ABS_Z, ABS_RZ,   0,           32768,
                  65535, 9,    kXboxTriggers,      "a",   kZRzLine, "microsoft", nullptr};
}
const OtherPad kXbox = xbox_bluetooth("XboxBluetooth", "xbox-one-s-bluetooth");
const OtherPad kXboxSeries = xbox_bluetooth("XboxSeriesBluetooth", "xbox-series-bluetooth");
// hid-generic on a Game Pad with Z/Rz and Brake/Accelerator: sticks 1..255
// (centre 128, range 254: full deflection is 127, 10 a tick).
const OtherPad kStadia{"Stadia",
                       "stadia-usb",
                       {{ABS_X, "lx", nullptr},
                        {ABS_Y, "ly", nullptr},
                        {ABS_Z, "rx", nullptr},
                        {ABS_RZ, "ry", nullptr},
                        {ABS_BRAKE, "l2", nullptr},
                        {ABS_GAS, "r2", nullptr}},
                       ABS_Z,
                       ABS_RZ,
                       1,
                       128,
                       255,
                       10,
                       {{ABS_BRAKE, 0, 255}, {ABS_GAS, 0, 255}},
                       "a",
                       kZRzLine,
                       "hid-generic",
                       nullptr};
// hid-generic on a Game Pad whose Rx/Ry are triggers resting at 0 and whose
// second stick is Z/Rz, all 0..255.
const OtherPad kLuna{"Luna",
                     "luna-usb",
                     {{ABS_X, "lx", nullptr},
                      {ABS_Y, "ly", nullptr},
                      {ABS_Z, "rx", nullptr},
                      {ABS_RZ, "ry", nullptr},
                      {ABS_RX, "lt", nullptr},
                      {ABS_RY, "rt", nullptr}},
                     ABS_Z,
                     ABS_RZ,
                     0,
                     128,
                     255,
                     9,
                     {{ABS_RX, 0, 255}, {ABS_RY, 0, 255}},
                     "button1",
                     kZRzLine,
                     "hid-generic",
                     nullptr};
// hid-sony (6.1) and hid-playstation (6.12): the standard layout, 0..255.
const OtherPad kDualShock4{"DualShock4",
                           "dualshock4-usb",
                           {{ABS_X, "lx", nullptr},
                            {ABS_Y, "ly", nullptr},
                            {ABS_RX, "rx", nullptr},
                            {ABS_RY, "ry", nullptr},
                            {ABS_Z, "l2", nullptr},
                            {ABS_RZ, "r2", nullptr}},
                           ABS_RX,
                           ABS_RY,
                           0,
                           128,
                           255,
                           9,
                           {{ABS_Z, 0, 255}, {ABS_RZ, 0, 255}},
                           "cross",
                           kRxRyLine,
                           "sony",
                           "playstation"};

// hid-nintendo: -32767..32767 sticks from the 12-bit values of the report,
// by the factory calibration of the pad's flash (switch-pro-usb.hid: the
// centres and their reach below and above), ABS_Y and ABS_RY turned round;
// ZL and ZR are buttons (BTN_TL2, BTN_TR2), which vantorel does not read.
// Full deflection, 32767 of 65534, gives 10 a tick.  The pad rests where
// the capture's pad did: ABS_X and ABS_Y 31 and 77 raw steps off the
// centre, ABS_RX 29, ABS_RY 1 (within the driver's fuzz, so still 0); they
// are what the driver makes of them with the pad's calibration, and not
// with its own defaults (centre 2000, reach 1500 each way).
const std::vector<AxisFields> kSwitchProAxes = {
    {ABS_X, "lx", nullptr, {-32767, 32767, 2065 - 1577, 2065, 2065 + 1466}},
    {ABS_Y, "ly", nullptr, {-32767, 32767, 2043 + 1569, 2043, 2043 - 1456}},
    {ABS_RX, "rx", nullptr, {-32767, 32767, 2047 - 1550, 2047, 2047 + 1438}},
    {ABS_RY, "ry", nullptr, {-32767, 32767, 2030 + 1544, 2030, 2030 - 1379}}};
const OtherPad kSwitchPro{"SwitchPro",
                          "switch-pro-usb",
                          kSwitchProAxes,
                          ABS_RX,
                          ABS_RY,
                          -32767,
                          0,
                          32767,
                          10,
                          {{BTN_TL2, 0, 1, "zl"}, {BTN_TR2, 0, 1, "zr"}},
                          "b",
                          kRxRyLine,
                          "nintendo",
                          nullptr,
                          {-644, 1732, -613, 0}};

class RealDeviceOtherPad : public testing::TestWithParam<OtherPad> {
 protected:
  void SetUp() override {
    const OtherPad& p = GetParam();
    description_ = harness::hid_description(p.file);
    ASSERT_FALSE(description_.name.empty());
    ASSERT_FALSE(harness::device_exists(kVantorel))
        << "a virtual device is left from an earlier case";
    pad_ = harness::create_uhid_device(description_);
    ASSERT_EQ(pad_.nodes.size(), description_.nodes.size());
    state_ = pad_reports(description_, p.axes);
    relay_ = harness::start_relay({VANTOREL_PATH, pad_.nodes.at("pad")}, kVantorel);
    ASSERT_NE(relay_.output.evdev, nullptr);
    // The pad at rest, as a pad reports itself once it is connected: a new
    // uhid device's axes stand at 0 until its first report, which is what
    // vantorel reads the pointer's axes from.  Its line says it has.
    ASSERT_TRUE(harness::send_report(pad_, state_.current));
    if (*p.said != '\0') {
      EXPECT_TRUE(
          harness::wait_until([&] { return harness::standard_error(relay_.program) == p.said; }));
    }
    EXPECT_EQ(harness::standard_error(relay_.program), p.said);
  }

  // The right stick pushed to the right and back: reads until the tick's
  // first step and gives what came before it, a case's last check.  Only
  // the tick writes REL_X, so its record is a tick seen, and it follows
  // whatever the records before the push made.
  std::vector<Record> up_to_a_tick() {
    const OtherPad& p = GetParam();
    const Record step{EV_REL, REL_X, p.step};
    EXPECT_TRUE(send_axes(pad_, state_, {{EV_ABS, p.pointer_x, p.high}, kSyn}));
    std::optional<std::vector<Record>> before =
        harness::read_until(relay_.output.fd, [&](const Record& r) { return r == step; });
    EXPECT_TRUE(send_axes(pad_, state_, {{EV_ABS, p.pointer_x, p.rest}, kSyn}));
    return before.value_or(std::vector<Record>{{EV_MSC, 0, 0}});
  }

  // Presses (1) or releases (0) the left-click button and reads until its
  // BTN_LEFT and the sync after it; gives whatever came before.
  std::vector<Record> through_click(int value) {
    EXPECT_TRUE(send_button(pad_, state_, GetParam().click, value));
    return harness::read_through(relay_.output.fd, {EV_KEY, BTN_LEFT, value})
        .value_or(std::vector<Record>{{EV_MSC, 0, 0}});
  }

  harness::HidDescription description_;
  harness::UhidDevice pad_;
  PadReports state_;
  harness::Relay relay_;
};

// The kernel's view: its driver, the sticks' ranges, and after the first
// report the second stick at its centre and the triggers at their end,
// which is what tells vantorel which axes are the stick.
TEST_P(RealDeviceOtherPad, KernelGivesTheSticksAndWhereTheyRest) {
  const OtherPad& p = GetParam();
  const char* driver =
      p.driver_on_6_12 != nullptr && kernel_series() == "6.12" ? p.driver_on_6_12 : p.driver;
  EXPECT_EQ(driver_of(pad_.nodes.at("pad")), driver);
  harness::OpenedDevice node = harness::open_device(pad_.nodes.at("pad"));
  ASSERT_NE(node.evdev, nullptr);
  const unsigned sticks[] = {ABS_X, ABS_Y, p.pointer_x, p.pointer_y};
  for (std::size_t i = 0; i < std::size(sticks); ++i) {
    const input_absinfo* info = libevdev_get_abs_info(node.evdev, sticks[i]);
    ASSERT_NE(info, nullptr) << sticks[i];
    EXPECT_EQ(info->minimum, p.low) << sticks[i];
    EXPECT_EQ(info->maximum, p.high) << sticks[i];
    EXPECT_EQ(info->value, p.first_rest.empty() ? p.rest : p.first_rest.at(i)) << sticks[i];
  }
  for (const Trigger& t : p.triggers) {
    if (t.button != nullptr) {
      EXPECT_TRUE(libevdev_has_event_code(node.evdev, EV_KEY, t.code)) << t.code;
      EXPECT_EQ(libevdev_get_event_value(node.evdev, EV_KEY, t.code), t.rest) << t.code;
      continue;
    }
    const input_absinfo* info = libevdev_get_abs_info(node.evdev, t.code);
    ASSERT_NE(info, nullptr) << t.code;
    EXPECT_EQ(info->value, t.rest) << t.code;
    EXPECT_TRUE(t.rest == info->minimum || t.rest == info->maximum) << t.code;
  }
}

TEST_P(RealDeviceOtherPad, CircleOnTheLeftStickScrollsEightSteps) {
  const OtherPad& p = GetParam();
  ASSERT_TRUE(send_axes(pad_, state_, harness::clockwise_turn(p.low, p.rest, p.high)));
  const std::vector<Record> turn = harness::clockwise_turn_scrolled();
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, turn.size())), turn);
  EXPECT_EQ(up_to_a_tick(), std::vector<Record>{}) << "no ninth step";
}

// The stick goes from one push straight to the next: ticks of the last
// push may come until the first of the new one, and from then on only the
// new one's.  Only the tick writes REL_X and REL_Y, so each is a tick seen.
TEST_P(RealDeviceOtherPad, RightStickMovesThePointerOnTheTick) {
  const OtherPad& p = GetParam();
  struct Push {
    std::vector<Record> report;
    Record step;
  };
  const Push pushes[] = {
      {{{EV_ABS, p.pointer_x, p.high}, kSyn}, {EV_REL, REL_X, p.step}},
      {{{EV_ABS, p.pointer_x, p.low}, kSyn}, {EV_REL, REL_X, -p.step}},
      {{{EV_ABS, p.pointer_x, p.rest}, {EV_ABS, p.pointer_y, p.high}, kSyn},
       {EV_REL, REL_Y, p.step}},
      {{{EV_ABS, p.pointer_y, p.low}, kSyn}, {EV_REL, REL_Y, -p.step}},
  };
  Record last = kSyn;
  for (const Push& push : pushes) {
    SCOPED_TRACE(testing::PrintToString(push.step));
    ASSERT_TRUE(send_axes(pad_, state_, push.report));
    std::optional<std::vector<Record>> before =
        harness::read_until(relay_.output.fd, [&](const Record& r) { return r == push.step; });
    ASSERT_TRUE(before);
    for (const Record& r : *before) EXPECT_TRUE(r == kSyn || r == last) << shown(*before);
    // Each tick one report of the pushed axis alone.
    const std::vector<Record> more = {kSyn, push.step, kSyn, push.step, kSyn};
    EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, more.size())), more);
    last = push.step;
  }
}

// The fault this guards against: read as the second stick, a trigger let
// go rests at an end, far from its centre, and the pointer ran on at full
// speed.  The right stick held down is the clock: each of vantorel's
// ticks writes its one REL_Y step, and only the tick writes REL_Y.  The
// triggers are pulled and let go, the left click proves vantorel has
// handled that, and twenty ticks (one second of vantorel's own time) are
// counted off the clock: a trigger that moved the pointer would put a
// REL_X into each of them, or change the clock's step.  Counted in ticks,
// so neither a slow machine nor a fast one can hide or invent a record.
TEST_P(RealDeviceOtherPad, TriggersPulledAndLetGoMoveNothingForASecond) {
  const OtherPad& p = GetParam();
  const Record clock{EV_REL, REL_Y, p.step};
  auto clock_or_sync = [&](const Record& r) { return r == clock || r == kSyn; };
  ASSERT_TRUE(send_axes(pad_, state_, {{EV_ABS, p.pointer_y, p.high}, kSyn}));
  ASSERT_TRUE(harness::read_until(relay_.output.fd, [&](const Record& r) { return r == clock; }));
  // All triggers in one report, and all let go in the next.
  auto triggers_at = [&](bool pulled) {
    std::vector<Record> axes;
    for (const Trigger& t : p.triggers) {
      if (t.button != nullptr) {
        harness::set_hid_field(state_.current, description_.fields.at(t.button),
                               static_cast<std::uint32_t>(pulled ? t.pulled : t.rest));
      } else {
        axes.push_back({EV_ABS, t.code, pulled ? t.pulled : t.rest});
      }
    }
    axes.push_back(kSyn);
    return send_axes(pad_, state_, axes);
  };
  ASSERT_TRUE(triggers_at(true));
  ASSERT_TRUE(triggers_at(false));
  std::vector<Record> before = through_click(1);
  for (const Record& r : before) EXPECT_TRUE(clock_or_sync(r)) << shown(before);
  ASSERT_TRUE(harness::read_ticks(
      relay_.output.fd, 20, [&](const Record& r) { return r == clock; }, clock_or_sync));
  ASSERT_TRUE(send_axes(pad_, state_, {{EV_ABS, p.pointer_y, p.rest}, kSyn}));
  before = through_click(0);
  for (const Record& r : before) EXPECT_TRUE(clock_or_sync(r)) << shown(before);
}

// Unplugged, the pad ends vantorel with the status of a device gone.
TEST_P(RealDeviceOtherPad, UnpluggedEndsVantorel) {
  expect_unplug_ends_vantorel(pad_, relay_);
}

INSTANTIATE_TEST_SUITE_P(Pads, RealDeviceOtherPad,
                         testing::Values(kDragonRise, kXbox, kXboxSeries, kStadia, kLuna,
                                         kDualShock4, kSwitchPro),
                         harness::CaseName());

// A pad's buttons by the codes its driver gives them: the named buttons of a
// Game Pad are BTN_SOUTH and up whatever its axes are.  On the Xbox pads
// (as on xpad) X is BTN_NORTH and Y BTN_WEST, though X sits on the left.
struct PadButtons {
  const OtherPad* pad;
  std::vector<Press> presses;
};

void PrintTo(const PadButtons& b, std::ostream* out) {
  *out << b.pad->name;
}

class RealDevicePadButtons : public testing::TestWithParam<PadButtons> {};

TEST_P(RealDevicePadButtons, ClickAndGiveTheirChords) {
  const PadButtons& b = GetParam();
  harness::HidDescription d = harness::hid_description(b.pad->file);
  ASSERT_FALSE(d.name.empty());
  harness::UhidDevice pad = harness::create_uhid_device(d);
  ASSERT_EQ(pad.nodes.size(), d.nodes.size());
  PadReports state = pad_reports(d, b.pad->axes);
  harness::Relay relay = harness::start_relay({VANTOREL_PATH, pad.nodes.at("pad")}, kVantorel);
  ASSERT_NE(relay.output.evdev, nullptr);
  ASSERT_TRUE(harness::send_report(pad, state.current));
  for (const Press& press : b.presses) {
    SCOPED_TRACE(press.button);
    ASSERT_TRUE(send_button(pad, state, press.button, 1));
    ASSERT_TRUE(send_button(pad, state, press.button, 0));
    EXPECT_EQ(harness::records_of(harness::read_events(relay.output.fd, press.out.size())),
              press.out);
  }
}

// A pad's eight buttons by their fields, in the order of what they give:
// the left and right clicks, Home, End, the Ctrl+Page Up and Ctrl+Page Down
// of the shoulders, then the Ctrl+W and Ctrl+T of Select and Start; "" for
// one the pad lacks.
std::vector<Press> eight_buttons(const std::array<const char*, 8>& fields) {
  const std::array<std::vector<Record>, 8> out = {
      reports_of({{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}}),
      reports_of({{EV_KEY, BTN_RIGHT, 1}, {EV_KEY, BTN_RIGHT, 0}}),
      reports_of({{EV_KEY, KEY_HOME, 1}, {EV_KEY, KEY_HOME, 0}}),
      reports_of({{EV_KEY, KEY_END, 1}, {EV_KEY, KEY_END, 0}}),
      ctrl_chord(KEY_PAGEUP),
      ctrl_chord(KEY_PAGEDOWN),
      ctrl_chord(KEY_W),
      ctrl_chord(KEY_T)};
  std::vector<Press> presses;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (*fields[i] != '\0') presses.push_back({fields[i], out[i]});
  }
  return presses;
}

INSTANTIATE_TEST_SUITE_P(
    Pads, RealDevicePadButtons,
    testing::Values(
        // Its Menu is BTN_START; its View is AC Back, a key vantorel does not
        // read.
        PadButtons{&kXbox, eight_buttons({"a", "b", "x", "y", "lb", "rb", "", ""})},
        PadButtons{&kXboxSeries, eight_buttons({"a", "b", "x", "y", "lb", "rb", "view", "menu"})},
        PadButtons{&kStadia, eight_buttons({"a", "b", "x", "y", "l1", "r1", "options", "menu"})},
        // Buttons 1, 2, 4, 5, 7, 8, 11 and 12: BTN_SOUTH, BTN_EAST,
        // BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_SELECT and BTN_START.
        PadButtons{&kLuna, eight_buttons({"button1", "button2", "button4", "button5", "button7",
                                          "button8", "button11", "button12"})},
        PadButtons{&kDualShock4, eight_buttons({"cross", "circle", "triangle", "square", "l1", "r1",
                                                "share", "options"})},
        // hid-nintendo gives the buttons by where they sit: B (below) is
        // BTN_SOUTH, A (right) BTN_EAST, X (top) BTN_NORTH and Y (left)
        // BTN_WEST; Minus and Plus are BTN_SELECT and BTN_START.
        PadButtons{&kSwitchPro, eight_buttons({"b", "a", "x", "y", "l", "r", "minus", "plus"})}),
    [](const testing::TestParamInfo<PadButtons>& param) {
      return std::string(param.param.pad->name);
    });

// The DragonRise's eight numbered buttons, each as vantorel's table has it.
TEST(RealDeviceDragonRise, ButtonsClickAndGiveTheirChords) {
  harness::HidDescription d = harness::hid_description(kDragonRise.file);
  ASSERT_FALSE(d.name.empty());
  harness::UhidDevice pad = harness::create_uhid_device(d);
  ASSERT_EQ(pad.nodes.size(), 1u);
  PadReports state = pad_reports(d, kDragonRiseAxes);
  harness::Relay relay = harness::start_relay({VANTOREL_PATH, pad.nodes.at("pad")}, kVantorel);
  ASSERT_NE(relay.output.evdev, nullptr);
  const Press presses[] = {
      {"button1", ctrl_chord(KEY_W)},  // BTN_TRIGGER
      {"button2", reports_of({{EV_KEY, KEY_HOME, 1}, {EV_KEY, KEY_HOME, 0}})},
      {"button3", ctrl_chord(KEY_T)},
      {"button4", reports_of({{EV_KEY, KEY_END, 1}, {EV_KEY, KEY_END, 0}})},
      {"button5", ctrl_chord(KEY_PAGEUP)},
      {"button6", reports_of({{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}})},
      {"button7", ctrl_chord(KEY_PAGEDOWN)},
      {"button8", reports_of({{EV_KEY, BTN_RIGHT, 1}, {EV_KEY, BTN_RIGHT, 0}})},
  };
  for (const Press& press : presses) {
    SCOPED_TRACE(press.button);
    ASSERT_TRUE(send_button(pad, state, press.button, 1));
    ASSERT_TRUE(send_button(pad, state, press.button, 0));
    EXPECT_EQ(harness::records_of(harness::read_events(relay.output.fd, press.out.size())),
              press.out);
  }
}

// Whether the device was sent an output report that begins with `start`,
// and answered it.
bool asked_and_answered(const harness::HidExchange& asked, const std::vector<std::uint8_t>& start,
                        std::size_t from = 0) {
  for (std::size_t i = 0; i < asked.outputs.size(); ++i) {
    const std::vector<std::uint8_t>& out = asked.outputs[i];
    if (out.size() >= from + start.size() &&
        std::equal(start.begin(), start.end(), out.begin() + static_cast<std::ptrdiff_t>(from))) {
      return asked.answered[i];
    }
  }
  return false;
}

// hid-nintendo talks to the pad at probe and goes on only with its replies:
// the address it gives both nodes came in the pad's reply to its request
// for the device's information, and with no user calibration in the
// flash (the first reads) it read the factory's of both sticks, which made
// the resting values RealDeviceOtherPad finds.
TEST(RealDeviceSwitchPro, TheDriverTakesThePadOnItsReplies) {
  harness::HidDescription d = harness::hid_description(kSwitchPro.file);
  ASSERT_FALSE(d.name.empty());
  harness::UhidDevice pad = harness::create_uhid_device(d);
  ASSERT_EQ(pad.nodes.size(), 2u);
  for (const char* role : {"pad", "motion"}) {
    SCOPED_TRACE(role);
    EXPECT_EQ(driver_of(pad.nodes.at(role)), "nintendo");
    harness::OpenedDevice node = harness::open_device(pad.nodes.at(role));
    ASSERT_NE(node.evdev, nullptr);
    const char* uniq = libevdev_get_uniq(node.evdev);
    EXPECT_EQ(std::string(uniq != nullptr ? uniq : "(none)"), "7C:BB:8A:12:34:56");
  }
  harness::HidExchange asked = harness::exchange_of(pad);
  EXPECT_TRUE(asked_and_answered(asked, {0x80, 0x02}));
  EXPECT_TRUE(asked_and_answered(asked, {0x80, 0x03}));
  // Subcommand 0x10 at byte 10: the flash read at an address, low byte
  // first, and a length.
  const std::vector<std::uint8_t> reads[] = {{0x10, 0x10, 0x80, 0x00, 0x00, 0x02},
                                             {0x10, 0x1b, 0x80, 0x00, 0x00, 0x02},
                                             {0x10, 0x3d, 0x60, 0x00, 0x00, 0x09},
                                             {0x10, 0x46, 0x60, 0x00, 0x00, 0x09}};
  for (const std::vector<std::uint8_t>& read : reads) {
    EXPECT_TRUE(asked_and_answered(asked, read, 10)) << +read[1] << " " << +read[2];
  }
}

// --- quillane on a hi-res mouse and a keyboard with Muhenkan ----------------

// What every quillane device declares; the kernel adds EV_SYN by itself.
const harness::Capabilities kQuillaneThirteen = {
    {EV_REL, REL_WHEEL},  {EV_REL, REL_HWHEEL}, {EV_REL, REL_X},     {EV_REL, REL_Y},
    {EV_KEY, KEY_HOME},   {EV_KEY, KEY_END},    {EV_KEY, BTN_LEFT},  {EV_KEY, BTN_RIGHT},
    {EV_KEY, BTN_MIDDLE}, {EV_KEY, BTN_SIDE},   {EV_KEY, BTN_EXTRA},
};

class RealDeviceMouse : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(harness::device_exists(kQuillane))
        << "a virtual device is left from an earlier case";
    devices_ = real_mouse_and_keyboard("resolution-multiplier-mouse");
    ASSERT_TRUE(devices_.made());
  }

  void start_quillane() {
    relay_ = harness::start_relay({QUILLANE_PATH, devices_.mouse_node(), devices_.keyboard_node()},
                                  kQuillane);
    ASSERT_NE(relay_.output.evdev, nullptr);
  }

  bool mouse(std::initializer_list<std::pair<const char*, int>> values) {
    return devices_.mouse_report(values);
  }
  bool muhenkan(bool held) { return devices_.muhenkan(held); }

  // The records quillane's device shows for these, read up to a left click
  // and its release sent after them, which must come out as such.
  std::vector<Record> up_to_a_click() {
    EXPECT_TRUE(mouse({{"left", 1}}));
    EXPECT_TRUE(mouse({}));
    std::optional<std::vector<Record>> before =
        harness::read_until(relay_.output.fd, [](const Record& r) {
          return r == Record{EV_KEY, BTN_LEFT, 1};
        });
    EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, 3)),
              (std::vector<Record>{kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn}));
    return before.value_or(std::vector<Record>{});
  }

  RealMouseAndKeyboard devices_;
  harness::Relay relay_;
};

// What the kernel makes of the two: the multiplier set at probe, so the
// mouse's node sends REL_WHEEL_HI_RES beside REL_WHEEL; and the keyboard's
// node declares KEY_MUHENKAN.
TEST_F(RealDeviceMouse, KernelSetsTheMultiplierAndDeclaresMuhenkan) {
  EXPECT_EQ(driver_of(devices_.mouse_node()), "hid-generic");
  EXPECT_EQ(driver_of(devices_.keyboard_node()), "hid-generic");
  harness::HidExchange asked = harness::exchange_of(devices_.mouse);
  ASSERT_EQ(asked.set_reports.size(), 1u);
  EXPECT_EQ(asked.set_reports[0].first, 0x12u);
  EXPECT_EQ(asked.set_reports[0].second, (std::vector<std::uint8_t>{0x12, 0x01}));
  harness::OpenedDevice node = harness::open_device(devices_.mouse_node());
  ASSERT_NE(node.evdev, nullptr);
  EXPECT_TRUE(libevdev_has_event_code(node.evdev, EV_REL, REL_WHEEL_HI_RES));
  EXPECT_TRUE(libevdev_has_event_code(node.evdev, EV_REL, REL_WHEEL));
  // Each step of the wheel is a quarter of a detent: 30 of the 120 a detent
  // makes, and the fourth brings the detent's REL_WHEEL.
  for (int step = 1; step <= 4; ++step) {
    ASSERT_TRUE(mouse({{"wheel", 1}}));
    std::vector<Record> want = {{EV_REL, REL_WHEEL_HI_RES, 30}, kSyn};
    if (step == 4) want.insert(want.begin(), {EV_REL, REL_WHEEL, 1});
    EXPECT_EQ(harness::records_of(harness::read_events(node.fd, want.size())), want) << step;
  }
  harness::OpenedDevice keys = harness::open_device(devices_.keyboard_node());
  ASSERT_NE(keys.evdev, nullptr);
  EXPECT_TRUE(libevdev_has_event_code(keys.evdev, EV_KEY, KEY_MUHENKAN));
}

// The mouse is quillane's alone: a reader that opened it first gets none of
// its records once quillane has it, while quillane relays them.
TEST_F(RealDeviceMouse, QuillaneTakesTheMouse) {
  harness::OpenedDevice before = harness::open_device(devices_.mouse_node());
  ASSERT_GE(before.fd, 0);
  start_quillane();
  ASSERT_TRUE(mouse({{"x", 5}, {"y", 0xfd}}));
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, 3)),
            (std::vector<Record>{{EV_REL, REL_X, 5}, {EV_REL, REL_Y, -3}, kSyn}));
  // The kernel hands a record to every reader it lets through within the
  // report, so by now the first reader would hold its copy.
  EXPECT_EQ(harness::queued(before), std::vector<Record>{});
  // The thirteen of every quillane device and, since the mouse has them,
  // its high-resolution wheels (hid-generic gives AC Pan one too).
  harness::Capabilities declared = kQuillaneThirteen;
  declared.insert({{EV_REL, REL_WHEEL_HI_RES}, {EV_REL, REL_HWHEEL_HI_RES}});
  harness::OpenedDevice node = harness::open_device(devices_.mouse_node());
  ASSERT_NE(node.evdev, nullptr);
  EXPECT_TRUE(libevdev_has_event_code(node.evdev, EV_REL, REL_HWHEEL_HI_RES));
  harness::expect_relay_device(relay_.output.evdev, kQuillane, declared);
}

// The wheel's quarter steps come out as the mouse's own node gives them:
// REL_WHEEL_HI_RES 30 a step, and the detent's REL_WHEEL with the fourth.
TEST_F(RealDeviceMouse, HiResWheelComesOutQuarterByQuarterAsFromTheMouse) {
  start_quillane();
  for (std::int32_t direction : {1, -1}) {
    SCOPED_TRACE(direction > 0 ? "up" : "down");
    for (int step = 1; step <= 4; ++step) {
      ASSERT_TRUE(mouse({{"wheel", direction > 0 ? 1 : 0xff}}));
      std::vector<Record> want = {{EV_REL, REL_WHEEL_HI_RES, 30 * direction}, kSyn};
      if (step == 4) want.insert(want.begin(), {EV_REL, REL_WHEEL, direction});
      EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, want.size())), want)
          << step;
    }
  }
  EXPECT_EQ(up_to_a_click(), std::vector<Record>{});
}

// Muhenkan held on the keyboard: the side button held on quillane's device,
// the left and right buttons Home and End, motion relayed; let go, all is as
// before.
TEST_F(RealDeviceMouse, MuhenkanGivesScrollModeWithHomeAndEnd) {
  start_quillane();
  ASSERT_TRUE(muhenkan(true));
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, 2)),
            (std::vector<Record>{{EV_KEY, BTN_SIDE, 1}, kSyn}));
  struct Click {
    const char* button;
    std::uint16_t key;
  };
  for (const Click& click : {Click{"left", KEY_HOME}, Click{"right", KEY_END}}) {
    SCOPED_TRACE(click.button);
    ASSERT_TRUE(mouse({{click.button, 1}}));
    ASSERT_TRUE(mouse({}));
    EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, 4)),
              (std::vector<Record>{{EV_KEY, click.key, 1}, kSyn, {EV_KEY, click.key, 0}, kSyn}));
  }
  ASSERT_TRUE(mouse({{"y", 4}}));
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, 2)),
            (std::vector<Record>{{EV_REL, REL_Y, 4}, kSyn}));
  // The wheel's quarter steps go on as they come.
  ASSERT_TRUE(mouse({{"wheel", 1}}));
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, 2)),
            (std::vector<Record>{{EV_REL, REL_WHEEL_HI_RES, 30}, kSyn}));
  ASSERT_TRUE(muhenkan(false));
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, 2)),
            (std::vector<Record>{{EV_KEY, BTN_SIDE, 0}, kSyn}));
  EXPECT_EQ(up_to_a_click(), std::vector<Record>{});
}

// --- quillane on a mouse with sixteen buttons -------------------------------

// The mouse's buttons beyond the five (6 to 8 are BTN_FORWARD, BTN_BACK and
// BTN_TASK) are declared by quillane's device as the mouse has them, so the
// kernel passes them on, in scroll mode too.
TEST(RealDeviceButtonMouse, ButtonsBeyondTheFiveComeThroughInEitherMode) {
  ASSERT_FALSE(harness::device_exists(kQuillane))
      << "a virtual device is left from an earlier case";
  const RealMouseAndKeyboard devices = real_mouse_and_keyboard("sixteen-button-mouse");
  ASSERT_TRUE(devices.made());
  harness::OpenedDevice node = harness::open_device(devices.mouse_node());
  ASSERT_NE(node.evdev, nullptr);
  for (unsigned code = BTN_LEFT; code < BTN_LEFT + 16; ++code) {
    EXPECT_TRUE(libevdev_has_event_code(node.evdev, EV_KEY, code)) << code;
  }

  harness::Relay relay = harness::start_relay(
      {QUILLANE_PATH, devices.mouse_node(), devices.keyboard_node()}, kQuillane);
  ASSERT_NE(relay.output.evdev, nullptr);
  harness::Capabilities declared = kQuillaneThirteen;
  declared.insert({{EV_REL, REL_WHEEL_HI_RES}, {EV_REL, REL_HWHEEL_HI_RES}});
  for (unsigned code = BTN_FORWARD; code < BTN_LEFT + 16; ++code) declared.insert({EV_KEY, code});
  harness::expect_relay_device(relay.output.evdev, kQuillane, declared);

  auto press = [&](const char* button, std::uint16_t code) {
    SCOPED_TRACE(button);
    ASSERT_TRUE(devices.mouse_report({{button, 1}}));
    ASSERT_TRUE(devices.mouse_report({}));
    EXPECT_EQ(harness::records_of(harness::read_events(relay.output.fd, 4)),
              (std::vector<Record>{{EV_KEY, code, 1}, kSyn, {EV_KEY, code, 0}, kSyn}));
  };
  auto muhenkan = [&](bool held) {
    ASSERT_TRUE(devices.muhenkan(held));
    EXPECT_EQ(harness::records_of(harness::read_events(relay.output.fd, 2)),
              (std::vector<Record>{{EV_KEY, BTN_SIDE, held ? 1 : 0}, kSyn}));
  };
  press("forward", BTN_FORWARD);
  press("back", BTN_BACK);
  press("task", BTN_TASK);
  muhenkan(true);
  press("forward", BTN_FORWARD);
  press("back", BTN_BACK);
  press("left", KEY_HOME);
  muhenkan(false);
  ASSERT_TRUE(harness::wait_until_idle(relay.program));
  EXPECT_EQ(harness::queued(relay.output), std::vector<Record>{});
  EXPECT_EQ(harness::stop(relay.program), 0) << harness::standard_error(relay.program);
}

// --- treskel on the real devices' nodes, against libevdev -------------------

// Bounds of treskel's code name tables: codes at or above them are not listed.
int listed_bound(unsigned type) {
  switch (type) {
    case EV_KEY:
      return 511;
    case EV_REL:
      return 15;
    case EV_MSC:
      return 7;
    case EV_LED:
      return 15;
    case EV_SND:
      return 7;
    case EV_REP:
      return 1;
    default:
      return 0;
  }
}

// How many codes of the type libevdev says the device has, below the bound.
int codes_below(libevdev* dev, unsigned type, int bound) {
  int count = 0;
  for (int code = 0; code < bound; ++code) {
    if (libevdev_has_event_code(dev, type, static_cast<unsigned>(code))) ++count;
  }
  return count;
}

// The labels of a listing line: each after two blanks.
int labels_in(const std::string& line) {
  int count = 0;
  for (std::size_t at = line.find("  "); at != std::string::npos; at = line.find("  ", at + 2)) {
    ++count;
  }
  return count;
}

// treskel's report, line for line, against what libevdev makes of the node:
// the identity, the name, the types in order, each listing's count of codes,
// and each axis's numbers.
void expect_report_as_libevdev_sees_it(const std::vector<std::string>& lines, libevdev* dev) {
  std::size_t at = 0;
  auto next = [&]() -> std::string {
    if (at >= lines.size()) {
      ADD_FAILURE() << "the report ends after " << lines.size() << " lines";
      return {};
    }
    return lines[at++];
  };
  EXPECT_EQ(next(), harness::treskel_version_line(dev));
  char line[256];
  std::snprintf(line, sizeof line, "vendor 0x%04x product 0x%04x version 0x%04x is on ",
                libevdev_get_id_vendor(dev), libevdev_get_id_product(dev),
                libevdev_get_id_version(dev));
  const char* bus = libevdev_get_id_bustype(dev) == BUS_USB         ? "a USB"
                    : libevdev_get_id_bustype(dev) == BUS_BLUETOOTH ? "a BLUETOOTH"
                                                                    : "?";
  EXPECT_EQ(next(), std::string(line) + bus);
  EXPECT_EQ(next(), libevdev_get_name(dev));
  for (unsigned type = 0; type <= 0x1e; ++type) {
    if (!libevdev_has_event_type(dev, type)) continue;
    SCOPED_TRACE(libevdev_event_type_get_name(type));
    std::snprintf(line, sizeof line, "Event type 0x%02x ", type);
    const std::string head = next();
    EXPECT_EQ(head.rfind(line, 0), 0u) << head;
    if (type == EV_SYN) {
      EXPECT_EQ(next(), libevdev_has_event_type(dev, EV_KEY) ? "  Report  Config" : "  Report");
    } else if (type == EV_ABS) {
      for (unsigned axis = 0; axis < 0x3f; ++axis) {
        const input_absinfo* info = libevdev_get_abs_info(dev, axis);
        if (!libevdev_has_event_code(dev, EV_ABS, axis) || info == nullptr) continue;
        const std::string shown_axis = next();
        std::snprintf(line, sizeof line, " value %d minimum %d maximum %d fuzz %d flat %d",
                      info->value, info->minimum, info->maximum, info->fuzz, info->flat);
        EXPECT_EQ(shown_axis.substr(std::min<std::size_t>(shown_axis.size(), 16)),
                  std::string(line))
            << libevdev_event_code_get_name(EV_ABS, axis);
      }
    } else if (type == EV_REP) {
      // The kernel has no code map for EV_REP and refuses the request, so
      // treskel's cleared map lists nothing; libevdev makes its two codes up
      // from EVIOCGREP.
      EXPECT_EQ(next(), "");
    } else if (listed_bound(type) > 0) {
      EXPECT_EQ(labels_in(next()), codes_below(dev, type, listed_bound(type)));
    }
  }
  std::string all;
  for (const std::string& l : lines) all += "\n  " + l;
  EXPECT_EQ(at, lines.size()) << "more lines than libevdev's view has:" << all;
}

struct TreskelNode {
  const char* file;
  const char* role;
  // The report sent while treskel reads the node: the rest report with
  // these fields set, and then the rest report again.
  std::initializer_list<std::pair<const char*, int>> fields;
};

// Every node of every device here: treskel's report and its dump of one
// report pressed and let go, line for line against libevdev on the node.
TEST(RealDeviceTreskel, ReportAndDumpMatchLibevdevOnEveryNode) {
  const TreskelNode nodes[] = {
      {"dualsense-usb", "pad", {{"lx", 200}, {"cross", 1}}},
      {"dualsense-usb", "motion", {{"accel_z_low", 0x10}, {"accel_z_high", 0x20}}},
      // A finger at (50, 100) on the touchpad.
      {"dualsense-usb",
       "touchpad",
       {{"touch0_contact", 1},
        {"touch0_x_low", 50},
        {"touch0_x_high_y_low", 0x40},
        {"touch0_y_high", 6}}},
      {"xbox-one-s-bluetooth", "pad", {{"lx_high", 0xc0}, {"a", 1}}},
      {"dragonrise-generic-usb-joystick", "pad", {{"x", 200}, {"button1", 1}}},
      {"switch-pro-usb", "pad", {{"lx", 3000}, {"b", 1}}},
      {"switch-pro-usb", "motion", {{"accel_z", 0x1000}}},
      {"resolution-multiplier-mouse", "mouse", {{"x", 5}, {"wheel", 1}, {"left", 1}}},
      {"primax-keyboard", "keyboard", {{"key1", kMuhenkanUsage}}},
  };
  for (const TreskelNode& n : nodes) {
    SCOPED_TRACE(std::string(n.file) + " " + n.role);
    harness::HidDescription d = harness::hid_description(n.file);
    ASSERT_FALSE(d.name.empty());
    harness::UhidDevice device = harness::create_uhid_device(d);
    ASSERT_FALSE(device.nodes.empty());
    const std::string node = device.nodes.at(n.role);
    // The rest first, so that the pressed report changes something, and
    // libevdev's view taken after it.
    ASSERT_TRUE(harness::send_report(device, harness::hid_report(d, "rest", {})));
    harness::OpenedDevice oracle = harness::open_device(node);
    ASSERT_NE(oracle.evdev, nullptr);

    harness::Program treskel = harness::spawn({TRESKEL_PATH, node});
    ASSERT_TRUE(harness::wait_until_idle(treskel));
    const std::vector<std::string> report = harness::lines_of(harness::standard_output(treskel));
    expect_report_as_libevdev_sees_it(report, oracle.evdev);

    ASSERT_TRUE(harness::send_report(device, harness::hid_report(d, "rest", n.fields)));
    ASSERT_TRUE(harness::send_report(device, harness::hid_report(d, "rest", {})));
    const std::vector<input_event> read = harness::queued_events(oracle.fd);
    ASSERT_FALSE(read.empty());
    std::vector<std::string> dump;
    EXPECT_TRUE(harness::wait_until([&] {
      dump = harness::lines_of(harness::standard_output(treskel));
      return dump.size() >= report.size() + read.size();
    }));
    dump.erase(dump.begin(),
               dump.begin() + static_cast<std::ptrdiff_t>(std::min(report.size(), dump.size())));
    // The dump's lines for the records libevdev read from the same node.
    harness::expect_treskel_dump(dump, read);
    EXPECT_TRUE(harness::send_signal(treskel, SIGTERM));
    EXPECT_EQ(harness::exit_status(treskel), 128 + SIGTERM);
  }
}

}  // namespace
