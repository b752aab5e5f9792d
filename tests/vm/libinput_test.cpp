// The relays' virtual devices as a desktop sees them: udevd (Debian's, started
// by the VM's init for this boot) gives them their input properties, and
// Debian's libinput, the library desktops read input through, turns their
// records into the pointer, scroll and key events a desktop acts on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vm_devices.h"

namespace {

using vm::milliseconds;
using vm::Record;

// Where the VM's init puts Debian's tools, at their host paths.
constexpr char kUdevadm[] = "/usr/bin/udevadm";
constexpr char kLibinput[] = "/usr/bin/libinput";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs a tool to its end; its standard output, or nothing when it failed.
std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
  vm::Program tool = vm::spawn(argv);
  std::optional<int> status = vm::wait_for_exit(tool, milliseconds{30000});
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": "
                  << (status ? vm::describe_status(*status) : "did not end") << "\n"
                  << vm::standard_error(tool);
    return std::nullopt;
  }
  return vm::standard_output(tool);
}

// The udev properties of an event node once udevd has handled every event.
std::map<std::string, std::string> udev_properties(const std::string& node) {
  std::map<std::string, std::string> properties;
  if (!run_tool({kUdevadm, "settle", "--timeout=30"})) return properties;
  std::optional<std::string> out =
      run_tool({kUdevadm, "info", "--query=property", "--name=" + node});
  if (!out) return properties;
  for (const std::string& line : lines_of(*out)) {
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) properties[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return properties;
}

// One line of libinput debug-events: " event5   POINTER_BUTTON  +1.2s  BTN_LEFT (272) pressed, ..."
struct ClientEvent {
  std::string type;
  std::string detail;
};

std::ostream& operator<<(std::ostream& out, const std::vector<ClientEvent>& events) {
  for (const ClientEvent& event : events) out << "  " << event.type << " " << event.detail << "\n";
  return out;
}

// libinput debug-events on one node, the way a desktop reads it.
struct Client {
  vm::Program program;

  std::vector<ClientEvent> stop() {
    std::vector<ClientEvent> events;
    // SIGINT is libinput's own way out, which flushes what it printed.
    if (!vm::send_signal(program, SIGINT)) return events;
    std::optional<int> status = vm::wait_for_exit(program);
    EXPECT_TRUE(status && WIFEXITED(*status))
        << "libinput: " << (status ? vm::describe_status(*status) : "did not end");
    for (const std::string& line : lines_of(vm::standard_output(program))) {
      std::istringstream words(line);
      std::string device, type, time;
      if (!(words >> device >> type >> time)) continue;
      std::string detail;
      std::getline(words, detail);
      detail.erase(0, detail.find_first_not_of(" \t"));
      events.push_back({type, detail});
    }
    return events;
  }
};

// Whether libinput has set the device up and waits for its events: it holds
// the node open and sleeps in its poll.  Holding the node alone is not
// enough, since libinput is still setting the device up after the open and
// records that arrive meanwhile can be lost.
bool client_ready(pid_t pid, const std::string& node) {
  if (!vm::holds_open(pid, node)) return false;
  std::string wchan = vm::read_file("/proc/" + std::to_string(pid) + "/wchan");
  return wchan.find("poll") != std::string::npos || wchan.find("select") != std::string::npos;
}

Client start_client(const std::string& node) {
  Client client{vm::spawn({kLibinput, "debug-events", "--show-keycodes", "--device", node})};
  auto deadline = std::chrono::steady_clock::now() + vm::kPatience;
  while (!client_ready(client.program.pid, node)) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "libinput did not open " << node << ":\n"
                    << vm::standard_output(client.program) << vm::standard_error(client.program);
      break;
    }
    std::this_thread::sleep_for(milliseconds{20});
  }
  return client;
}

// The events of one type, in order.
std::vector<std::string> details(const std::vector<ClientEvent>& events, const std::string& type) {
  std::vector<std::string> found;
  for (const ClientEvent& event : events) {
    if (event.type == type) found.push_back(event.detail);
  }
  return found;
}

// Key and button events as "KEY_W pressed", in order.
std::vector<std::string> presses(const std::vector<ClientEvent>& events, const std::string& type) {
  std::vector<std::string> found;
  for (const std::string& detail : details(events, type)) {
    std::istringstream words(detail);
    std::string code, number, state;
    words >> code >> number >> state;
    if (!state.empty() && state.back() == ',') state.pop_back();
    found.push_back(code + " " + state);
  }
  return found;
}

// The sum of the vertical wheel clicks, in libinput's 120ths of a click,
// from details like "vert 15.00/120.0* horiz 0.00/0.0 (wheel)".
double vertical_v120(const std::vector<ClientEvent>& events) {
  double sum = 0;
  for (const std::string& detail : details(events, "POINTER_SCROLL_WHEEL")) {
    std::size_t slash = detail.find('/', detail.find("vert "));
    if (slash != std::string::npos) sum += std::stod(detail.substr(slash + 1));
  }
  return sum;
}

