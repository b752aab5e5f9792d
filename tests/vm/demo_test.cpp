// The programs at work, as tools/demo shows them: each relay plays its
// scripted session (the one the libinput cases read through libinput), and
// treskel reads the relay's virtual device meanwhile.  Each step is told in
// plain words, then comes what treskel printed for it, then what that shows.
// What treskel prints must be every record the relay wrote for the step, in
// order, with the kernel's time stamps.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "vm_case.h"

namespace {

// One step of a session as the demo tells it: the step's own name in the
// session (so that a changed session cannot be told wrongly), what the
// scripted device does, and what treskel's lines for it show.
struct Telling {
  const char* step;
  const char* does;
  const char* shows;
};

// What each relay and its device are, for the words around the steps.
struct Story {
  const char* heading;
  const char* sources;     // what the scripted devices are
  const char* good_start;  // said when the relay printed nothing as it started
  const std::vector<Telling>& steps;
};

const std::vector<Telling> kVantorelSteps = {
    {"the first stick at rest",
     "The gamepad's first stick rests in the middle (X and Y at 127, of 0 to 255).",
     "Nothing: a stick at rest scrolls nothing."},
    {"one clockwise turn of the first stick: eight wheel steps down",
     "The first stick is pushed to its rim and turned once round, clockwise: up, right, down, "
     "left and up again.",
     "One circle became eight wheel steps: Wheel -1 (0xffffffff), one report for each eighth "
     "of the turn; clockwise scrolls down."},
    {"the first stick back to rest", "The first stick goes back to the middle.",
     "Nothing: coming back to rest scrolls nothing."},
    {"the second stick pushed right: the pointer moves at every tick",
     "The second stick is pushed all the way right (Z at 255) and held there a moment.",
     "The pointer moves 9 units right (X 0x9) at every 50 ms tick, for as long as the stick "
     "is held."},
    {"the second stick back to rest", "The second stick goes back to the middle.",
     "The pointer stops (a tick that was already due as the stick came back may show here)."},
    {"button 6 pressed and let go: a left click", "Button 6 (BTN_PINKIE) is pressed and let go.",
     "A left click: Mouse Button Left down (0x1), then up (0x0)."},
    {"the trigger pressed and let go: Ctrl+W, typed on release",
     "The trigger (button 1, BTN_TRIGGER) is pressed and let go.",
     "Ctrl+W, typed as the trigger was let go: Left Control down, W down, W up, Left Control "
     "up, each in a report of its own."},
};

const std::vector<Telling> kQuillaneSteps = {
    {"motion", "The mouse moves 7 right and 3 up.",
     "Relayed as it came: X 7 and Y -3 (0xfffffffd), in one report."},
    {"a wheel step down", "The mouse's wheel turns one notch down.",
     "Relayed as it came: Wheel -1."},
    {"left pressed", "The left button goes down.", "Relayed as it came: Mouse Button Left down."},
    {"left let go", "The left button comes up.", "A plain left click, as the mouse made it."},
    {"Muhenkan pressed: the side button is held",
     "On the keyboard, Muhenkan (KEY_MUHENKAN) goes down and stays held.",
     "quillane holds its side button: Mouse Button Side (BTN_SIDE) down.  The key itself goes "
     "to the desktop straight from the keyboard, which quillane leaves alone."},
    {"left pressed: Home", "With Muhenkan held, the left button goes down.",
     "It comes out as the Home key, not as a click."},
    {"left let go", "The left button comes up.", "Home is let go."},
    {"right pressed: End", "The right button goes down.", "It comes out as the End key."},
    {"right let go", "The right button comes up.", "End is let go."},
    {"motion under the side button", "The mouse moves 8 down, with Muhenkan still held.",
     "Relayed as it came (Y 8) while the side button is held: a desktop set to scroll on the "
     "side button scrolls instead (README.md, \"Scrolling with the side button\")."},
    {"Muhenkan let go: the side button too", "Muhenkan comes up.",
     "The side button is let go: the buttons are buttons again, and motion moves the pointer."},
    {"right pressed", "The right button goes down.",
     "Relayed as it came: Mouse Button Right down."},
    {"right let go", "The right button comes up.", "A plain right click."},
};

// The first `count` lines of `text`, or all of it if it has fewer.
std::string first_lines(const std::string& text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) {
    const std::size_t newline = text.find('\n', end);
    end = newline == std::string::npos ? text.size() : newline + 1;
  }
  return text.substr(0, end);
}

// `text` as lines of at most 78 columns, the first one after `prefix`, the
// others indented as far.
std::string wrapped(const std::string& prefix, const std::string& text) {
  constexpr std::size_t kWidth = 78;
  const std::string indent(prefix.size(), ' ');
  std::string out = prefix, line_start = prefix;
  std::size_t column = prefix.size();
  bool first_word = true;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find(' ', at);
    const std::string word =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (word.empty()) continue;
    if (!first_word && column + 1 + word.size() > kWidth) {
      out += "\n" + indent;
      column = indent.size();
    } else if (!first_word) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    first_word = false;
  }
  return out + "\n";
}

