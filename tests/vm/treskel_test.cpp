// treskel against the real evdev driver: the report of devices made with
// libevdev, the dump of records injected into them, and the end of the run
// when a device is unplugged.  What the kernel itself decides (the driver
// version, an axis's current value, the time stamps) is taken from libevdev
// and from a second reader of the same device.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <string>
#include <vector>

#include "vm_case.h"

namespace {

using harness::Record;

// An example gamepad: a trigger and a thumb button, two 8-bit axes with a
// flat zone, and scan codes.
harness::DeviceDescription example_pad() {
  harness::DeviceDescription described = harness::gamepad(
      "Example Pad", {BTN_TRIGGER, BTN_THUMB}, {{ABS_X, 0, 255, 0, 15}, {ABS_Y, 0, 255, 0, 15}});
  described.bustype = BUS_USB;
  described.vendor = 0x0001;
  described.product = 0x0002;
  described.version = 0x0100;
  described.codes.emplace_back(EV_MSC, MSC_SCAN);
  return described;
}

harness::DeviceDescription example_keyboard() {
  harness::DeviceDescription described =
      harness::keyboard("Example Keyboard", {KEY_ESC, KEY_A, KEY_CAPSLOCK});
  described.bustype = BUS_I8042;
  described.vendor = 0x0001;
  described.product = 0x0001;
  described.version = 0xab41;
  for (int led : {LED_NUML, LED_CAPSL, LED_SCROLLL}) {
    described.codes.emplace_back(EV_LED, static_cast<std::uint16_t>(led));
  }
  described.autorepeat = {{250, 33}};
  return described;
}

// Codes at the edges of the tables (the key table's old and today's bound,
// KEY_MAX 0x2ff), a switch (type 0x05, which has no label) and a bus without
// a phrase.
harness::DeviceDescription edge_device() {
  harness::DeviceDescription described = harness::mouse(
      "Edge Device", {0x0cc, BTN_LEFT, 0x1fe, 0x1ff, 0x2fe, KEY_MAX}, {REL_X, REL_WHEEL});
  described.bustype = 0x06;
  described.vendor = 0xfeed;
  described.product = 0x0000;
  described.version = 0x0001;
  described.axes = {{ABS_MISC, -100, -10, 2, 3}, {0x3f, 0, 1}};
  described.codes.emplace_back(EV_SW, SW_LID);
  return described;
}

// A flight stick with 29 buttons: the sixteen joystick buttons, then
// BTN_TRIGGER_HAPPY1 and on, as hid-generic numbers buttons 17 and up.
harness::DeviceDescription flight_stick() {
  harness::DeviceDescription described = harness::gamepad("Example Flight Stick", {},
                                                          {{ABS_X, 0, 16383},
                                                           {ABS_Y, 0, 16383},
                                                           {ABS_RZ, 0, 255},
                                                           {ABS_THROTTLE, 0, 255},
                                                           {ABS_HAT0X, -1, 1},
                                                           {ABS_HAT0Y, -1, 1}});
  described.vendor = 0x0001;
  described.product = 0x0003;
  for (int button = BTN_TRIGGER; button <= BTN_DEAD; ++button) {
    described.codes.emplace_back(EV_KEY, static_cast<std::uint16_t>(button));
  }
  for (int button = BTN_TRIGGER_HAPPY1; button <= BTN_TRIGGER_HAPPY13; ++button) {
    described.codes.emplace_back(EV_KEY, static_cast<std::uint16_t>(button));
  }
  return described;
}

// A wireless pad that reports its d-pad as buttons.
harness::DeviceDescription wireless_pad() {
  harness::DeviceDescription described = harness::gamepad(
      "Example Wireless Pad",
      {BTN_SOUTH, BTN_EAST, BTN_DPAD_UP, BTN_DPAD_DOWN, BTN_DPAD_LEFT, BTN_DPAD_RIGHT},
      {{ABS_X, -32768, 32767, 16, 128}, {ABS_Y, -32768, 32767, 16, 128}});
  described.bustype = BUS_BLUETOOTH;
  described.vendor = 0x0001;
  described.product = 0x0004;
  return described;
}

harness::DeviceDescription lid_switch() {
  harness::DeviceDescription described{.name = "Lid Switch",
                                       .bustype = BUS_HOST,
                                       .vendor = 0x0001,
                                       .product = 0x0005,
                                       .version = 0x0000,
                                       .codes = {{EV_SW, SW_LID}},
                                       .axes = {}};
  return described;
}

// The current value of an axis is the kernel's; the rest of the line is not.
std::string with_axis_value(std::string text, const harness::OpenedDevice& device, unsigned axis) {
  const std::string mark = "{value " + std::to_string(axis) + "}";
  const std::size_t at = text.find(mark);
  if (at == std::string::npos) return text;
  const input_absinfo* info = libevdev_get_abs_info(device.evdev, axis);
  return text.replace(at, mark.size(), info ? std::to_string(info->value) : "(no axis)");
}

// Waits until the program's standard output is `expected` or has grown past
// it, and gives what it was at that point.
std::string output_once(const harness::Program& program, const std::string& expected) {
  std::string out;
  harness::wait_until([&] {
    out = harness::standard_output(program);
    return out.size() >= expected.size();
  });
  return out;
}

struct ReportCase {
  harness::DeviceDescription described;
  std::string report;  // after the driver version line; "{value N}" is axis N's value
};

TEST(Treskel, ReportsDevicesLineForLine) {
  const ReportCase cases[] = {
      {example_pad(),
       "vendor 0x0001 product 0x0002 version 0x0100 is on a USB\n"
       "Example Pad\n"
       "Event type 0x00  (Sync Events)\n"
       "  Report  Config\n"
       "Event type 0x01  (Keys or Buttons)\n"
       "  Joystick Trigger  Joystick Thumb\n"
       "Event type 0x03  (Absolute Axes)\n"
       "   X             value {value 0} minimum 0 maximum 255 fuzz 0 flat 15\n"
       "   Y             value {value 1} minimum 0 maximum 255 fuzz 0 flat 15\n"
       "Event type 0x04  (Miscellaneous)\n"
       "  Scan\n"},
      // The kernel has no code map for EV_REP and refuses the request, so
      // the cleared map lists nothing: an empty line.
      {example_keyboard(),
       "vendor 0x0001 product 0x0001 version 0xab41 is on an I8042\n"
       "Example Keyboard\n"
       "Event type 0x00  (Sync Events)\n"
       "  Report  Config\n"
       "Event type 0x01  (Keys or Buttons)\n"
       "  Esc  A  Caps Lock\n"
       "Event type 0x11  (LEDs)\n"
       "  Num Lock  Caps Lock  Scroll\n"
       "Event type 0x14  (Repeat)\n"
       "\n"},
      // Key 0x2ff and axis 0x3f are declared but lie beyond the tables.
      {edge_device(),
       "vendor 0xfeed product 0x0000 version 0x0001 is on an unknown bus 0x06\n"
       "Edge Device\n"
       "Event type 0x00  (Sync Events)\n"
       "  Report  Config\n"
       "Event type 0x01  (Keys or Buttons)\n"
       "  Unknown 0xcc  Mouse Button Left  Unknown 0x1fe  Unknown 0x1ff  Unknown 0x2fe\n"
       "Event type 0x02  (Relative Axes)\n"
       "  X  Wheel\n"
       "Event type 0x03  (Absolute Axes)\n"
       "   Miscellaneous value {value 40} minimum -100 maximum -10 fuzz 2 flat 3\n"
       "Event type 0x05  (Unknown: 0x05)\n"},
      // Buttons 17 to 29 of the stick are listed after the first sixteen.
      {flight_stick(),
       "vendor 0x0001 product 0x0003 version 0x0100 is on a USB\n"
       "Example Flight Stick\n"
       "Event type 0x00  (Sync Events)\n"
       "  Report  Config\n"
       "Event type 0x01  (Keys or Buttons)\n"
       "  Joystick Trigger  Joystick Thumb  Joystick Thumb 2  Joystick Top  Joystick Top 2"
       "  Joystick Pinkie  Joystick Base  Joystick Base 2  Joystick Base 3  Joystick Base 4"
       "  Joystick Base 5  Joystick Base 6  Unknown 0x12c  Unknown 0x12d  Unknown 0x12e"
       "  Joystick Dead  Trigger Happy 1  Trigger Happy 2  Trigger Happy 3  Trigger Happy 4"
       "  Trigger Happy 5  Trigger Happy 6  Trigger Happy 7  Trigger Happy 8  Trigger Happy 9"
       "  Trigger Happy 10  Trigger Happy 11  Trigger Happy 12  Trigger Happy 13\n"
       "Event type 0x03  (Absolute Axes)\n"
       "   X             value {value 0} minimum 0 maximum 16383 fuzz 0 flat 0\n"
       "   Y             value {value 1} minimum 0 maximum 16383 fuzz 0 flat 0\n"
       "   Rotation Z    value {value 5} minimum 0 maximum 255 fuzz 0 flat 0\n"
       "   Throttle      value {value 6} minimum 0 maximum 255 fuzz 0 flat 0\n"
       "   Hat0 X        value {value 16} minimum -1 maximum 1 fuzz 0 flat 0\n"
       "   Hat0 Y        value {value 17} minimum -1 maximum 1 fuzz 0 flat 0\n"},
      {wireless_pad(),
       "vendor 0x0001 product 0x0004 version 0x0100 is on a BLUETOOTH\n"
       "Example Wireless Pad\n"
       "Event type 0x00  (Sync Events)\n"
       "  Report  Config\n"
       "Event type 0x01  (Keys or Buttons)\n"
       "  Gamepad A  Gamepad B  Dpad Up  Dpad Down  Dpad Left  Dpad Right\n"
       "Event type 0x03  (Absolute Axes)\n"
       "   X             value {value 0} minimum -32768 maximum 32767 fuzz 16 flat 128\n"
       "   Y             value {value 1} minimum -32768 maximum 32767 fuzz 16 flat 128\n"},
      // Without EV_KEY, bit 1 of the type map is clear: "Report" stands alone.
      {lid_switch(),
       "vendor 0x0001 product 0x0005 version 0x0000 is on a HOST\n"
       "Lid Switch\n"
       "Event type 0x00  (Sync Events)\n"
       "  Report\n"
       "Event type 0x05  (Unknown: 0x05)\n"},
  };
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.described.name);
    harness::SourceDevice source = harness::create_device(c.described);
    ASSERT_FALSE(source.node.empty());
    harness::OpenedDevice oracle = harness::open_device(source.node);
    ASSERT_NE(oracle.evdev, nullptr);
    std::string expected = harness::treskel_version_line(oracle.evdev) + "\n" + c.report;
    for (unsigned axis = 0; axis <= ABS_MAX; ++axis) {
      expected = with_axis_value(expected, oracle, axis);
    }

