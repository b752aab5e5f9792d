// quillane against the real evdev and uinput drivers: a libevdev mouse and
// keyboard as its sources, its virtual device read back with libevdev, and
// other readers of the sources' nodes to show what the grab keeps from them.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillane_case.h"
#include "vm_case.h"

namespace {

using harness::kSyn;
using harness::Record;

// What quillane declares; the kernel adds EV_SYN by itself.
const harness::Capabilities kDeclared = {
    {EV_REL, REL_WHEEL},  {EV_REL, REL_HWHEEL}, {EV_REL, REL_X},     {EV_REL, REL_Y},
    {EV_KEY, KEY_HOME},   {EV_KEY, KEY_END},    {EV_KEY, BTN_LEFT},  {EV_KEY, BTN_RIGHT},
    {EV_KEY, BTN_MIDDLE}, {EV_KEY, BTN_SIDE},   {EV_KEY, BTN_EXTRA},
};

class QuillaneVm : public QuillaneBed {};

TEST_F(QuillaneVm, DeviceIsNamedQuillaneWithExactlyTheDeclaredCodes) {
  ASSERT_NO_FATAL_FAILURE(start());
  libevdev* dev = relay_.output.evdev;

  harness::expect_relay_device(dev, kQuillaneDevice, kDeclared);
  EXPECT_EQ(harness::standard_output(relay_.program), "");
  EXPECT_EQ(harness::standard_error(relay_.program), "");
}

TEST_F(QuillaneVm, GrabKeepsTheMouseFromOtherReadersUntilSigterm) {
  harness::OpenedDevice other = harness::open_device(mouse_.node);
  ASSERT_GE(other.fd, 0);
  ASSERT_NO_FATAL_FAILURE(start());

  const std::vector<Record> motion = {{EV_REL, REL_X, 7}, {EV_REL, REL_Y, -3}, kSyn};
  ASSERT_TRUE(harness::inject(mouse_, motion));
  EXPECT_EQ(harness::queued(other), std::vector<Record>{});
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, motion.size())), motion);

  ASSERT_TRUE(harness::send_signal(relay_.program, SIGTERM));
  EXPECT_EQ(harness::exit_status(relay_.program), 0);
  EXPECT_TRUE(harness::wait_for_device_gone(kQuillaneDevice));

  ASSERT_TRUE(harness::inject(mouse_, motion));
  EXPECT_EQ(harness::queued(other), motion);
}

TEST_F(QuillaneVm, MotionWheelsAndButtonsComeThroughUnchanged) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<harness::Step> steps = {
      {"motion", mouse, {{EV_REL, REL_X, 3}, {EV_REL, REL_Y, -2}, kSyn}, {}},
      {"wheels", mouse, {{EV_REL, REL_WHEEL, 1}, {EV_REL, REL_HWHEEL, -1}, kSyn}, {}},
      {"wheel back", mouse, {{EV_REL, REL_WHEEL, -2}, kSyn}, {}},
  };
  for (harness::Step& step : steps) step.out = step.in;
  // Buttons as a real mouse sends them, with a scan code first; the scan code
  // is the one record that stays behind.
  constexpr std::array<std::uint16_t, 5> buttons{BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE,
                                                 BTN_EXTRA};
  for (std::uint16_t button : buttons) {
    for (std::int32_t value : {1, 0}) {
      steps.push_back(
          {"button",
           mouse,
           {{EV_MSC, MSC_SCAN, 0x90000 + button - BTN_LEFT + 1}, {EV_KEY, button, value}, kSyn},
           {{EV_KEY, button, value}, kSyn}});
    }
  }
  ASSERT_NO_FATAL_FAILURE(run(steps));
}