// "vantorel" of /some/where/bin/vantorel: the name a user types.
std::string program_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The relay at `path` plays the session with treskel on its device, one
// step at a time; prints the story of it and checks what treskel showed.
void show_session(const char* path, const std::string& device_name, const harness::Session& session,
                  const Story& story) {
  ASSERT_EQ(story.steps.size(), session.steps.size()) << "the demo tells another session";
  for (std::size_t i = 0; i < session.steps.size(); ++i) {
    ASSERT_EQ(session.steps[i].what, story.steps[i].step) << "step " << i + 1;
  }

  harness::SessionRun run = harness::start_session(path, device_name, session);
  harness::Relay& relay = run.relay;
  ASSERT_GE(relay.output.fd, 0);
  const std::string program = program_name(path);

  std::cout << "\n"
            << wrapped("==== ", story.heading) << '\n'
            << wrapped("", story.sources) << "$ " << program;
  for (const harness::SourceDevice& source : run.sources) std::cout << ' ' << source.node;
  std::cout << '\n';
  // Ready means every source open and the handler initialised, so all it
  // says as it starts has been said.
  const std::string said = harness::standard_error(relay.program);
  EXPECT_EQ(said, "") << program << " said something as it started on these devices";
  if (said.empty()) {
    std::cout << wrapped("", story.good_start);
  } else {
    std::cout << program << " printed:\n" << said;
  }

  // treskel is ready once it has printed its report and waits in its read.
  harness::Program inspector = harness::spawn({TRESKEL_PATH, relay.output.node});
  ASSERT_TRUE(harness::wait_until_idle(inspector));
  const std::string report = harness::standard_output(inspector);
  std::cout << '\n'
            << wrapped("", "Its virtual device is " + relay.output.node +
                               ".  treskel on it first tells what the device is: its name, its "
                               "bus and numbers (all 0), and every key, button and axis " +
                               program + " declared:")
            << "$ treskel " << relay.output.node << '\n'
            << report << '\n'
            << wrapped("",
                       "Then treskel prints one line for each event the relay writes: the "
                       "kernel's time stamp, the type, the code with its name, and the value "
                       "in hexadecimal.");

  std::vector<const harness::SourceDevice*> sources;
  for (const harness::SourceDevice& source : run.sources) sources.push_back(&source);
  std::size_t shown = report.size();
  // treskel's lines not yet matched to records read from the relay's device.
  std::string unmatched;
  for (std::size_t i = 0; i < session.steps.size(); ++i) {
    const harness::Step& step = session.steps[i];
    // The step's answer is read, and treskel has printed all of it, when
    // play returns.  A tick of the held stick may come after play's last
    // read of the device and before treskel is idle: treskel has printed it,
    // and play reads it with the next step, so it is shown there.
    std::vector<input_event> written = harness::play(relay, sources, {step}, {&inspector});
    const std::string seen = harness::standard_output(inspector);
    ASSERT_GE(seen.size(), shown);
    unmatched += seen.substr(shown);
    shown = seen.size();
    const std::string lines = first_lines(unmatched, written.size());
    unmatched.erase(0, lines.size());
    std::cout << '\n'
              << wrapped("Step " + std::to_string(i + 1) + ". ", story.steps[i].does)
              << (lines.empty() ? std::string("(treskel prints nothing)\n") : lines)
              << wrapped("  -> ", story.steps[i].shows);
    {
      SCOPED_TRACE("step \"" + step.what + "\"");
      harness::expect_treskel_dump(harness::lines_of(lines), written);
    }
  }

  EXPECT_EQ(unmatched, "") << "treskel printed records that the relay's device never gave the demo";
  const int relay_status = harness::stop(relay.program);
  EXPECT_EQ(relay_status, 0) << harness::standard_error(relay.program);
  // The device going ends treskel's read.
  const int inspector_status = harness::exit_status(inspector);
  EXPECT_EQ(inspector_status, 1);
  const std::string seen = harness::standard_output(inspector);
  EXPECT_EQ(seen.size(), shown) << "treskel printed more after the last step:\n" << seen;
  const std::string last = harness::standard_error(inspector);
  EXPECT_EQ(last, "read: " + relay.output.node + ": No such device\n");
  std::cout << '\n'
            << wrapped("", "The demo stops " + program +
                               " with SIGTERM, the clean way to end a relay: it removed its "
                               "virtual device and exited with status " +
                               std::to_string(relay_status) +
                               ".  treskel, still reading that device, printed this on its "
                               "standard error and ended with status " +
                               std::to_string(inspector_status) + ":")
            << last
            << wrapped("  -> ",
                       "Not an error: that is the relay's device going away, as it does "
                       "at the end of every run.")
            << std::flush;
}

TEST(Demo, VantorelThroughTreskel) {
  const Story story = {
      "vantorel on a scripted gamepad: one circle on the first stick, the second stick pushed "
      "right, button 6 clicked, the trigger pressed and let go",
      "A scripted USB gamepad of the joystick layout (numbered buttons, two sticks), \"Demo "
      "Gamepad\", is plugged in, and vantorel starts on it:",
      "vantorel printed nothing as it started: on a pad of the joystick layout that is a good "
      "start (a pad of the standard layout gets one line that says so).",
      kVantorelSteps};
  show_session(VANTOREL_PATH, "vantorel", harness::vantorel_session("Demo Gamepad"), story);
}

TEST(Demo, QuillaneThroughTreskel) {
  const Story story = {
      "quillane on a scripted mouse and keyboard: motion, a wheel step and a left click; with "
      "Muhenkan held, the side button (BTN_SIDE), Home and End, and motion; then a right "
      "click",
      "A scripted mouse, \"Demo Mouse\", and a scripted keyboard with a Muhenkan key, \"Demo "
      "Keyboard\", are plugged in, and quillane starts on them, the mouse first:",
      "quillane printed nothing as it started: it has taken the mouse, whose events now reach "
      "the desktop only through quillane's virtual device.",
      kQuillaneSteps};
  show_session(QUILLANE_PATH, "quillane", harness::quillane_session("Demo Mouse", "Demo Keyboard"),
               story);
}

}  // namespace