    harness::Program treskel = harness::spawn({TRESKEL_PATH, source.node});
    EXPECT_EQ(output_once(treskel, expected), expected);
    EXPECT_EQ(harness::standard_error(treskel), "");
  }
}

struct DumpCase {
  harness::DeviceDescription described;
  const char* report_end;  // the last line of its report
  std::vector<Record> injected;
  std::vector<std::string> lines;  // each line after its time stamp
};

// The records injected come out one line each, time stamps as the kernel gave
// them; unplugging the device then ends the run with one "read" report.  The
// kernel releases keys still held when a device goes, so every case lets go
// of its keys first and nothing more may follow its lines.
TEST(Treskel, DumpsInjectedRecordsAndEndsWhenUnplugged) {
  const DumpCase cases[] = {
      {example_pad(),
       "  Scan\n",
       {{EV_MSC, MSC_SCAN, 0x90001},
        {EV_KEY, BTN_TRIGGER, 1},
        {EV_ABS, ABS_X, 200},
        {EV_SYN, SYN_REPORT, 0},
        {EV_KEY, BTN_TRIGGER, 0},
        {EV_ABS, ABS_Y, 0},
        {EV_SYN, SYN_REPORT, 0}},
       {"miscellaneous code 0x4 (Scan) value 0x90001",
        "key code 0x120 (Joystick Trigger) value 0x1", "absolute code 0x0 (X) value 0xc8",
        "sync code 0x0 (Report) value 0x0", "key code 0x120 (Joystick Trigger) value 0x0",
        "absolute code 0x1 (Y) value 0x0", "sync code 0x0 (Report) value 0x0"}},
      {edge_device(),
       "Event type 0x05  (Unknown: 0x05)\n",
       {{EV_REL, REL_X, -2},
        {EV_REL, REL_WHEEL, -1},
        {EV_KEY, KEY_MAX, 1},
        {EV_KEY, 0x1ff, 1},
        {EV_KEY, 0x0cc, 1},
        {EV_ABS, 0x3f, 1},
        {EV_ABS, ABS_MISC, -90},
        {EV_SW, SW_LID, 1},
        {EV_SYN, SYN_REPORT, 0},
        {EV_KEY, KEY_MAX, 0},
        {EV_KEY, 0x1ff, 0},
        {EV_KEY, 0x0cc, 0},
        {EV_SYN, SYN_REPORT, 0}},
       {"relative code 0x0 (X) value 0xfffffffe", "relative code 0x8 (Wheel) value 0xffffffff",
        "key code 0x2ff value 0x1", "key code 0x1ff (Unknown 0x1ff) value 0x1",
        "key code 0xcc (Unknown 0xcc) value 0x1", "absolute code 0x3f value 0x1",
        "absolute code 0x28 (Miscellaneous) value 0xffffffa6", "unknown 0x05 code 0x0 value 0x1",
        "sync code 0x0 (Report) value 0x0", "key code 0x2ff value 0x0",
        "key code 0x1ff (Unknown 0x1ff) value 0x0", "key code 0xcc (Unknown 0xcc) value 0x0",
        "sync code 0x0 (Report) value 0x0"}},
      {flight_stick(),
       "   Hat0 Y        value 0 minimum -1 maximum 1 fuzz 0 flat 0\n",
       {{EV_KEY, BTN_TRIGGER_HAPPY1, 1},
        {EV_SYN, SYN_REPORT, 0},
        {EV_KEY, BTN_TRIGGER_HAPPY13, 1},
        {EV_KEY, BTN_DEAD, 1},
        {EV_SYN, SYN_REPORT, 0},
        {EV_KEY, BTN_TRIGGER_HAPPY1, 0},
        {EV_KEY, BTN_TRIGGER_HAPPY13, 0},
        {EV_KEY, BTN_DEAD, 0},
        {EV_SYN, SYN_REPORT, 0}},
       {"key code 0x2c0 (Trigger Happy 1) value 0x1", "sync code 0x0 (Report) value 0x0",
        "key code 0x2cc (Trigger Happy 13) value 0x1", "key code 0x12f (Joystick Dead) value 0x1",
        "sync code 0x0 (Report) value 0x0", "key code 0x2c0 (Trigger Happy 1) value 0x0",
        "key code 0x2cc (Trigger Happy 13) value 0x0", "key code 0x12f (Joystick Dead) value 0x0",
        "sync code 0x0 (Report) value 0x0"}},
  };
  for (const DumpCase& c : cases) {
    SCOPED_TRACE(c.described.name);
    harness::SourceDevice source = harness::create_device(c.described);
    ASSERT_FALSE(source.node.empty());
    const std::string node = source.node;
    harness::OpenedDevice reader = harness::open_device(node);
    ASSERT_GE(reader.fd, 0);

    harness::Program treskel = harness::spawn({TRESKEL_PATH, node});
    // The report ends with the last type's listing; wait for all of it
    // before injecting, so no record can be taken for part of the report.
    std::string report;
    ASSERT_TRUE(harness::wait_until([&] {
      report = harness::standard_output(treskel);
      return report.find(c.report_end) != std::string::npos;
    })) << report;

    ASSERT_TRUE(harness::inject(source, c.injected));
    const std::vector<input_event> seen = harness::queued_events(reader.fd);
    ASSERT_EQ(harness::records_of(seen), c.injected);
    std::string expected = report;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      expected += harness::treskel_stamp(seen[i]) + c.lines[i] + "\n";
    }
    EXPECT_EQ(output_once(treskel, expected), expected);

    harness::destroy_device(source);
    EXPECT_EQ(harness::exit_status(treskel), 1);
    EXPECT_EQ(harness::standard_error(treskel), "read: " + node + ": No such device\n");
    EXPECT_EQ(harness::standard_output(treskel), expected);
  }
}

}  // namespace