TEST_F(QuillaneVm, HoldingTheToggleTurnsLeftAndRightIntoHomeAndEnd) {
  harness::OpenedDevice keyboard_reader = harness::open_device(keyboard_.node);
  ASSERT_GE(keyboard_reader.fd, 0);
  ASSERT_NO_FATAL_FAILURE(start());

  ASSERT_NO_FATAL_FAILURE(run({
      {"toggle down, after its scan code",
       keyboard,
       {{EV_MSC, MSC_SCAN, 0x7008b}, {EV_KEY, KEY_MUHENKAN, 1}, kSyn},
       {{EV_KEY, BTN_SIDE, 1}, kSyn}},
      {"left down", mouse, {{EV_KEY, BTN_LEFT, 1}, kSyn}, {{EV_KEY, KEY_HOME, 1}, kSyn}},
      {"left up", mouse, {{EV_KEY, BTN_LEFT, 0}, kSyn}, {{EV_KEY, KEY_HOME, 0}, kSyn}},
      {"right down", mouse, {{EV_KEY, BTN_RIGHT, 1}, kSyn}, {{EV_KEY, KEY_END, 1}, kSyn}},
      {"right up", mouse, {{EV_KEY, BTN_RIGHT, 0}, kSyn}, {{EV_KEY, KEY_END, 0}, kSyn}},
      {"motion while held",
       mouse,
       {{EV_REL, REL_X, -4}, {EV_REL, REL_Y, 6}, kSyn},
       {{EV_REL, REL_X, -4}, {EV_REL, REL_Y, 6}, kSyn}},
      {"toggle autorepeat", keyboard, {{EV_KEY, KEY_MUHENKAN, 2}, kSyn}, {}},
      {"toggle up", keyboard, {{EV_KEY, KEY_MUHENKAN, 0}, kSyn}, {{EV_KEY, BTN_SIDE, 0}, kSyn}},
      {"left down after", mouse, {{EV_KEY, BTN_LEFT, 1}, kSyn}, {{EV_KEY, BTN_LEFT, 1}, kSyn}},
      {"left up after", mouse, {{EV_KEY, BTN_LEFT, 0}, kSyn}, {{EV_KEY, BTN_LEFT, 0}, kSyn}},
  }));

  // The keyboard is not taken: its readers still get the toggle key itself.
  EXPECT_EQ(harness::queued(keyboard_reader), (std::vector<Record>{{EV_MSC, MSC_SCAN, 0x7008b},
                                                                   {EV_KEY, KEY_MUHENKAN, 1},
                                                                   kSyn,
                                                                   {EV_KEY, KEY_MUHENKAN, 2},
                                                                   kSyn,
                                                                   {EV_KEY, KEY_MUHENKAN, 0},
                                                                   kSyn}));
}

// A button's release goes out as its press did, so a button held across a
// change of mode is let go on the virtual device.  The kernel drops the
// release of a key that is not down, so a release under the other code
// would leave the first code down: the device's key state shows it.
TEST_F(QuillaneVm, ButtonsHeldAcrossTheToggleAreLetGo) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Sequence {
    const char* what;
    std::vector<harness::Step> steps;
  };
  const std::vector<Sequence> sequences = {
      {"left down, toggle down, left up, toggle up",
       {click(BTN_LEFT, 1, BTN_LEFT), toggle(1), click(BTN_LEFT, 0, BTN_LEFT), toggle(0)}},
      {"right down, toggle down, right up, toggle up",
       {click(BTN_RIGHT, 1, BTN_RIGHT), toggle(1), click(BTN_RIGHT, 0, BTN_RIGHT), toggle(0)}},
      {"toggle down, left down, toggle up, left up",
       {toggle(1), click(BTN_LEFT, 1, KEY_HOME), toggle(0), click(BTN_LEFT, 0, KEY_HOME)}},
      {"toggle down, right down, toggle up, right up",
       {toggle(1), click(BTN_RIGHT, 1, KEY_END), toggle(0), click(BTN_RIGHT, 0, KEY_END)}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    ASSERT_NO_FATAL_FAILURE(run(sequence.steps));
    // run() has read every record of the sequence back and waited for
    // quillane to be idle, so the kernel's key state of the device is final.
    harness::KeyState down = harness::keys_held(relay_.output.fd);
    EXPECT_EQ(down, harness::KeyState{})
        << "still held on the virtual device: " << harness::key_names(down);
  }
}

