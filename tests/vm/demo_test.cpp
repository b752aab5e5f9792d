// The programs at work, as tools/demo shows them: each relay driven by a
// scripted source device, and treskel reading the relay's virtual device,
// its report and its events printed as a user would see them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <iostream>
#include <string>
#include <thread>

#include "vm_devices.h"

namespace {

using vm::milliseconds;

void pause_for(milliseconds time) {
  std::this_thread::sleep_for(time);
}

int count_of(const std::string& text, const std::string& piece) {
  int found = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos;
       at = text.find(piece, at + piece.size())) {
    ++found;
  }
  return found;
}

// treskel on the relay's virtual device, started once the relay holds its
// sources; returns once the report is out.
vm::Program start_inspector(const std::string& node) {
  vm::Program inspector = vm::spawn({TRESKEL_PATH, node});
  EXPECT_TRUE(vm::wait_until([&] {
    return vm::standard_output(inspector).find("Event type 0x02") != std::string::npos;
  })) << "treskel printed no report";
  return inspector;
}

// Ends the relay with SIGTERM; the inspector then sees its device go.
void stop(vm::Program& relay, vm::Program& inspector) {
  ASSERT_TRUE(vm::send_signal(relay, SIGTERM));
  std::optional<int> status = vm::wait_for_exit(relay);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << (status ? vm::describe_status(*status) : "still running");
  EXPECT_TRUE(vm::wait_for_exit(inspector)) << "treskel did not notice the device going";
}

void show(const std::string& title, const std::string& command, const vm::Program& inspector) {
  std::cout << "\n==== " << title << "\n$ " << command << "\n"
            << vm::standard_output(inspector) << vm::standard_error(inspector) << std::flush;
}

TEST(Demo, VantorelThroughTreskel) {
  vm::SourceDevice pad = vm::create_device(vm::eight_button_pad("Demo Gamepad"));
  ASSERT_FALSE(pad.node.empty());
  vm::Program relay = vm::spawn({VANTOREL_PATH, pad.node});
  std::optional<std::string> node = vm::wait_for_device("vantorel");
  ASSERT_TRUE(node) << vm::standard_error(relay);
  ASSERT_TRUE(vm::wait_until_open(relay, pad.node));
  vm::Program inspector = start_inspector(*node);

  auto axis = [&](std::uint16_t code, std::int32_t value) {
    ASSERT_TRUE(vm::inject(pad, {{EV_ABS, code, value}, {EV_SYN, SYN_REPORT, 0}}));
  };
  auto button = [&](std::uint16_t code) {
    ASSERT_TRUE(vm::inject(pad, {{EV_KEY, code, 1}, {EV_SYN, SYN_REPORT, 0}}));
    ASSERT_TRUE(vm::inject(pad, {{EV_KEY, code, 0}, {EV_SYN, SYN_REPORT, 0}}));
  };
  // One clockwise circle of the first stick near its rim, then back to rest.
  for (auto [code, value] : {std::pair{ABS_Y, 0},
                             {ABS_X, 255},
                             {ABS_Y, 127},
                             {ABS_Y, 255},
                             {ABS_X, 127},
                             {ABS_X, 0},
                             {ABS_Y, 127},
                             {ABS_Y, 0},
                             {ABS_X, 127},
                             {ABS_Y, 127}}) {
    axis(static_cast<std::uint16_t>(code), value);
  }
  // The second stick pushed fully right for a few ticks.
  axis(ABS_Z, 255);
  pause_for(milliseconds{180});
  axis(ABS_Z, 127);
  button(BTN_PINKIE);   // the left mouse button
  button(BTN_TRIGGER);  // Ctrl+W, typed on release
  pause_for(milliseconds{200});
  ASSERT_NO_FATAL_FAILURE(stop(relay, inspector));

  std::string seen = vm::standard_output(inspector);
  show("vantorel: one circle on the first stick, the second stick pushed right, a click, Ctrl+W",
       "treskel " + *node, inspector);
  EXPECT_EQ(count_of(seen, "(Wheel) value 0xffffffff"), 8);
  EXPECT_GE(count_of(seen, "(X) value 0x9"), 1);
  EXPECT_EQ(count_of(seen, "(Mouse Button Left) value 0x1"), 1);
  EXPECT_EQ(count_of(seen, "(W) value 0x1"), 1);
}

TEST(Demo, QuillaneThroughTreskel) {
  vm::SourceDevice mouse = vm::create_device(
      vm::mouse("Demo Mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}, {REL_X, REL_Y, REL_WHEEL}));
  vm::SourceDevice keys = vm::create_device(vm::keyboard("Demo Keyboard", {KEY_MUHENKAN, KEY_A}));
  ASSERT_FALSE(mouse.node.empty());
  ASSERT_FALSE(keys.node.empty());
  vm::Program relay = vm::spawn({QUILLANE_PATH, mouse.node, keys.node});
  std::optional<std::string> node = vm::wait_for_device("quillane");
  ASSERT_TRUE(node) << vm::standard_error(relay);
  ASSERT_TRUE(vm::wait_until_open(relay, keys.node));
  vm::Program inspector = start_inspector(*node);

  auto from = [](const vm::SourceDevice& device, std::uint16_t type, std::uint16_t code,
                 std::int32_t value) {
    ASSERT_TRUE(vm::inject(device, {{type, code, value}, {EV_SYN, SYN_REPORT, 0}}));
  };
  // The key and the mouse are two sources, which quillane may read in
  // either order when both have records waiting: each click waits until
  // treskel shows the mode it is meant for.
  auto shown = [&](const std::string& line) {
    return vm::wait_until(
        [&] { return vm::standard_output(inspector).find(line) != std::string::npos; });
  };
  from(mouse, EV_REL, REL_X, 5);
  from(mouse, EV_REL, REL_WHEEL, 1);
  from(keys, EV_KEY, KEY_MUHENKAN, 1);  // scroll mode on
  ASSERT_TRUE(shown("(Mouse Button Side) value 0x1"));
  from(mouse, EV_KEY, BTN_LEFT, 1);
  from(mouse, EV_KEY, BTN_LEFT, 0);
  from(mouse, EV_REL, REL_Y, 3);
  from(keys, EV_KEY, KEY_MUHENKAN, 0);  // and off again
  ASSERT_TRUE(shown("(Mouse Button Side) value 0x0"));
  from(mouse, EV_KEY, BTN_LEFT, 1);
  from(mouse, EV_KEY, BTN_LEFT, 0);
  pause_for(milliseconds{200});
  ASSERT_NO_FATAL_FAILURE(stop(relay, inspector));

  std::string seen = vm::standard_output(inspector);
  show("quillane: motion, a wheel step, then a click with Muhenkan held and one without",
       "treskel " + *node, inspector);
  EXPECT_EQ(count_of(seen, "(Home) value 0x1"), 1);
  EXPECT_EQ(count_of(seen, "(Mouse Button Side) value 0x1"), 1);
  EXPECT_EQ(count_of(seen, "(Mouse Button Left) value 0x1"), 1);
}

}  // namespace
