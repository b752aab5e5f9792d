// Real devices (made through uhid, as in real_device_test.cpp) under
// Debian's udevd and libinput, which this boot's init starts and brings: the
// properties udev gives each node of a DualSense, which nodes the example
// udev rule starts vantorel on, and what libinput, as a desktop, makes of a
// hi-res wheel, a whole-click wheel and a mouse's buttons beyond the five,
// read directly and through quillane.  Last, how the cases read a node that
// an earlier device had, while udevd still holds that device's entry.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failures.h"
#include "hid_files.h"
#include "real_mouse_case.h"
#include "uhid_devices.h"
#include "vm_case.h"

namespace {

using harness::kUdevadm;
using harness::milliseconds;
using harness::run_tool;
using harness::udev_properties;

std::string value_of(const std::map<std::string, std::string>& properties, const std::string& key) {
  auto found = properties.find(key);
  return found == properties.end() ? std::string("(unset)") : found->second;
}

// Installs a rule file in /etc/udev/rules.d and has udevd read its rules
// again (reload_udev_rules: until udevd has); removed with the record.
struct InstalledRule {
  std::string path;
  InstalledRule() = default;
  InstalledRule(const InstalledRule&) = delete;
  InstalledRule& operator=(const InstalledRule&) = delete;
  ~InstalledRule() {
    if (path.empty()) return;
    std::remove(path.c_str());
    harness::reload_udev_rules();
  }
};

bool install_rule(InstalledRule& rule, const std::string& name, const std::string& text) {
  if (mkdir("/etc/udev/rules.d", 0755) < 0 && errno != EEXIST) {
    ADD_FAILURE() << "mkdir: /etc/udev/rules.d: " << harness::system_text(errno);
    return false;
  }
  rule.path = "/etc/udev/rules.d/" + name;
  if (!harness::write_file(rule.path, text)) return false;
  return harness::reload_udev_rules();
}

// The example rule with its ids replaced, as its comment tells a user to.
std::string rule_for(const std::string& vendor, const std::string& product) {
  std::string text(gamepad_rule_text());
  for (auto [from, to] : {std::pair<std::string, std::string>{"\"0079\"", "\"" + vendor + "\""},
                          std::pair<std::string, std::string>{"\"0006\"", "\"" + product + "\""}}) {
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from << " in the rule";
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// What udev says of each node a DualSense makes, and which of them the
// example rule, given the DualSense's ids, starts vantorel on: the pad's
// alone.  Its motion sensors and touchpad carry the same ids, so the ids
// cannot tell them apart; ID_INPUT_JOYSTICK, which udev gives the pad's
// node only, does.
TEST(RealDeviceUdev, TheGamepadRuleStartsVantorelOnTheDualSensePadsNodeOnly) {
  InstalledRule rule;
  ASSERT_TRUE(install_rule(rule, "90-vantorel-dualsense.rules", rule_for("054c", "0ce6")));
  harness::HidDescription d = harness::hid_description("dualsense-usb");
  ASSERT_FALSE(d.name.empty());
  harness::UhidDevice pad = harness::create_uhid_device(d);
  ASSERT_EQ(pad.nodes.size(), 3u);

  struct Expected {
    const char* role;
    const char* kind;  // the one ID_INPUT_* class udev gives it
    bool started;
  };
  const Expected nodes[] = {{"pad", "ID_INPUT_JOYSTICK", true},
                            {"motion", "ID_INPUT_ACCELEROMETER", false},
                            {"touchpad", "ID_INPUT_TOUCHPAD", false}};
  const char* kinds[] = {"ID_INPUT_JOYSTICK", "ID_INPUT_ACCELEROMETER", "ID_INPUT_TOUCHPAD",
                         "ID_INPUT_MOUSE", "ID_INPUT_KEY"};
  for (const Expected& n : nodes) {
    SCOPED_TRACE(n.role);
    const std::string node = pad.nodes.at(n.role);
    std::map<std::string, std::string> p = udev_properties(node);
    for (const char* kind : kinds) {
      EXPECT_EQ(value_of(p, kind), std::string(kind) == n.kind ? "1" : "(unset)") << kind;
    }
    const std::string unit = "vantorel@dev-input-" + node.substr(node.rfind('/') + 1) + ".service";
    if (n.started) {
      EXPECT_EQ(value_of(p, "VANTOREL_GAMEPAD"), "1");
      EXPECT_EQ(value_of(p, "SYSTEMD_WANTS"), unit);
      EXPECT_NE(value_of(p, "TAGS").find(":systemd:"), std::string::npos) << value_of(p, "TAGS");
    } else {
      EXPECT_EQ(value_of(p, "VANTOREL_GAMEPAD"), "(unset)");
      EXPECT_EQ(value_of(p, "SYSTEMD_WANTS"), "(unset)");
    }
  }
}

// The rule as shipped names the DragonRise pad; udev calls the pad taken by
// hid-dr a joystick, and the rule starts vantorel on it.
TEST(RealDeviceUdev, TheGamepadRuleAsShippedStartsVantorelOnTheDragonRisePad) {
  InstalledRule rule;
  ASSERT_TRUE(install_rule(rule, "90-vantorel-gamepad.rules", std::string(gamepad_rule_text())));
  harness::HidDescription d = harness::hid_description("dragonrise-generic-usb-joystick");
  ASSERT_FALSE(d.name.empty());
  harness::UhidDevice pad = harness::create_uhid_device(d);
  ASSERT_EQ(pad.nodes.size(), 1u);
  const std::string node = pad.nodes.at("pad");
  std::map<std::string, std::string> p = udev_properties(node);
  EXPECT_EQ(value_of(p, "ID_INPUT_JOYSTICK"), "1");
  EXPECT_EQ(value_of(p, "VANTOREL_GAMEPAD"), "1");
  EXPECT_EQ(value_of(p, "SYSTEMD_WANTS"),
            "vantorel@dev-input-" + node.substr(node.rfind('/') + 1) + ".service");
}

// --- the wheel and the buttons in libinput -----------------------------------

// What libinput printed: its events, and with --verbose its own log.
std::string stop_client(harness::Program& client) {
  if (!harness::wait_until_idle(client) || !harness::send_signal(client, SIGINT)) return {};
  int status = harness::exit_status(client);
  EXPECT_TRUE(status >= 0 && status < 128) << "libinput: status " << status;
  return harness::standard_output(client);
}

// The vertical amount of a wheel event in 120ths of a click, from a line
// like " event1   POINTER_SCROLL_WHEEL  +0.001s  vert -7.50/-60.0* horiz ...";
// nothing for any other line.  Up is negative.
std::optional<double> wheel_v120(const std::string& line) {
  if (line.find("POINTER_SCROLL_WHEEL") == std::string::npos) return std::nullopt;
  std::size_t vert = line.find("vert ");
  std::size_t slash = vert == std::string::npos ? vert : line.find('/', vert);
  if (slash == std::string::npos) return std::nullopt;
  return std::stod(line.substr(slash + 1));
}

std::vector<double> wheel_events(const std::string& printed) {
  std::vector<double> wheel;
  for (const std::string& line : harness::lines_of(printed)) {
    if (std::optional<double> v120 = wheel_v120(line)) wheel.push_back(*v120);
  }
  return wheel;
}

// libinput's warning for a device that declares a high-resolution wheel and
// sends only whole clicks.
bool warns_of_a_low_resolution_wheel(const std::string& printed) {
  return printed.find("only low-resolution events") != std::string::npos;
}

// Fails the case unless libinput passed `steps` quarter steps of a wheel,
// all one way (`sign` of libinput's v120), on as a quarter each, as it does
// for a hi-res wheel.  Its own log (--verbose) says when its wheel starts a
// scroll from rest ("wheel state WHEEL_STATE_NONE → ... →
// WHEEL_STATE_ACCUMULATING_SCROLL"): it holds that step, to learn the
// direction, and gives it with the next one, as half a click; so every
// scroll event is a quarter (30) for each step it gives.  After 500 ms
// without a step its wheel is at rest again, which it logs too; so the
// verdict is the same however fast the machine is.  The events and the step
// it holds at the end make up the steps.
void expect_quarter_by_quarter(const std::string& printed, int steps, int sign) {
  int held = 0;  // steps libinput holds
  int given = 0;
  for (const std::string& line : harness::lines_of(printed)) {
    if (line.find("wheel state") != std::string::npos &&
        line.ends_with("WHEEL_STATE_ACCUMULATING_SCROLL")) {
      held = 1;
    }
    std::optional<double> v120 = wheel_v120(line);
    if (!v120) continue;
    EXPECT_EQ(*v120, sign * 30.0 * (held + 1)) << line << "\nin:\n" << printed;
    given += held + 1;
    held = 0;
  }
  EXPECT_EQ(given + held, steps) << printed;
  EXPECT_FALSE(warns_of_a_low_resolution_wheel(printed)) << printed;
}

// The mouse's quarter steps, as libinput reads them on the node it is given.
std::string libinput_reads_quarters(const RealMouseAndKeyboard& devices, const std::string& node,
                                    int steps, int wheel_field, harness::Program* relay) {
  harness::Program client = harness::start_libinput(node, {"--verbose"});
  for (int i = 0; i < steps; ++i) {
    EXPECT_TRUE(devices.mouse_report({{"wheel", wheel_field}}));
  }
  if (relay != nullptr) {
    EXPECT_TRUE(harness::wait_until_idle(*relay));
  }
  return stop_client(client);
}

// The multiplier's quarter steps of a click reach libinput through quillane
// as they do from the mouse's own node: a quarter each (v120 30), four of
// them a whole click (120), up and down.  Before quillane declared the
// mouse's high-resolution wheel, the kernel dropped the quarters and
// libinput got one whole click at the fourth.
TEST(RealDeviceUdev, AHiResWheelScrollsQuarterByQuarterThroughQuillaneAsOnTheMouse) {
  const RealMouseAndKeyboard devices = real_mouse_and_keyboard("resolution-multiplier-mouse");
  ASSERT_TRUE(devices.made());
  const std::string mouse_node = devices.mouse_node();
  EXPECT_EQ(value_of(udev_properties(mouse_node), "ID_INPUT_MOUSE"), "1");

  struct Way {
    const char* what;
    int field;  // the report's wheel byte
    int sign;   // of libinput's v120
  };
  const Way ways[] = {{"up", 1, -1}, {"down", 0xff, 1}};
  for (const Way& way : ways) {
    SCOPED_TRACE(std::string("the mouse's own node, ") + way.what);
    for (int steps : {4, 9}) {
      expect_quarter_by_quarter(
          libinput_reads_quarters(devices, mouse_node, steps, way.field, nullptr), steps, way.sign);
    }
  }

  harness::Relay relay =
      harness::start_relay({QUILLANE_PATH, mouse_node, devices.keyboard_node()}, "quillane");
  ASSERT_NE(relay.output.evdev, nullptr);
  EXPECT_EQ(value_of(udev_properties(relay.output.node), "ID_INPUT_MOUSE"), "1");
  for (const Way& way : ways) {
    SCOPED_TRACE(std::string("quillane's device, ") + way.what);
    for (int steps : {4, 9}) {
      expect_quarter_by_quarter(
          libinput_reads_quarters(devices, relay.output.node, steps, way.field, &relay.program),
          steps, way.sign);
    }
  }
  EXPECT_EQ(harness::stop(relay.program), 0) << harness::standard_error(relay.program);
}

// A USB wheel mouse without a horizontal wheel: the kernel gives its wheel
// REL_WHEEL_HI_RES (120 a notch) beside REL_WHEEL, and libinput scrolls one
// click a notch on its own node.  quillane's device always has a horizontal
// wheel too; with a high-resolution wheel on one axis only, libinput would
// make up the high-resolution records of both from their whole clicks and
// count each notch twice.  Through quillane a notch is one click as well,
// without a warning.
TEST(RealDeviceUdev, AWheelMouseWithoutAHorizontalWheelScrollsAClickANotchThroughQuillane) {
  const RealMouseAndKeyboard devices = real_mouse_and_keyboard("wheel-mouse");
  ASSERT_TRUE(devices.made());
  const std::string mouse_node = devices.mouse_node();
  harness::OpenedDevice node = harness::open_device(mouse_node);
  ASSERT_NE(node.evdev, nullptr);
  EXPECT_TRUE(libevdev_has_event_code(node.evdev, EV_REL, REL_WHEEL_HI_RES));
  EXPECT_FALSE(libevdev_has_event_code(node.evdev, EV_REL, REL_HWHEEL));

  auto notches = [&](const std::string& read_node, harness::Program* relay) {
    harness::Program client = harness::start_libinput(read_node, {"--verbose"});
    for (int wheel : {1, 1, 0xff}) {
      EXPECT_TRUE(devices.mouse_report({{"wheel", wheel}}));
    }
    if (relay != nullptr) {
      EXPECT_TRUE(harness::wait_until_idle(*relay));
    }
    std::string printed = stop_client(client);
    EXPECT_EQ(wheel_events(printed), (std::vector<double>{-120.0, -120.0, 120.0})) << printed;
    EXPECT_FALSE(warns_of_a_low_resolution_wheel(printed)) << printed;
  };
  {
    SCOPED_TRACE("the mouse's own node");
    notches(mouse_node, nullptr);
  }
  harness::Relay relay =
      harness::start_relay({QUILLANE_PATH, mouse_node, devices.keyboard_node()}, "quillane");
  ASSERT_NE(relay.output.evdev, nullptr);
  {
    SCOPED_TRACE("quillane's device");
    notches(relay.output.node, &relay.program);
  }
  EXPECT_EQ(harness::stop(relay.program), 0) << harness::standard_error(relay.program);
}

// A wheel mouse with whole clicks only (a PS/2 one, whose driver declares no
// high-resolution wheel): quillane's device has exactly the thirteen, and a
// click of the wheel reaches libinput as one click, 120, without a warning.
TEST(RealDeviceUdev, AWholeClickWheelScrollsInClicksThroughQuillane) {
  harness::SourceDevice mouse = harness::create_device(harness::mouse(
      "ImExPS/2 Generic Explorer Mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA},
      {REL_X, REL_Y, REL_WHEEL}));
  harness::HidDescription keyboard_d = harness::hid_description("primax-keyboard");
  ASSERT_FALSE(keyboard_d.name.empty());
  harness::UhidDevice keyboard = harness::create_uhid_device(keyboard_d);
  ASSERT_FALSE(mouse.node.empty());
  ASSERT_EQ(keyboard.nodes.size(), 1u);
  harness::Relay relay =
      harness::start_relay({QUILLANE_PATH, mouse.node, keyboard.nodes.at("keyboard")}, "quillane");
  ASSERT_NE(relay.output.evdev, nullptr);
  harness::expect_relay_device(relay.output.evdev, "quillane",
                               {{EV_REL, REL_WHEEL},
                                {EV_REL, REL_HWHEEL},
                                {EV_REL, REL_X},
                                {EV_REL, REL_Y},
                                {EV_KEY, KEY_HOME},
                                {EV_KEY, KEY_END},
                                {EV_KEY, BTN_LEFT},
                                {EV_KEY, BTN_RIGHT},
                                {EV_KEY, BTN_MIDDLE},
                                {EV_KEY, BTN_SIDE},
                                {EV_KEY, BTN_EXTRA}});
  EXPECT_EQ(value_of(udev_properties(relay.output.node), "ID_INPUT_MOUSE"), "1");

  harness::Program client = harness::start_libinput(relay.output.node, {"--verbose"});
  ASSERT_TRUE(harness::inject(mouse, {{EV_REL, REL_WHEEL, 1}, harness::kSyn}));
  ASSERT_TRUE(harness::inject(mouse, {{EV_REL, REL_WHEEL, 1}, harness::kSyn}));
  ASSERT_TRUE(harness::inject(mouse, {{EV_REL, REL_WHEEL, -1}, harness::kSyn}));
  ASSERT_TRUE(harness::wait_until_idle(relay.program));
  std::string printed = stop_client(client);
  EXPECT_EQ(wheel_events(printed), (std::vector<double>{-120.0, -120.0, 120.0})) << printed;
  EXPECT_FALSE(warns_of_a_low_resolution_wheel(printed)) << printed;
  EXPECT_EQ(harness::stop(relay.program), 0) << harness::standard_error(relay.program);
}

// The buttons and keys libinput gave, "BTN_FORWARD pressed", in order.
std::vector<std::string> buttons_and_keys(const std::string& printed) {
  std::vector<std::string> found;
  for (const std::string& line : harness::lines_of(printed)) {
    if (line.find("POINTER_BUTTON") == std::string::npos &&
        line.find("KEYBOARD_KEY") == std::string::npos) {
      continue;
    }
    std::istringstream words(line);
    std::string device, type, time, code, number, state;
    words >> device >> type >> time >> code >> number >> state;
    if (!state.empty() && state.back() == ',') state.pop_back();
    found.push_back(code + " " + state);
  }
  return found;
}

// Buttons 6 and 7 of a sixteen-button mouse reach libinput through quillane
// as BTN_FORWARD and BTN_BACK, also while Muhenkan holds scroll mode.
TEST(RealDeviceUdev, ButtonsSixAndSevenReachLibinputThroughQuillaneInEitherMode) {
  const RealMouseAndKeyboard devices = real_mouse_and_keyboard("sixteen-button-mouse");
  ASSERT_TRUE(devices.made());
  harness::Relay relay = harness::start_relay(
      {QUILLANE_PATH, devices.mouse_node(), devices.keyboard_node()}, "quillane");
  ASSERT_NE(relay.output.evdev, nullptr);
  harness::Program client = harness::start_libinput(relay.output.node);

  auto click = [&](const char* button) {
    EXPECT_TRUE(devices.mouse_report({{button, 1}}));
    EXPECT_TRUE(devices.mouse_report({}));
  };
  auto muhenkan = [&](bool held) { EXPECT_TRUE(devices.muhenkan(held)); };
  click("forward");
  click("back");
  muhenkan(true);
  click("forward");
  click("back");
  muhenkan(false);
  ASSERT_TRUE(harness::wait_until_idle(relay.program));
  std::string printed = stop_client(client);
  EXPECT_EQ(buttons_and_keys(printed),
            (std::vector<std::string>{
                "BTN_FORWARD pressed", "BTN_FORWARD released", "BTN_BACK pressed",
                "BTN_BACK released",                            //
                "BTN_SIDE pressed",                             // scroll mode on
                "BTN_FORWARD pressed", "BTN_FORWARD released",  //
                "BTN_BACK pressed", "BTN_BACK released",        //
                "BTN_SIDE released",                            // scroll mode off
            }))
      << printed;
  EXPECT_EQ(harness::stop(relay.program), 0) << harness::standard_error(relay.program);
}

// --- a node whose earlier device udevd still holds ----------------------------

// Whether this process is running `udevadm settle`: a child whose command
// line names udevadm and its settle.
bool settle_running() {
  const std::string parent = std::to_string(getpid());
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    ADD_FAILURE() << "opendir: /proc: " << harness::system_text(errno);
    return false;
  }
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // "PID (COMM) STATE PPID ...": the command name may hold spaces and
    // parentheses, so the fields are counted from its closing one.
    std::string stat = harness::read_file("/proc/" + pid + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    std::string state, ppid;
    if (!(fields >> state >> ppid) || ppid != parent) continue;
    std::string cmdline = harness::read_file("/proc/" + pid + "/cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find("udevadm settle") != std::string::npos) found = true;
  }
  closedir(proc);
  return found;
}

// The kernel gives an event node's number, the lowest one free, to the
// next device as soon as the node's device is gone, and udevd keeps the
// node's entry under that number until it has handled the removal.  Here a
// rule holds a change event of a pad's node at a gate, a FIFO that its
// PROGRAM reads; udevd handles the node's events in order, so the pad's
// removal waits behind the change, and the add of a mouse that takes the
// node behind the removal, and udevd keeps the pad's entry, initialized,
// until the case opens the gate.  A read that took the entry there and
// then would have the pad's.
struct HeldRemoval {
  std::string gate;
  int gate_fd = -1;  // read and write, so neither end waits for the other to open it
  InstalledRule rule;
  harness::SourceDevice mouse;

  HeldRemoval() = default;
  HeldRemoval(const HeldRemoval&) = delete;
  HeldRemoval& operator=(const HeldRemoval&) = delete;
  // udevd goes on with the pad's events, once only.
  void open_gate() {
    if (gate_fd < 0) return;
    EXPECT_EQ(write(gate_fd, "\n", 1), 1)
        << "write: " << gate << ": " << harness::system_text(errno);
    close(gate_fd);
    gate_fd = -1;
  }
  ~HeldRemoval() {
    open_gate();
    if (!gate.empty()) std::remove(gate.c_str());
  }
};

constexpr char kHeldPad[] = "vm held pad";

// Makes the pad, holds a change event of its node, lets the pad go, and
// makes the mouse on its node; the case has failed when any step did not
// come out.
void hold_a_removal(HeldRemoval& held) {
  const std::string directory = harness::scratch_directory();
  ASSERT_FALSE(directory.empty());
  held.gate = directory + "/gate";
  ASSERT_EQ(mkfifo(held.gate.c_str(), 0600), 0)
      << "mkfifo: " << held.gate << ": " << harness::system_text(errno);
  held.gate_fd = open(held.gate.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held.gate_fd, 0) << "open: " << held.gate << ": " << harness::system_text(errno);
  // The mark comes with the pad's add, from its name; the change event
  // takes it from the pad's entry, whether or not the pad is still there,
  // on a line of its own, since udev tries a line's matches before its
  // imports.
  ASSERT_TRUE(install_rule(
      held.rule, "50-held-pad.rules",
      std::string("ACTION==\"add\", SUBSYSTEM==\"input\", KERNEL==\"event*\", ATTRS{name}==\"") +
          kHeldPad + "\", ENV{HELD_PAD}=\"1\"\n" +
          "ACTION==\"change\", SUBSYSTEM==\"input\", IMPORT{db}=\"HELD_PAD\"\n" +
          "ACTION==\"change\", SUBSYSTEM==\"input\", ENV{HELD_PAD}==\"1\", " +
          "PROGRAM=\"/bin/sh -c 'read line < " + held.gate + "'\"\n"));

  harness::SourceDevice pad = harness::create_device(harness::eight_button_pad(kHeldPad));
  ASSERT_FALSE(pad.node.empty());
  const std::string node = pad.node;
  std::map<std::string, std::string> p = udev_properties(node);
  ASSERT_EQ(value_of(p, "HELD_PAD"), "1") << "the rule did not mark the pad";
  ASSERT_EQ(value_of(p, "ID_INPUT_JOYSTICK"), "1");
  const std::string uevent = "/sys/class/input/" + node.substr(node.rfind('/') + 1) + "/uevent";
  ASSERT_TRUE(harness::write_file(uevent, "change"));
  harness::destroy_device(pad);

  held.mouse = harness::create_device(
      harness::mouse("vm held mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}, {REL_X, REL_Y}));
  ASSERT_EQ(held.mouse.node, node) << "the kernel gave the mouse another node than the pad's";
  // What a read takes at once: the pad's entry, initialized, beside the
  // mouse's sysfs path.
  std::optional<std::string> now =
      run_tool({kUdevadm, "info", "--query=property", "--name=" + node});
  ASSERT_TRUE(now.has_value());
  EXPECT_NE(now->find("HELD_PAD=1"), std::string::npos) << *now;
  EXPECT_NE(now->find("USEC_INITIALIZED="), std::string::npos) << *now;
}

// Runs `read` on the mouse's node with a thread beside it that opens the
// gate once the read waits for udevd to handle every event (a `udevadm
// settle` of this process runs), or once the read is over.
template <typename Read>
void read_while_udevd_holds(HeldRemoval& held, Read read) {
  std::atomic<bool> over{false};
  std::thread letting_go([&] {
    harness::wait_until([&] { return over.load() || settle_running(); });
    held.open_gate();
  });
  read();
  over = true;
  letting_go.join();
}

// udev_properties on the node gives the mouse's properties, none of the
// pad's, though udevd still held the pad's entry when it was asked.
TEST(RealDeviceUdev, PropertiesOfAReusedNodeAreItsNewDevicesThoughUdevdHeldTheOldEntry) {
  HeldRemoval held;
  ASSERT_NO_FATAL_FAILURE(hold_a_removal(held));
  std::map<std::string, std::string> p;
  read_while_udevd_holds(held, [&] { p = udev_properties(held.mouse.node); });
  EXPECT_EQ(value_of(p, "ID_INPUT_MOUSE"), "1");
  EXPECT_EQ(value_of(p, "ID_INPUT_JOYSTICK"), "(unset)");
  EXPECT_EQ(value_of(p, "HELD_PAD"), "(unset)");
}

// libinput started on the node takes the mouse as udev describes it now: a
// mouse, and a pointer.  libinput adds up the kinds of the node's entry and
// of its input device's, whose own add was not held, so with the pad's
// entry it would take a mouse and a joystick.
TEST(RealDeviceUdev, LibinputOnAReusedNodeTakesItsNewDeviceThoughUdevdHeldTheOldEntry) {
  HeldRemoval held;
  ASSERT_NO_FATAL_FAILURE(hold_a_removal(held));
  std::string printed;
  read_while_udevd_holds(held, [&] {
    harness::Program client = harness::start_libinput(held.mouse.node, {"--verbose"});
    printed = stop_client(client);
  });
  // "event5  - vm held mouse: is tagged by udev as: Mouse", and the line
  // that adds it.
  std::string kinds = "(no such line)";
  bool added = false;
  for (const std::string& line : harness::lines_of(printed)) {
    const std::string tagged = "vm held mouse: is tagged by udev as: ";
    if (std::size_t at = line.find(tagged); at != std::string::npos) {
      kinds = line.substr(at + tagged.size());
    }
    if (line.find("DEVICE_ADDED") != std::string::npos &&
        line.find("vm held mouse") != std::string::npos) {
      added = true;
      EXPECT_NE(line.find("cap:p"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(kinds, "Mouse") << printed;
  EXPECT_TRUE(added) << printed;
}

}  // namespace