// Taken with a button down, the mouse would keep that button's release from
// the desktop, which saw the press.  So quillane leaves the mouse to the
// desktop until the button is let go, relaying none of it, and only then
// takes it.  The other reader of the mouse's node stands for the desktop.
TEST_F(QuillaneVm, AButtonHeldAtStartReachesTheDesktopUntilItIsReleased) {
  harness::OpenedDevice desktop = harness::open_device(mouse_.node);
  ASSERT_GE(desktop.fd, 0);
  ASSERT_TRUE(harness::inject(mouse_, {{EV_KEY, BTN_LEFT, 1}, kSyn}));
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(harness::standard_error(relay_.program),
            "quillane: a button of the mouse is held: the mouse is taken once it is released\n");

  ASSERT_NO_FATAL_FAILURE(run({
      {"motion while held", mouse, {{EV_REL, REL_X, 3}, kSyn}, {}},
      {"the toggle meanwhile",
       keyboard,
       {{EV_KEY, KEY_MUHENKAN, 1}, kSyn, {EV_KEY, KEY_MUHENKAN, 0}, kSyn},
       {{EV_KEY, BTN_SIDE, 1}, kSyn, {EV_KEY, BTN_SIDE, 0}, kSyn}},
      {"release", mouse, {{EV_KEY, BTN_LEFT, 0}, kSyn}, {}},
  }));
  EXPECT_EQ(
      harness::queued(desktop),
      (std::vector<Record>{
          {EV_KEY, BTN_LEFT, 1}, kSyn, {EV_REL, REL_X, 3}, kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn}));

  ASSERT_NO_FATAL_FAILURE(run({
      {"motion once taken", mouse, {{EV_REL, REL_X, 4}, kSyn}, {{EV_REL, REL_X, 4}, kSyn}},
      {"a click once taken",
       mouse,
       {{EV_KEY, BTN_LEFT, 1}, kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn},
       {{EV_KEY, BTN_LEFT, 1}, kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn}},
  }));
  EXPECT_EQ(harness::queued(desktop), std::vector<Record>{}) << "the mouse was not taken";
}

// ---- devices that would go dead are never taken ------------------------------
//
// quillane says on one line why it leaves the device alone and ends with
// status 1 (its unit then shows as failed, and is not started again), having
// taken nothing.  Each case's other reader of the first device stands for
// the desktop: it still gets the device's records after quillane is gone.

// quillane run on these words to its end, with a reader of `first` opened
// before it: its status and what it wrote, then that `first` was never
// kept from the reader.
struct Refused {
  int status;
  std::string out;
  std::string err;
};

Refused run_refused(const std::vector<std::string>& words, const harness::SourceDevice& first,
                    const std::vector<harness::Record>& probe) {
  harness::OpenedDevice reader = harness::open_device(first.node);
  EXPECT_GE(reader.fd, 0);
  std::vector<std::string> argv = {QUILLANE_PATH};
  argv.insert(argv.end(), words.begin(), words.end());
  harness::Program program = harness::spawn(argv);
  Refused refused{harness::exit_status(program), harness::standard_output(program),
                  harness::standard_error(program)};
  EXPECT_FALSE(harness::device_exists(kQuillaneDevice)) << "the virtual device is left";
  harness::queued(reader);
  EXPECT_TRUE(harness::inject(first, probe));
  EXPECT_EQ(harness::queued(reader), probe) << "the first device is still taken";
  return refused;
}

const std::string kSwapped =
    "; it is not taken.  The mouse comes first, the keyboard second: are the two swapped?\n";

// The keyboard named first: taken, its keys would reach a device that has
// none of them, and it would go dead.
TEST_F(QuillaneVm, AKeyboardNamedFirstIsNotTaken) {
  Refused run = run_refused({keyboard_.node, mouse_.node}, keyboard_,
                            {{EV_KEY, KEY_A, 1}, kSyn, {EV_KEY, KEY_A, 0}, kSyn});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "quillane: the first device, \"quillane vm keyboard\", is no mouse: it looks "
            "like a keyboard" +
                kSwapped);
}

TEST_F(QuillaneVm, AGamepadNamedAsTheMouseIsNotTaken) {
  harness::SourceDevice pad = harness::create_device(harness::eight_button_pad("quillane vm pad"));
  ASSERT_FALSE(pad.node.empty());
  Refused run = run_refused({pad.node, keyboard_.node}, pad, {{EV_KEY, BTN_TRIGGER, 1}, kSyn});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "quillane: the first device, \"quillane vm pad\", is no mouse: it looks like "
            "a gamepad or a joystick" +
                kSwapped);
}

// Another program holds the mouse's grab: the mouse reaches it alone, and
// quillane would relay nothing.
TEST_F(QuillaneVm, AMouseAnotherProgramHoldsIsNotTaken) {
  harness::OpenedDevice holder = harness::open_device(mouse_.node);
  ASSERT_GE(holder.fd, 0);
  ASSERT_EQ(ioctl(holder.fd, EVIOCGRAB, 1), 0) << std::strerror(errno);
  harness::Program program = harness::spawn({QUILLANE_PATH, mouse_.node, keyboard_.node});
  EXPECT_EQ(harness::exit_status(program), 1) << harness::where_it_waits(program.pid);
  EXPECT_EQ(harness::standard_error(program),
            "quillane: another program holds the mouse, \"quillane vm mouse\" (its grab is "
            "taken): it is not taken; stop that program (another quillane, an input remapper, "
            "evtest --grab), then start quillane again\n");
  EXPECT_FALSE(harness::device_exists(kQuillaneDevice));
  // The holder has it still, and alone.
  harness::queued(holder);
  const std::vector<Record> motion = {{EV_REL, REL_X, 2}, kSyn};
  ASSERT_TRUE(harness::inject(mouse_, motion));
  EXPECT_EQ(harness::queued(holder), motion);
}