// A pointer motion line "  9.00/  0.00 ( +9.00/ +0.00)": its unaccelerated x.
double total_raw_x(const std::vector<ClientEvent>& events) {
  double sum = 0;
  for (const std::string& detail : details(events, "POINTER_MOTION")) {
    std::size_t paren = detail.find('(');
    if (paren != std::string::npos) sum += std::stod(detail.substr(paren + 1));
  }
  return sum;
}

void expect_pointer_and_keys(const std::map<std::string, std::string>& properties,
                             const std::string& node) {
  auto value = [&](const std::string& key) {
    auto found = properties.find(key);
    return found == properties.end() ? std::string("(unset)") : found->second;
  };
  EXPECT_EQ(value("ID_INPUT"), "1") << node;
  EXPECT_EQ(value("ID_INPUT_MOUSE"), "1") << node;
  EXPECT_EQ(value("ID_INPUT_KEY"), "1") << node;
}

void hold(milliseconds time) {
  std::this_thread::sleep_for(time);
}

TEST(Libinput, VantorelIsAPointerAndKeyboardThatScrollsMovesClicksAndTypesChords) {
  vm::SourceDevice pad = vm::create_device(vm::eight_button_pad("vm libinput gamepad"));
  ASSERT_FALSE(pad.node.empty());
  vm::Program relay = vm::spawn({VANTOREL_PATH, pad.node});
  std::optional<std::string> node = vm::wait_for_device("vantorel");
  ASSERT_TRUE(node) << vm::standard_output(relay) << vm::standard_error(relay);
  ASSERT_TRUE(vm::wait_until_open(relay, pad.node));

  expect_pointer_and_keys(udev_properties(*node), *node);
  Client client = start_client(*node);

  auto axis = [&](std::uint16_t code, std::int32_t value) {
    ASSERT_TRUE(vm::inject(pad, {{EV_ABS, code, value}, {EV_SYN, SYN_REPORT, 0}}));
  };
  auto button = [&](std::uint16_t code) {
    ASSERT_TRUE(vm::inject(pad, {{EV_KEY, code, 1}, {EV_SYN, SYN_REPORT, 0}}));
    ASSERT_TRUE(vm::inject(pad, {{EV_KEY, code, 0}, {EV_SYN, SYN_REPORT, 0}}));
  };
  // One clockwise turn of the first stick near its rim, from up round to up:
  // eight sector steps, each a wheel step down.
  for (auto [code, value] : std::vector<std::pair<std::uint16_t, std::int32_t>>{{ABS_Y, 0},
                                                                                {ABS_X, 255},
                                                                                {ABS_Y, 127},
                                                                                {ABS_Y, 255},
                                                                                {ABS_X, 127},
                                                                                {ABS_X, 0},
                                                                                {ABS_Y, 127},
                                                                                {ABS_Y, 0},
                                                                                {ABS_X, 127}}) {
    axis(code, value);
  }
  axis(ABS_Y, 127);
  // The second stick pushed right for a few ticks of the 50 ms timer.
  axis(ABS_Z, 255);
  hold(milliseconds{300});
  axis(ABS_Z, 127);
  button(BTN_PINKIE);   // the left mouse button
  button(BTN_TRIGGER);  // Ctrl+W on release
  hold(milliseconds{200});

  std::vector<ClientEvent> events = client.stop();
  EXPECT_EQ(vertical_v120(events), 8 * 120.0) << "a full turn is eight clicks down:\n" << events;
  EXPECT_GT(total_raw_x(events), 0.0) << "the second stick moves the pointer right:\n" << events;
  EXPECT_EQ(presses(events, "POINTER_BUTTON"),
            (std::vector<std::string>{"BTN_LEFT pressed", "BTN_LEFT released"}))
      << events;
  EXPECT_EQ(presses(events, "KEYBOARD_KEY"),
            (std::vector<std::string>{"KEY_LEFTCTRL pressed", "KEY_W pressed", "KEY_W released",
                                      "KEY_LEFTCTRL released"}))
      << events;

  ASSERT_TRUE(vm::send_signal(relay, SIGTERM));
  std::optional<int> status = vm::wait_for_exit(relay);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << (status ? vm::describe_status(*status) : "still running") << vm::standard_error(relay);
}

