// Real devices (made through uhid, as in real_device_test.cpp) under
// Debian's udevd and libinput, which this boot's init starts and brings: the
// properties udev gives each node of a DualSense, which nodes the example
// udev rule starts vantorel on, and what libinput, as a desktop, makes of a
// hi-res wheel read directly and through quillane.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "failures.h"
#include "hid_files.h"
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
// again; removed with the record.
struct InstalledRule {
  std::string path;
  InstalledRule() = default;
  InstalledRule(const InstalledRule&) = delete;
  InstalledRule& operator=(const InstalledRule&) = delete;
  ~InstalledRule() {
    if (path.empty()) return;
    std::remove(path.c_str());
    run_tool({kUdevadm, "control", "--reload"});
  }
};

bool install_rule(InstalledRule& rule, const std::string& name, const std::string& text) {
  if (mkdir("/etc/udev/rules.d", 0755) < 0 && errno != EEXIST) {
    ADD_FAILURE() << "mkdir: /etc/udev/rules.d: " << harness::system_text(errno);
    return false;
  }
  rule.path = "/etc/udev/rules.d/" + name;
  if (!harness::write_file(rule.path, text)) return false;
  return run_tool({kUdevadm, "control", "--reload"}).has_value();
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

// --- a hi-res wheel in libinput ---------------------------------------------

struct WheelEvent {
  double v120;  // libinput's 120ths of a click, vertical
};

// Ends libinput once it has caught up, and gives its wheel events'
// vertical amounts, from details like "vert 7.50/30.0 horiz 0.00/0.0 (wheel)".
std::vector<double> stop_client(harness::Program& client, std::string* printed) {
  std::vector<double> wheel;
  if (!harness::wait_until_idle(client) || !harness::send_signal(client, SIGINT)) return wheel;
  int status = harness::exit_status(client);
  EXPECT_TRUE(status >= 0 && status < 128) << "libinput: status " << status;
  *printed = harness::standard_output(client);
  for (const std::string& line : harness::lines_of(*printed)) {
    if (line.find("POINTER_SCROLL_WHEEL") == std::string::npos) continue;
    std::size_t vert = line.find("vert ");
    std::size_t slash = vert == std::string::npos ? vert : line.find('/', vert);
    if (slash != std::string::npos) wheel.push_back(std::stod(line.substr(slash + 1)));
  }
  return wheel;
}

// Four quarter steps of the wheel, one detent, through quillane: its device
// declares REL_WHEEL only, so the desktop gets one whole click at the fourth
// step and nothing before it, where libinput reading the mouse itself would
// have its REL_WHEEL_HI_RES quarters.  (How libinput passes those on
// depends on its own timer: it holds the first ones back until it knows the
// direction, and gives them up if the wheel stops, so no case here judges
// it.)  Up is negative in the v120 libinput prints.
TEST(RealDeviceUdev, AHiResWheelScrollsInWholeClicksThroughQuillane) {
  harness::HidDescription mouse_d = harness::hid_description("resolution-multiplier-mouse");
  harness::HidDescription keyboard_d = harness::hid_description("primax-keyboard");
  ASSERT_FALSE(mouse_d.name.empty());
  ASSERT_FALSE(keyboard_d.name.empty());
  harness::UhidDevice mouse = harness::create_uhid_device(mouse_d);
  harness::UhidDevice keyboard = harness::create_uhid_device(keyboard_d);
  ASSERT_EQ(mouse.nodes.size(), 1u);
  ASSERT_EQ(keyboard.nodes.size(), 1u);
  const std::string mouse_node = mouse.nodes.at("mouse");
  std::map<std::string, std::string> direct = udev_properties(mouse_node);
  EXPECT_EQ(value_of(direct, "ID_INPUT_MOUSE"), "1");
  const std::vector<std::uint8_t> step = harness::hid_report(mouse_d, "rest", {{"wheel", 1}});
  std::string printed;

  harness::Relay relay =
      harness::start_relay({QUILLANE_PATH, mouse_node, keyboard.nodes.at("keyboard")}, "quillane");
  ASSERT_NE(relay.output.evdev, nullptr);
  EXPECT_EQ(value_of(udev_properties(relay.output.node), "ID_INPUT_MOUSE"), "1");
  harness::Program client = harness::start_libinput(relay.output.node);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(harness::send_report(mouse, step));
  ASSERT_TRUE(harness::wait_until_idle(relay.program));
  std::vector<double> before = stop_client(client, &printed);
  EXPECT_EQ(before, std::vector<double>{}) << "three quarter steps:\n" << printed;

  harness::Program again = harness::start_libinput(relay.output.node);
  ASSERT_TRUE(harness::send_report(mouse, step));
  ASSERT_TRUE(harness::wait_until_idle(relay.program));
  std::vector<double> wheel = stop_client(again, &printed);
  EXPECT_EQ(wheel, std::vector<double>{-120.0}) << "the fourth:\n" << printed;
  EXPECT_EQ(harness::stop(relay.program), 0) << harness::standard_error(relay.program);
}

}  // namespace