// Without a virtual device nothing of the mouse would reach anyone.
TEST_F(QuillaneVm, WithoutAVirtualDeviceTheMouseIsNotTaken) {
  Refused run = run_refused({"-u", "/nonexistent/uinput", mouse_.node, keyboard_.node}, mouse_,
                            {{EV_REL, REL_X, 3}, kSyn});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out,
            "uinput initialization failed. Make sure uinput module is loaded or available in the "
            "kernel.  Continue anyway.\n");
  EXPECT_EQ(run.err,
            "open: /nonexistent/uinput: No such file or directory\n"
            "quillane: there is no virtual device, so the mouse's input would reach no one: it is "
            "not taken\n");
}

// ---- records queued at the take ------------------------------------------------
//
// The held_query shim holds one request of the mouse's node while the case
// makes the kernel queue a record, at the moment the race needs it.

// The shim's files, in a scratch directory that goes with the case, and the
// environment that preloads it to hold `which` ("look" or "grab").
struct HeldQuery {
  std::string directory = harness::scratch_directory();
  std::string arm = directory + "/arm";
  std::string go = directory + "/go";
  std::string log = directory + "/log";
  std::vector<std::string> environment(const std::string& which) const {
    return {"LD_PRELOAD=" VM_HELD_QUERY_PATH, "VELMORA_HELD_QUERY=" + which,
            "VELMORA_HELD_QUERY_ARM=" + arm, "VELMORA_HELD_QUERY_GO=" + go,
            "VELMORA_HELD_QUERY_LOG=" + log,
            // The sanitizer builds want their runtime first among the libraries.
            "ASAN_OPTIONS=verify_asan_link_order=0"};
  }
  bool holds(const std::string& which) const {
    return harness::wait_until([&] { return harness::read_file(log) == "held " + which + "\n"; });
  }
  ~HeldQuery() {
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }
};

// evdev answers the look at what the mouse holds (EVIOCGKEY) by taking the
// key records queued for the client that asks out of its queue.  quillane
// looks at each report of a mouse it waits to take, so a release queued
// just then, still unread, would be lost to the loop: the framework's view
// would keep the button down and drop its next press.  The look is asked of
// another client: the loop reads every record, and the next click is one.
TEST_F(QuillaneVm, AReleaseQueuedWhileQuillaneLooksAtTheMouseStillReachesTheLoop) {
  const HeldQuery held;
  ASSERT_FALSE(held.directory.empty());
  ASSERT_TRUE(harness::inject(mouse_, {{EV_KEY, BTN_LEFT, 1}, kSyn}));
  ASSERT_NO_FATAL_FAILURE(start(held.environment("look")));
  ASSERT_TRUE(harness::write_file(held.arm, ""));

  const std::int64_t read_before = harness::bytes_read(relay_.program.pid);
  ASSERT_TRUE(harness::inject(mouse_, {{EV_REL, REL_X, 1}, kSyn}));
  ASSERT_TRUE(held.holds("look")) << harness::read_file(held.log);
  ASSERT_TRUE(harness::inject(mouse_, {{EV_KEY, BTN_LEFT, 0}, kSyn}));
  ASSERT_TRUE(harness::write_file(held.go, ""));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  EXPECT_EQ(harness::bytes_read(relay_.program.pid) - read_before,
            static_cast<std::int64_t>(4 * sizeof(input_event)))
      << "the loop did not read the motion's report and the release's";
  // The desktop had all of them.
  EXPECT_EQ(harness::queued(relay_.output), std::vector<Record>{});

  ASSERT_NO_FATAL_FAILURE(run({click(BTN_LEFT, 1, BTN_LEFT), click(BTN_LEFT, 0, BTN_LEFT)}));
}