TEST(Libinput, QuillaneRelaysMotionWheelAndClicksAndHoldsTheSideButtonInScrollMode) {
  vm::SourceDevice mouse = vm::create_device(
      vm::mouse("vm libinput mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}, {REL_X, REL_Y, REL_WHEEL}));
  vm::SourceDevice keys =
      vm::create_device(vm::keyboard("vm libinput keyboard", {KEY_MUHENKAN, KEY_A}));
  ASSERT_FALSE(mouse.node.empty());
  ASSERT_FALSE(keys.node.empty());
  vm::Program relay = vm::spawn({QUILLANE_PATH, mouse.node, keys.node});
  std::optional<std::string> node = vm::wait_for_device("quillane");
  ASSERT_TRUE(node) << vm::standard_output(relay) << vm::standard_error(relay);
  ASSERT_TRUE(vm::wait_until_open(relay, keys.node));  // opened after the mouse

  expect_pointer_and_keys(udev_properties(*node), *node);
  Client client = start_client(*node);

  // The key and the mouse are two sources, which quillane may read in
  // either order when both have records waiting: what comes from one waits
  // until the relay's device has sent what came before from the other.  A
  // reader of its own sees that; libinput prints only at the end.
  vm::OpenedDevice watch = vm::open_device(*node);
  ASSERT_GE(watch.fd, 0);
  auto relayed = [&](const Record& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + vm::kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const Record& r : vm::records_of(vm::read_events(watch.fd, 1, milliseconds{100}))) {
        if (r == wanted) return true;
      }
    }
    return false;
  };

  auto from = [](const vm::SourceDevice& device, std::initializer_list<Record> records) {
    std::vector<Record> framed(records);
    framed.push_back({EV_SYN, SYN_REPORT, 0});
    ASSERT_TRUE(vm::inject(device, framed));
  };
  from(mouse, {{EV_REL, REL_X, 7}, {EV_REL, REL_Y, -3}});
  from(mouse, {{EV_REL, REL_WHEEL, -1}});
  from(mouse, {{EV_KEY, BTN_LEFT, 1}});
  from(mouse, {{EV_KEY, BTN_LEFT, 0}});

  ASSERT_TRUE(relayed({EV_KEY, BTN_LEFT, 0}));
  from(keys, {{EV_KEY, KEY_MUHENKAN, 1}});
  ASSERT_TRUE(relayed({EV_KEY, BTN_SIDE, 1})) << "scroll mode did not start";
  from(mouse, {{EV_KEY, BTN_LEFT, 1}});
  from(mouse, {{EV_KEY, BTN_LEFT, 0}});
  from(mouse, {{EV_KEY, BTN_RIGHT, 1}});
  from(mouse, {{EV_KEY, BTN_RIGHT, 0}});
  // Motion while the side button is held, which a desktop set to scroll on
  // that button turns into scrolling.
  from(mouse, {{EV_REL, REL_Y, 8}});
  ASSERT_TRUE(relayed({EV_REL, REL_Y, 8}));
  from(keys, {{EV_KEY, KEY_MUHENKAN, 0}});
  ASSERT_TRUE(relayed({EV_KEY, BTN_SIDE, 0})) << "scroll mode did not end";
  from(mouse, {{EV_KEY, BTN_RIGHT, 1}});
  from(mouse, {{EV_KEY, BTN_RIGHT, 0}});
  hold(milliseconds{200});

  std::vector<ClientEvent> events = client.stop();
  std::vector<std::string> in_order;
  for (const ClientEvent& event : events) {
    if (event.type == "POINTER_BUTTON" || event.type == "KEYBOARD_KEY") {
      std::vector<std::string> one = presses({event}, event.type);
      in_order.push_back(one.front());
    } else if (event.type == "POINTER_MOTION" || event.type == "POINTER_SCROLL_WHEEL") {
      in_order.push_back(event.type);
    }
  }
  EXPECT_EQ(in_order, (std::vector<std::string>{
                          "POINTER_MOTION", "POINTER_SCROLL_WHEEL",   //
                          "BTN_LEFT pressed", "BTN_LEFT released",    // a click
                          "BTN_SIDE pressed",                         // scroll mode on
                          "KEY_HOME pressed", "KEY_HOME released",    // the left button
                          "KEY_END pressed", "KEY_END released",      // the right button
                          "POINTER_MOTION",                           // with BTN_SIDE held
                          "BTN_SIDE released",                        // scroll mode off
                          "BTN_RIGHT pressed", "BTN_RIGHT released",  // a click again
                      }))
      << events;
  EXPECT_EQ(total_raw_x(events), 7.0) << "the mouse's motion is relayed unchanged:\n" << events;
  EXPECT_EQ(vertical_v120(events), 120.0) << "one wheel click down:\n" << events;

  ASSERT_TRUE(vm::send_signal(relay, SIGTERM));
  std::optional<int> status = vm::wait_for_exit(relay);
  ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << (status ? vm::describe_status(*status) : "still running") << vm::standard_error(relay);
}

}  // namespace
