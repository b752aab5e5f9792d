// The relays' virtual devices as a desktop sees them: udevd (Debian's, started
// by the VM's init for this boot) gives them their input properties, and
// Debian's libinput, the library desktops read input through, turns their
// records into the pointer, scroll and key events a desktop acts on.  Each
// relay plays its scripted session (the one tools/demo shows through
// treskel); libinput's view of it is what is checked here.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vm_case.h"

namespace {

using harness::milliseconds;
using harness::udev_properties;

// One line of libinput debug-events: " event5   POINTER_BUTTON  +1.2s  BTN_LEFT (272) pressed, ..."
struct ClientEvent {
  std::string type;
  std::string detail;
};

std::ostream& operator<<(std::ostream& out, const std::vector<ClientEvent>& events) {
  for (const ClientEvent& event : events) out << "  " << event.type << " " << event.detail << "\n";
  return out;
}

// Ends libinput once it has caught up, and gives what it printed.  SIGINT is
// libinput's own way out, which flushes its output.
std::vector<ClientEvent> stop_client(harness::Program& client) {
  std::vector<ClientEvent> events;
  if (!harness::wait_until_idle(client) || !harness::send_signal(client, SIGINT)) return events;
  int status = harness::exit_status(client);
  EXPECT_TRUE(status >= 0 && status < 128) << "libinput: status " << status;
  for (const std::string& line : harness::lines_of(harness::standard_output(client))) {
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

// The unaccelerated x of every pointer motion, in order, from motion lines
// like "  9.00/  0.00 ( +9.00/ +0.00)".
std::vector<double> raw_x_steps(const std::vector<ClientEvent>& events) {
  std::vector<double> steps;
  for (const std::string& detail : details(events, "POINTER_MOTION")) {
    std::size_t paren = detail.find('(');
    if (paren != std::string::npos) steps.push_back(std::stod(detail.substr(paren + 1)));
  }
  return steps;
}

// The sum of the pointer's unaccelerated x.
double total_raw_x(const std::vector<ClientEvent>& events) {
  double sum = 0;
  for (double step : raw_x_steps(events)) sum += step;
  return sum;
}

// The REL_X values the relay wrote, report by report.
std::vector<double> written_x_steps(const std::vector<input_event>& written) {
  std::vector<double> steps;
  for (const input_event& event : written) {
    if (event.type == EV_REL && event.code == REL_X) steps.push_back(event.value);
  }
  return steps;
}

// Plays the session through the relay at `path` with libinput reading the
// relay's device, and gives what libinput made of it; `written`, when given,
// gets what the relay wrote.
std::vector<ClientEvent> libinput_view(const char* path, const std::string& device_name,
                                       const harness::Session& session,
                                       std::vector<input_event>* written = nullptr) {
  harness::SessionRun run = harness::start_session(path, device_name, session);
  harness::Relay& relay = run.relay;
  if (relay.output.fd < 0) return {};

  expect_pointer_and_keys(udev_properties(relay.output.node), relay.output.node);
  harness::Program client = harness::start_libinput(relay.output.node);
  std::vector<input_event> records = harness::play_session(run, session, {&client});
  if (written != nullptr) *written = records;
  std::vector<ClientEvent> events = stop_client(client);

  EXPECT_EQ(harness::stop(relay.program), 0) << harness::standard_error(relay.program);
  return events;
}

TEST(Libinput, VantorelIsAPointerAndKeyboardThatScrollsMovesClicksAndTypesChords) {
  std::vector<input_event> written;
  std::vector<ClientEvent> events = libinput_view(
      VANTOREL_PATH, "vantorel", harness::vantorel_session("vm libinput gamepad"), &written);
  EXPECT_EQ(vertical_v120(events), 8 * 120.0) << "a full turn is eight clicks down:\n" << events;
  // The held stick's ticks, as many as the relay wrote (three or more, as
  // the session reads them), each a motion of its own, unchanged.
  std::vector<double> ticks = written_x_steps(written);
  EXPECT_GE(ticks.size(), 3u);
  EXPECT_EQ(ticks, std::vector<double>(ticks.size(), 9.0));
  EXPECT_EQ(raw_x_steps(events), ticks) << "every tick of the second stick moves the pointer 9 right:\n"
                                        << events;
  EXPECT_EQ(presses(events, "POINTER_BUTTON"),
            (std::vector<std::string>{"BTN_LEFT pressed", "BTN_LEFT released"}))
      << events;
  EXPECT_EQ(presses(events, "KEYBOARD_KEY"),
            (std::vector<std::string>{"KEY_LEFTCTRL pressed", "KEY_W pressed", "KEY_W released",
                                      "KEY_LEFTCTRL released"}))
      << events;
}

TEST(Libinput, QuillaneRelaysMotionWheelAndClicksAndHoldsTheSideButtonInScrollMode) {
  std::vector<ClientEvent> events =
      libinput_view(QUILLANE_PATH, "quillane",
                    harness::quillane_session("vm libinput mouse", "vm libinput keyboard"));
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
}

}  // namespace