// The time of the take is read before the grab: a record the mouse makes
// right after the grab reaches quillane alone, and is relayed.  Read after
// it, the time would make that record one the desktop had, and it would
// reach no one.
TEST_F(QuillaneVm, ARecordMadeRightAfterTheGrabIsRelayed) {
  const HeldQuery held;
  ASSERT_FALSE(held.directory.empty());
  ASSERT_TRUE(harness::write_file(held.arm, ""));
  relay_.program = harness::spawn({QUILLANE_PATH, mouse_.node, keyboard_.node},
                                  {.environment = held.environment("grab")});
  ASSERT_TRUE(held.holds("grab")) << harness::output_of(relay_.program);
  // The device is made before quillane takes its sources.
  std::optional<std::string> node = harness::wait_for_device(kQuillaneDevice);
  ASSERT_TRUE(node);
  relay_.output = harness::open_device(*node);
  ASSERT_GE(relay_.output.fd, 0);
  const std::vector<Record> motion = {{EV_REL, REL_X, 5}, kSyn};
  ASSERT_TRUE(harness::inject(mouse_, motion));
  ASSERT_TRUE(harness::write_file(held.go, ""));
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, motion.size())), motion);
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  EXPECT_EQ(harness::standard_error(relay_.program), "");
}

// A toggle pressed while quillane reads the mouse goes out before the
// mouse's click made after it, though that read took the click in: the
// click is Home.
TEST_F(QuillaneVm, AToggleMadeWhileTheMouseIsReadGoesBeforeTheClickMadeAfterIt) {
  const HeldQuery held;
  ASSERT_FALSE(held.directory.empty());
  ASSERT_NO_FATAL_FAILURE(start(held.environment("read")));
  ASSERT_TRUE(harness::write_file(held.arm, ""));
  ASSERT_TRUE(harness::inject(mouse_, {{EV_REL, REL_X, 1}, kSyn}));
  ASSERT_TRUE(held.holds("read")) << harness::read_file(held.log);
  ASSERT_TRUE(harness::inject(keyboard_, {{EV_KEY, KEY_MUHENKAN, 1}, kSyn}));
  ASSERT_TRUE(harness::inject(mouse_, {{EV_KEY, BTN_LEFT, 1}, kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn}));
  ASSERT_TRUE(harness::write_file(held.go, ""));
  const std::vector<Record> in_order = {{EV_REL, REL_X, 1},    kSyn, {EV_KEY, BTN_SIDE, 1}, kSyn,
                                        {EV_KEY, KEY_HOME, 1}, kSyn, {EV_KEY, KEY_HOME, 0}, kSyn};
  EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, in_order.size())), in_order);
  ASSERT_NO_FATAL_FAILURE(run(
      {{"toggle up", keyboard, {{EV_KEY, KEY_MUHENKAN, 0}, kSyn}, {{EV_KEY, BTN_SIDE, 0}, kSyn}}}));
}

TEST_F(QuillaneVm, KeyboardKeysReachTheKeyboardsReadersAndNotTheVirtualDevice) {
  harness::OpenedDevice keyboard_reader = harness::open_device(keyboard_.node);
  ASSERT_GE(keyboard_reader.fd, 0);
  ASSERT_NO_FATAL_FAILURE(start());

  // KEY_HOME is among the virtual device's codes, so the kernel would pass it
  // on if quillane relayed it: the desktop would see every Home twice.
  const std::vector<Record> typing = {{EV_KEY, KEY_A, 1},    kSyn, {EV_KEY, KEY_A, 0},    kSyn,
                                      {EV_KEY, KEY_HOME, 1}, kSyn, {EV_KEY, KEY_HOME, 0}, kSyn};
  // The toggle after the keys is what comes out first: the keys, from the
  // same source and read before it, were dropped.
  ASSERT_NO_FATAL_FAILURE(run({
      {"letter and Home", keyboard, typing, {}},
      {"toggle down", keyboard, {{EV_KEY, KEY_MUHENKAN, 1}, kSyn}, {{EV_KEY, BTN_SIDE, 1}, kSyn}},
      {"toggle up", keyboard, {{EV_KEY, KEY_MUHENKAN, 0}, kSyn}, {{EV_KEY, BTN_SIDE, 0}, kSyn}},
  }));
  std::vector<Record> seen_by_keyboard_readers = typing;
  seen_by_keyboard_readers.insert(
      seen_by_keyboard_readers.end(),
      {{EV_KEY, KEY_MUHENKAN, 1}, kSyn, {EV_KEY, KEY_MUHENKAN, 0}, kSyn});
  EXPECT_EQ(harness::queued(keyboard_reader), seen_by_keyboard_readers);
}

}  // namespace
