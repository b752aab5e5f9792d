// The mouse relay handler linked with the recording emit operations.  Each
// case is a transcript: the records that come in, with the source they come
// from, and every record that must go out, in order.  The sources are the
// read ends of pipes; the grab fails on them, which the handler shrugs off,
// and the real grab is proven against the kernel in the VM test bed.  For the
// cases of the take, the test's own ioctl stands in for the kernel's mouse:
// it reports the keys the case says the mouse holds, and grants or refuses
// the grab.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "case_names.h"
#include "handler.h"
#include "preload_shim.h"
#include "recording_emit.h"
#include "transcripts.h"

namespace {

// The kernel's side of one mouse node: what EVIOCGKEY reports, whether
// EVIOCGRAB is granted, who holds the grab, and the requests the handler
// made of it (shown when a case fails, never judged).
struct KernelMouse {
  int fd = -1;  // the descriptor it answers for; -1: none, all go to the kernel
  std::set<std::uint16_t> held;
  bool grab_refused = false;  // as when another client holds the grab
  std::vector<std::string> requests;
  bool grabbed = false;     // the handler holds the grab now
  int grabs_once_gone = 0;  // EVIOCGRAB asked of it once it was gone
  // How the next looks fail, in turn (0: answered); after them all are.
  std::deque<int> look_errors;
  // What the mouse holds from each granted grab on, in turn, as when a
  // button goes down between the handler's look and its grab.
  std::deque<std::set<std::uint16_t>> held_at_grab;
  // Unplugged once the first grab is granted: from then on evdev answers
  // every request with ENODEV.
  bool gone_at_grab = false;
  bool gone = false;
  // What the mouse declares, answered to EVIOCGBIT: a wheel mouse's.
  std::set<std::pair<std::uint16_t, std::uint16_t>> declared = {
      {EV_REL, REL_X},     {EV_REL, REL_Y},      {EV_REL, REL_WHEEL}, {EV_KEY, BTN_LEFT},
      {EV_KEY, BTN_RIGHT}, {EV_KEY, BTN_MIDDLE}, {EV_SYN, SYN_REPORT}};
  std::string device_name = "test mouse";
  // Looks asked on the descriptor the loop reads: evdev takes every key
  // record queued for that client out of its queue at each one.
  int looks_on_the_loops_descriptor = 0;
};
KernelMouse kernel_mouse;

// The uinput node as the driver sees set_event_bits: every declaration, in
// order.
struct KernelUinput {
  int fd = -1;
  std::vector<std::pair<unsigned long, int>> declared;
};
KernelUinput kernel_uinput;

// Whether the two descriptors are the same open file or two opens of it.
bool same_file(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Fills an answer of EVIOCGBIT or EVIOCGKEY: a bit for each code.
int answer_bits(void* argument, unsigned long request, const std::set<std::uint16_t>& codes) {
  auto* bits = static_cast<unsigned char*>(argument);
  std::size_t size = _IOC_SIZE(request);
  for (std::size_t i = 0; i < size; ++i) bits[i] = 0;
  for (std::uint16_t code : codes) {
    if (code / 8u < size)
      bits[code / 8u] = static_cast<unsigned char>(bits[code / 8u] | 1u << code % 8u);
  }
  return static_cast<int>(size);
}

int answer_mouse(int fd, unsigned long request, void* argument) {
  if (kernel_mouse.gone) {
    kernel_mouse.requests.emplace_back(request == EVIOCGRAB ? "EVIOCGRAB gone" : "EVIOCGKEY gone");
    if (request == EVIOCGRAB) ++kernel_mouse.grabs_once_gone;
    errno = ENODEV;
    return -1;
  }
  if ((request & ~static_cast<unsigned long>(_IOC_SIZEMASK << _IOC_SIZESHIFT)) == EVIOCGKEY(0)) {
    int error = 0;
    if (!kernel_mouse.look_errors.empty()) {
      error = kernel_mouse.look_errors.front();
      kernel_mouse.look_errors.pop_front();
    }
    if (error != 0) {
      kernel_mouse.requests.emplace_back(error == EINTR ? "EVIOCGKEY interrupted"
                                                        : "EVIOCGKEY failed");
      errno = error;
      return -1;
    }
    kernel_mouse.requests.emplace_back(fd == kernel_mouse.fd ? "EVIOCGKEY"
                                                             : "EVIOCGKEY, another client");
    if (fd == kernel_mouse.fd) ++kernel_mouse.looks_on_the_loops_descriptor;
    return answer_bits(argument, request, kernel_mouse.held);
  }
  if (_IOC_TYPE(request) == 'E' && _IOC_NR(request) >= _IOC_NR(EVIOCGBIT(0, 0)) &&
      _IOC_NR(request) < _IOC_NR(EVIOCGBIT(EV_MAX, 0))) {
    auto type = static_cast<std::uint16_t>(_IOC_NR(request) - _IOC_NR(EVIOCGBIT(0, 0)));
    kernel_mouse.requests.push_back("EVIOCGBIT " + std::to_string(type));
    std::set<std::uint16_t> codes;
    for (auto [t, code] : kernel_mouse.declared) {
      if (type == 0) codes.insert(t);
      if (type != 0 && t == type) codes.insert(code);
    }
    return answer_bits(argument, request, codes);
  }
  if (request == EVIOCGVERSION) {
    kernel_mouse.requests.emplace_back("EVIOCGVERSION");
    *static_cast<int*>(argument) = EV_VERSION;
    return 0;
  }
  if ((request & ~static_cast<unsigned long>(_IOC_SIZEMASK << _IOC_SIZESHIFT)) == EVIOCGNAME(0)) {
    kernel_mouse.requests.emplace_back("EVIOCGNAME");
    std::size_t size = _IOC_SIZE(request);
    std::size_t length = std::min(size - 1, kernel_mouse.device_name.size());
    std::memcpy(argument, kernel_mouse.device_name.data(), length);
    static_cast<char*>(argument)[length] = '\0';
    return static_cast<int>(length + 1);
  }
  if (request == EVIOCGRAB) {
    // The argument is the int itself, passed where the pointer would be.
    auto value = reinterpret_cast<std::uintptr_t>(argument);
    kernel_mouse.requests.push_back("EVIOCGRAB " + std::to_string(value));
    if (value == 1 && kernel_mouse.grab_refused) {
      errno = EBUSY;
      return -1;
    }
    kernel_mouse.grabbed = value == 1;
    // A device unplugged takes its grab with it.
    if (value == 1 && kernel_mouse.gone_at_grab) {
      kernel_mouse.gone = true;
      kernel_mouse.grabbed = false;
    }
    if (value == 1 && !kernel_mouse.held_at_grab.empty()) {
      kernel_mouse.held = kernel_mouse.held_at_grab.front();
      kernel_mouse.held_at_grab.pop_front();
    }
    return 0;
  }
  kernel_mouse.requests.push_back("other request");
  errno = ENOTTY;
  return -1;
}

// The answer to every ioctl of this program: the kernel's mouse answers for
// its descriptor and for every other open of the same node, the uinput
// driver for its own, the kernel itself for every other.
int answer_ioctl(int fd, unsigned long request, void* argument) {
  if (fd >= 0 && fd == kernel_uinput.fd) {
    // The argument is the number itself, passed where the pointer would be.
    kernel_uinput.declared.emplace_back(
        request, static_cast<int>(reinterpret_cast<std::intptr_t>(argument)));
    return 0;
  }
  if (kernel_mouse.fd >= 0 && (fd == kernel_mouse.fd || same_file(fd, kernel_mouse.fd)))
    return answer_mouse(fd, request, argument);
  return static_cast<int>(syscall(SYS_ioctl, fd, request, argument));
}

}  // namespace

// Stands in for the C library's ioctl in this program.
SHIM_DEFINE_IOCTL(answer_ioctl)

namespace {

enum Source { mouse, keyboard, third };

struct Case {
  const char* name;
  int sources;  // how many descriptors init_event_handler is given
  std::vector<In> in;
  std::vector<Emitted> out;
};

const char* source_name(int s) {
  switch (s) {
    case mouse:
      return "mouse";
    case keyboard:
      return "keyboard";
    case third:
      return "third";
  }
  return "?";
}

// What the toggle key produces on its way down and up.
const std::vector<Emitted> kSideDown = {key(BTN_SIDE, 1), syn()};
const std::vector<Emitted> kSideUp = {key(BTN_SIDE, 0), syn()};

const std::vector<Case> kCases = {
    // The toggle key itself.
    {"TogglePressHoldsSideWithItsOwnReport", 2, {{keyboard, EV_KEY, KEY_MUHENKAN, 1}}, kSideDown},
    {"ToggleReleaseLetsSideGo",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1}, {keyboard, EV_KEY, KEY_MUHENKAN, 0}},
     join({kSideDown, kSideUp})},
    {"ToggleAutorepeatEmitsNothingAndKeepsTheModeOn",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 2},
      {keyboard, EV_KEY, KEY_MUHENKAN, 2},
      {mouse, EV_KEY, BTN_LEFT, 1}},
     join({kSideDown, {key(KEY_HOME, 1)}})},
    {"ToggleAutorepeatWhileOffLeavesTheModeOff",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 2}, {mouse, EV_KEY, BTN_LEFT, 1}},
     {key(BTN_LEFT, 1)}},
    // The toggle's own row: a value other than 0, 1 and 2 changes nothing,
    // neither the mode nor the side button, whether the mode is off or on.
    {"ToggleValueThreeChangesNothingAndAClickStaysLeft",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 3},
      {mouse, EV_KEY, BTN_LEFT, 1},
      {mouse, EV_KEY, BTN_LEFT, 0}},
     {key(BTN_LEFT, 1), key(BTN_LEFT, 0)}},
    {"ToggleValuesOtherThanZeroOneAndTwoLeaveTheModeAsItIs",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, -1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 258},
      {mouse, EV_KEY, BTN_RIGHT, 1},
      {mouse, EV_KEY, BTN_RIGHT, 0},
      {keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 3},
      {keyboard, EV_KEY, KEY_MUHENKAN, -1},
      {mouse, EV_KEY, BTN_RIGHT, 1},
      {mouse, EV_KEY, BTN_RIGHT, 0},
      {keyboard, EV_KEY, KEY_MUHENKAN, 0}},
     join({{key(BTN_RIGHT, 1), key(BTN_RIGHT, 0)},
           kSideDown,
           {key(KEY_END, 1), key(KEY_END, 0)},
           kSideUp})},
    {"TogglePressedTwiceReportsSideTwice",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1}, {keyboard, EV_KEY, KEY_MUHENKAN, 1}},
     join({kSideDown, kSideDown})},
    {"ToggleReleasedWhileOffStillReportsSideUp", 2, {{keyboard, EV_KEY, KEY_MUHENKAN, 0}}, kSideUp},
    {"ToggleFromTheMouseSwitchesTooAndIsNotRelayedAsAKey",
     2,
     {{mouse, EV_KEY, KEY_MUHENKAN, 1}, {mouse, EV_KEY, BTN_LEFT, 1}},
     join({kSideDown, {key(KEY_HOME, 1)}})},

    // Buttons in and out of scroll mode.
    {"ButtonsOutsideScrollModeAreRelayed",
     2,
     {{mouse, EV_KEY, BTN_LEFT, 1},
      {mouse, EV_SYN, SYN_REPORT, 0},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {mouse, EV_KEY, BTN_RIGHT, 1},
      {mouse, EV_KEY, BTN_RIGHT, 0}},
     {key(BTN_LEFT, 1), syn(), key(BTN_LEFT, 0), key(BTN_RIGHT, 1), key(BTN_RIGHT, 0)}},
    {"LeftAndRightBecomeHomeAndEndInScrollMode",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_LEFT, 1},
      {mouse, EV_SYN, SYN_REPORT, 0},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {mouse, EV_KEY, BTN_RIGHT, 1},
      {mouse, EV_KEY, BTN_RIGHT, 0},
      {mouse, EV_SYN, SYN_REPORT, 0}},
     join({kSideDown,
           {key(KEY_HOME, 1), syn(), key(KEY_HOME, 0), key(KEY_END, 1), key(KEY_END, 0), syn()}})},
    {"ButtonValueIsKeptThroughTheMapping",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1}, {mouse, EV_KEY, BTN_RIGHT, 2}},
     join({kSideDown, {key(KEY_END, 2)}})},

    // A release and an autorepeat go out as the button's press did, whatever
    // the mode has done meanwhile, so nothing is left down on the device.
    {"LeftPressedBeforeTheModeIsReleasedAsLeftDuringIt",
     2,
     {{mouse, EV_KEY, BTN_LEFT, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {keyboard, EV_KEY, KEY_MUHENKAN, 0}},
     join({{key(BTN_LEFT, 1)}, kSideDown, {key(BTN_LEFT, 0)}, kSideUp})},
    {"RightPressedBeforeTheModeIsReleasedAsRightDuringIt",
     2,
     {{mouse, EV_KEY, BTN_RIGHT, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_RIGHT, 0},
      {keyboard, EV_KEY, KEY_MUHENKAN, 0}},
     join({{key(BTN_RIGHT, 1)}, kSideDown, {key(BTN_RIGHT, 0)}, kSideUp})},
    {"LeftPressedInTheModeIsReleasedAsHomeAfterIt",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_LEFT, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 0},
      {mouse, EV_KEY, BTN_LEFT, 0}},
     join({kSideDown, {key(KEY_HOME, 1)}, kSideUp, {key(KEY_HOME, 0)}})},
    {"RightPressedInTheModeIsReleasedAsEndAfterIt",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_RIGHT, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 0},
      {mouse, EV_KEY, BTN_RIGHT, 0}},
     join({kSideDown, {key(KEY_END, 1)}, kSideUp, {key(KEY_END, 0)}})},
    {"AutorepeatGoesOutAsThePressDid",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_LEFT, 1},
      {mouse, EV_KEY, BTN_RIGHT, 2},
      {keyboard, EV_KEY, KEY_MUHENKAN, 0},
      {mouse, EV_KEY, BTN_LEFT, 2},
      {mouse, EV_KEY, BTN_RIGHT, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_RIGHT, 2},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {mouse, EV_KEY, BTN_RIGHT, 0}},
     join({kSideDown,
           {key(KEY_HOME, 1), key(KEY_END, 2)},
           kSideUp,
           {key(KEY_HOME, 2), key(BTN_RIGHT, 1)},
           kSideDown,
           {key(BTN_RIGHT, 2), key(KEY_HOME, 0), key(BTN_RIGHT, 0)}})},
    {"AReleaseWithNoPressSeenIsMappedByTheMode",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {mouse, EV_KEY, BTN_RIGHT, 1},
      {mouse, EV_KEY, BTN_RIGHT, 0},
      {mouse, EV_KEY, BTN_RIGHT, 0},
      {keyboard, EV_KEY, KEY_MUHENKAN, 0},
      {mouse, EV_KEY, BTN_LEFT, 0}},
     join({kSideDown,
           {key(KEY_HOME, 0), key(KEY_END, 1), key(KEY_END, 0), key(KEY_END, 0)},
           kSideUp,
           {key(BTN_LEFT, 0)}})},
    {"EachPressLooksTheModeUpAfresh",
     2,
     {{mouse, EV_KEY, BTN_LEFT, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {mouse, EV_KEY, BTN_LEFT, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 0},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {mouse, EV_KEY, BTN_LEFT, 1}},
     join({{key(BTN_LEFT, 1)},
           kSideDown,
           {key(BTN_LEFT, 0), key(KEY_HOME, 1)},
           kSideUp,
           {key(KEY_HOME, 0), key(BTN_LEFT, 1)}})},
    // Any value but 0 and 2 is a press to the kernel, and is remembered as one.
    {"AnyOtherValueIsAPress",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_LEFT, 3},
      {mouse, EV_KEY, BTN_RIGHT, -1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 0},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {mouse, EV_KEY, BTN_RIGHT, 0}},
     join({kSideDown,
           {key(KEY_HOME, 3), key(KEY_END, -1)},
           kSideUp,
           {key(KEY_HOME, 0), key(KEY_END, 0)}})},
    // The mouse and a keyboard both holding a button hold the one button of
    // the device: the second press keeps the code of the first.
    {"ASecondPressWhileDownKeepsTheCodeOfTheFirst",
     2,
     {{mouse, EV_KEY, BTN_LEFT, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {keyboard, EV_KEY, BTN_LEFT, 1},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {keyboard, EV_KEY, BTN_LEFT, 0}},
     join({{key(BTN_LEFT, 1)}, kSideDown, {key(BTN_LEFT, 1), key(BTN_LEFT, 0), key(KEY_HOME, 0)}})},
    {"OtherMouseButtonsAreRelayedInEitherMode",
     2,
     {{mouse, EV_KEY, BTN_MIDDLE, 1},
      {mouse, EV_KEY, BTN_EXTRA, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_MIDDLE, 0},
      {mouse, EV_KEY, BTN_EXTRA, 0},
      {mouse, EV_KEY, BTN_SIDE, 0}},
     join({{key(BTN_MIDDLE, 1), key(BTN_EXTRA, 1)},
           kSideDown,
           {key(BTN_MIDDLE, 0), key(BTN_EXTRA, 0), key(BTN_SIDE, 0)}})},

    // Motion and wheels pass unchanged, from any source, in either mode.
    {"MotionAndWheelsAreRelayedUnchangedInScrollMode",
     2,
     {{keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_REL, REL_X, -7},
      {mouse, EV_REL, REL_Y, 2147483647},
      {mouse, EV_REL, REL_WHEEL, 1},
      {mouse, EV_REL, REL_HWHEEL, -1},
      {mouse, EV_SYN, SYN_REPORT, 0}},
     join({kSideDown,
           {rel(REL_X, -7), rel(REL_Y, 2147483647), rel(REL_WHEEL, 1), rel(REL_HWHEEL, -1),
            syn()}})},
    {"RelativeCodesTheDeviceDoesNotDeclareAreRelayedToo",
     2,
     {{mouse, EV_REL, REL_DIAL, 3}, {keyboard, EV_REL, REL_X, 4}},
     {rel(REL_DIAL, 3), rel(REL_X, 4)}},

    // Which keys come from which source.
    {"KeysFromTheKeyboardAreDropped",
     2,
     {{keyboard, EV_KEY, KEY_A, 1},
      {keyboard, EV_SYN, SYN_REPORT, 0},
      {keyboard, EV_KEY, KEY_A, 2},
      {keyboard, EV_KEY, KEY_A, 0},
      {keyboard, EV_KEY, BTN_MIDDLE, 1},
      {keyboard, EV_KEY, KEY_HOME, 1}},
     {syn()}},
    {"KeysFromTheMouseAreRelayed",
     2,
     {{mouse, EV_KEY, KEY_A, 1}, {mouse, EV_KEY, KEY_A, 2}, {mouse, EV_KEY, KEY_A, 0}},
     {key(KEY_A, 1), key(KEY_A, 2), key(KEY_A, 0)}},
    {"LeftFromTheKeyboardIsMappedByTheMode",
     2,
     {{keyboard, EV_KEY, BTN_LEFT, 1},
      {keyboard, EV_KEY, KEY_MUHENKAN, 1},
      {keyboard, EV_KEY, BTN_LEFT, 0},
      {keyboard, EV_KEY, BTN_RIGHT, 1}},
     join({{key(BTN_LEFT, 1)}, kSideDown, {key(BTN_LEFT, 0), key(KEY_END, 1)}})},
    {"SynchronisationFromTheKeyboardIsRelayedWithItsCode",
     2,
     {{keyboard, EV_SYN, SYN_REPORT, 0}, {keyboard, EV_SYN, SYN_DROPPED, 0}},
     {syn(), sent(EV_SYN, SYN_DROPPED, 0)}},

    // Other event types are dropped from every source.
    {"MiscAbsoluteLedAndRepeatRecordsAreDropped",
     2,
     {{mouse, EV_MSC, MSC_SCAN, 0x90001},
      {keyboard, EV_MSC, MSC_SCAN, 0x7007b},
      {mouse, EV_ABS, ABS_X, 100},
      {keyboard, EV_LED, LED_NUML, 1},
      {keyboard, EV_REP, REP_DELAY, 250},
      {mouse, 0x1f, 0, 1}},
     {}},
    {"ScanCodeBetweenButtonRecordsLeavesOnlyTheButtons",
     2,
     {{mouse, EV_MSC, MSC_SCAN, 0x90001},
      {mouse, EV_KEY, BTN_LEFT, 1},
      {mouse, EV_SYN, SYN_REPORT, 0}},
     {key(BTN_LEFT, 1), syn()}},

    // A third source is treated like the keyboard.
    {"ThirdSourceIsTreatedLikeTheKeyboard",
     3,
     {{third, EV_KEY, KEY_A, 1},
      {third, EV_REL, REL_X, 5},
      {third, EV_SYN, SYN_REPORT, 0},
      {third, EV_KEY, KEY_MUHENKAN, 1},
      {third, EV_KEY, BTN_LEFT, 1},
      {third, EV_KEY, BTN_EXTRA, 1},
      {third, EV_KEY, KEY_MUHENKAN, 0},
      {third, EV_KEY, BTN_RIGHT, 1},
      {third, EV_MSC, MSC_SCAN, 4}},
     join({{rel(REL_X, 5), syn()}, kSideDown, {key(KEY_HOME, 1)}, kSideUp, {key(BTN_RIGHT, 1)}})},

    // A lone mouse: only the mouse's own toggle key can start the mode.
    {"OneSourceIsTheMouseAndItsToggleStartsTheMode",
     1,
     {{mouse, EV_KEY, KEY_A, 1},
      {mouse, EV_KEY, BTN_LEFT, 1},
      {mouse, EV_KEY, KEY_MUHENKAN, 1},
      {mouse, EV_KEY, BTN_LEFT, 0},
      {mouse, EV_KEY, BTN_LEFT, 1}},
     join({{key(KEY_A, 1), key(BTN_LEFT, 1)}, kSideDown, {key(BTN_LEFT, 0), key(KEY_HOME, 1)}})},
};

// gtest names a failing parameter by this rather than by its bytes.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

std::string describe(const std::vector<Emitted>& records) {
  if (records.empty()) return "    (nothing)\n";
  std::ostringstream text;
  for (const Emitted& e : records) text << "    " << e << "\n";
  return text.str();
}

// Three pipes whose read ends stand for the sources.  They are made so that
// the mouse, listed first, has the highest descriptor number: the handler
// must tell the mouse by its place in the list, not by its number.
class QuillaneHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 2; i >= 0; --i)
      ASSERT_EQ(pipe2(pipes_[static_cast<std::size_t>(i)].data(), O_CLOEXEC), 0);
    for (std::size_t i = 0; i < 3; ++i) fds_[i] = pipes_[i][0];
    ASSERT_GT(fds_[mouse], fds_[keyboard]);
    clear_emitted();
  }
  // The kernel's devices stand in for nothing once the case is over.
  void TearDown() override {
    kernel_mouse = {};
    if (kernel_uinput.fd >= 0) close(kernel_uinput.fd);
    kernel_uinput = {};
    set_virtual_device_exists(true);
    for (auto& p : pipes_) {
      close(p[0]);
      close(p[1]);
    }
  }

  HandlerState* start(int sources) { return init_event_handler(sources, fds_.data()); }

  // The kernel's mouse, fresh, answering for the source at `place`.
  KernelMouse& mouse_at(Source place) {
    kernel_mouse = {};
    kernel_mouse.fd = fds_[static_cast<std::size_t>(place)];
    return kernel_mouse;
  }

  void feed(HandlerState* state, const In& in) {
    input_event ev{};
    ev.type = in.type;
    ev.code = in.code;
    ev.value = in.value;
    handle_event(fds_[static_cast<std::size_t>(in.from)], state, ev);
  }

  std::array<std::array<int, 2>, 3> pipes_{};
  std::array<int, 3> fds_{};
};

class Transcript : public QuillaneHandler, public ::testing::WithParamInterface<Case> {};

TEST_P(Transcript, EmitsExactlyTheExpectedRecords) {
  const Case& c = GetParam();
  HandlerState* state = start(c.sources);
  std::ostringstream in_text;
  for (const In& in : c.in) {
    feed(state, in);
    in_text << "    " << source_name(in.from) << " " << in.type << " 0x" << std::hex << in.code
            << std::dec << " " << in.value << "\n";
  }
  finalize_event_hander(state);

  std::vector<Emitted> got = emitted();
  EXPECT_TRUE(got == c.out) << "in:\n"
                            << in_text.str() << "expected out:\n"
                            << describe(c.out) << "got:\n"
                            << describe(got);
}

INSTANTIATE_TEST_SUITE_P(QuillaneHandler, Transcript, ::testing::ValuesIn(kCases),
                         harness::CaseName());

// The state record outlives a run: a run that ended with the toggle held
// must not leave the next one in scroll mode, and ending it emits nothing.
TEST_F(QuillaneHandler, InitStartsWithScrollModeOffAfterARunEndedInIt) {
  HandlerState* state = start(2);
  feed(state, {keyboard, EV_KEY, KEY_MUHENKAN, 1});
  finalize_event_hander(state);
  EXPECT_TRUE(emitted() == kSideDown) << describe(emitted());

  clear_emitted();
  state = start(2);
  feed(state, {mouse, EV_KEY, BTN_LEFT, 1});
  finalize_event_hander(state);
  EXPECT_TRUE(emitted() == std::vector<Emitted>{key(BTN_LEFT, 1)}) << describe(emitted());
}

// Nor may a button left down as Home in one run be released as Home in the
// next: the new run has seen no press.
TEST_F(QuillaneHandler, InitForgetsTheButtonsHeldInAnEarlierRun) {
  HandlerState* state = start(2);
  feed(state, {keyboard, EV_KEY, KEY_MUHENKAN, 1});
  feed(state, {mouse, EV_KEY, BTN_RIGHT, 1});
  finalize_event_hander(state);
  EXPECT_TRUE(emitted() == join({kSideDown, {key(KEY_END, 1)}})) << describe(emitted());

  clear_emitted();
  state = start(2);
  feed(state, {mouse, EV_KEY, BTN_RIGHT, 0});
  finalize_event_hander(state);
  EXPECT_TRUE(emitted() == std::vector<Emitted>{key(BTN_RIGHT, 0)}) << describe(emitted());
}

// The mouse is whatever is listed first, also when a later init names
// another first source: the earlier mouse becomes an ordinary source.
TEST_F(QuillaneHandler, TheMouseIsTheFirstSourceOfTheLatestInit) {
  std::array<int, 2> swapped{fds_[keyboard], fds_[mouse]};
  HandlerState* state = init_event_handler(2, swapped.data());
  feed(state, {keyboard, EV_KEY, KEY_A, 1});
  feed(state, {mouse, EV_KEY, KEY_B, 1});
  finalize_event_hander(state);
  EXPECT_TRUE(emitted() == std::vector<Emitted>{key(KEY_A, 1)}) << describe(emitted());
}

// ---- the virtual device's capabilities -------------------------------------
//
// The thirteen of every quillane device, then what of its own the mouse has
// that the kernel would otherwise drop: its high-resolution wheels, and
// its buttons beyond the five.  Only when it has them: a device that
// declares a high-resolution wheel it never sends makes libinput warn and
// scroll otherwise.  The two high-resolution wheels come together.

using Declaration = std::pair<unsigned long, int>;

const std::vector<Declaration> kThirteen = {
    {UI_SET_EVBIT, EV_REL},     {UI_SET_RELBIT, REL_WHEEL},  {UI_SET_RELBIT, REL_HWHEEL},
    {UI_SET_RELBIT, REL_X},     {UI_SET_RELBIT, REL_Y},      {UI_SET_EVBIT, EV_KEY},
    {UI_SET_KEYBIT, KEY_HOME},  {UI_SET_KEYBIT, KEY_END},    {UI_SET_KEYBIT, BTN_LEFT},
    {UI_SET_KEYBIT, BTN_RIGHT}, {UI_SET_KEYBIT, BTN_MIDDLE}, {UI_SET_KEYBIT, BTN_SIDE},
    {UI_SET_KEYBIT, BTN_EXTRA},
};

using Codes = std::set<std::pair<std::uint16_t, std::uint16_t>>;

Codes with(Codes codes, const Codes& more) {
  codes.insert(more.begin(), more.end());
  return codes;
}

const Codes kFiveButtonWheelMouse = {
    {EV_REL, REL_X},     {EV_REL, REL_Y},     {EV_REL, REL_WHEEL},  {EV_REL, REL_HWHEEL},
    {EV_KEY, BTN_LEFT},  {EV_KEY, BTN_RIGHT}, {EV_KEY, BTN_MIDDLE}, {EV_KEY, BTN_SIDE},
    {EV_KEY, BTN_EXTRA}, {EV_MSC, MSC_SCAN},
};

struct CapabilityCase {
  const char* name;
  Source device;                    // the source that is the kernel's device; the other is a pipe
  Codes declares;                   // what that device declares
  std::vector<Declaration> beyond;  // what quillane declares after the thirteen, in order
};

const std::vector<CapabilityCase> kCapabilityCases = {
    {"AWheelMouseGetsTheThirteen", mouse, kFiveButtonWheelMouse, {}},
    {"AHighResolutionMouseGetsItsHighResolutionWheels",
     mouse,
     with(kFiveButtonWheelMouse, {{EV_REL, REL_WHEEL_HI_RES}, {EV_REL, REL_HWHEEL_HI_RES}}),
     {{UI_SET_RELBIT, REL_WHEEL_HI_RES}, {UI_SET_RELBIT, REL_HWHEEL_HI_RES}}},
    // The device has both whole-click wheels, so it has both
    // high-resolution ones, or libinput counts a notch of the one twice.
    {"AMouseWithOneHighResolutionWheelGetsBoth",
     mouse,
     {{EV_REL, REL_X},
      {EV_REL, REL_Y},
      {EV_REL, REL_WHEEL},
      {EV_REL, REL_WHEEL_HI_RES},
      {EV_KEY, BTN_LEFT}},
     {{UI_SET_RELBIT, REL_WHEEL_HI_RES}, {UI_SET_RELBIT, REL_HWHEEL_HI_RES}}},
    {"AMouseWithTheOtherHighResolutionWheelGetsBoth",
     mouse,
     with(kFiveButtonWheelMouse, {{EV_REL, REL_HWHEEL_HI_RES}}),
     {{UI_SET_RELBIT, REL_WHEEL_HI_RES}, {UI_SET_RELBIT, REL_HWHEEL_HI_RES}}},
    {"TheMousesButtonsBeyondTheFive",
     mouse,
     with(kFiveButtonWheelMouse, {{EV_KEY, BTN_FORWARD},
                                  {EV_KEY, BTN_BACK},
                                  {EV_KEY, BTN_TASK},
                                  {EV_KEY, 0x118},
                                  {EV_KEY, 0x11f}}),
     {{UI_SET_KEYBIT, BTN_FORWARD},
      {UI_SET_KEYBIT, BTN_BACK},
      {UI_SET_KEYBIT, BTN_TASK},
      {UI_SET_KEYBIT, 0x118},
      {UI_SET_KEYBIT, 0x11f}}},
    // The last mouse button is 0x11f; from BTN_JOYSTICK on, and every key
    // or other axis, the mouse's codes stay as they were.
    {"NothingOutsideTheMouseButtonsAndTheWheels",
     mouse,
     with(kFiveButtonWheelMouse,
          {{EV_KEY, BTN_JOYSTICK}, {EV_KEY, BTN_SOUTH}, {EV_KEY, KEY_A}, {EV_REL, REL_DIAL}}),
     {}},
    {"TheKeyboardsCodesCountForNothing",
     keyboard,
     with(kFiveButtonWheelMouse, {{EV_REL, REL_WHEEL_HI_RES}, {EV_KEY, BTN_FORWARD}}),
     {}},
};

void PrintTo(const CapabilityCase& c, std::ostream* out) {
  *out << c.name;
}

std::string declarations(const std::vector<Declaration>& list) {
  std::ostringstream text;
  for (auto [request, code] : list) {
    text << "    "
         << (request == UI_SET_EVBIT    ? "EVBIT"
             : request == UI_SET_RELBIT ? "RELBIT"
                                        : "KEYBIT")
         << " 0x" << std::hex << code << std::dec << "\n";
  }
  return text.str();
}

class Capabilities : public QuillaneHandler,
                     public ::testing::WithParamInterface<CapabilityCase> {};

TEST_P(Capabilities, AreTheThirteenAndWhatTheMouseHasOfItsOwn) {
  const CapabilityCase& c = GetParam();
  mouse_at(c.device).declared = c.declares;
  kernel_uinput.fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(kernel_uinput.fd, 0);
  set_event_bits(kernel_uinput.fd, 2, fds_.data());

  std::vector<Declaration> want = kThirteen;
  want.insert(want.end(), c.beyond.begin(), c.beyond.end());
  EXPECT_EQ(kernel_uinput.declared, want) << "expected:\n"
                                          << declarations(want) << "got:\n"
                                          << declarations(kernel_uinput.declared);
}

INSTANTIATE_TEST_SUITE_P(QuillaneHandler, Capabilities, ::testing::ValuesIn(kCapabilityCases),
                         harness::CaseName());

// ---- the take -------------------------------------------------------------
//
// The mouse is kept taken only while none of its buttons is held: taken with
// one held, it would keep that button's release from the desktop, which saw
// the press.  It is looked at, grabbed, and looked at again; one found
// holding anything after the grab is given back.  Until it is taken, and for
// records queued before the take, the desktop reads the mouse directly, so
// nothing of the mouse is relayed twice.

// When a record was stamped: while it is handed over (so after any take
// made before it), or before the run began, queued while the mouse was not
// taken yet.
enum class Stamp { now, queued };

struct TakeStep {
  enum Act { record, holds, lets_go } act;  // a record; what the mouse holds; the other program
  Source from;
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
  Stamp stamp;
};

TakeStep record(Source from, std::uint16_t type, std::uint16_t code, std::int32_t value,
                Stamp stamp = Stamp::now) {
  return {TakeStep::record, from, type, code, value, stamp};
}
TakeStep report(Source from, Stamp stamp = Stamp::now) {
  return record(from, EV_SYN, SYN_REPORT, 0, stamp);
}
// From here on the mouse holds this one code, whatever records are still
// queued; or nothing.
TakeStep mouse_holds(std::uint16_t code) {
  return {TakeStep::holds, mouse, EV_KEY, code, 1, Stamp::now};
}
TakeStep mouse_holds_nothing() {
  return {TakeStep::holds, mouse, EV_KEY, 0, 0, Stamp::now};
}
// The program that held the mouse's grab lets go of it.
TakeStep another_program_lets_go() {
  return {TakeStep::lets_go, mouse, 0, 0, 0, Stamp::now};
}

// A case is judged by what reaches the virtual device, by whether the
// handler holds the mouse's grab once the steps are done, and by the mouse
// being given back at the end.
struct TakeCase {
  const char* name;
  std::set<std::uint16_t> held_at_start;
  bool grab_refused;
  std::vector<TakeStep> steps;
  std::vector<Emitted> out;
  bool taken_at_end;  // the handler holds the grab after the steps
  bool says_it_waits;
  std::vector<int> look_errors = {};                       // see KernelMouse
  std::vector<std::set<std::uint16_t>> held_at_grab = {};  // see KernelMouse
  bool gone_at_grab = false;                               // see KernelMouse
  bool says_another_holds_it = false;                      // a take found the mouse held elsewhere
};

const std::string kWaitLine =
    "quillane: a button of the mouse is held: the mouse is taken once it is released\n";
const std::string kHeldElsewhereLine =
    "quillane: another program holds the mouse, \"test mouse\" (its grab is taken): it is taken "
    "once that program lets go\n";

const std::vector<TakeCase> kTakeCases = {
    {"NothingHeldAtStartTakesTheMouseAtOnce",
     {},
     false,
     {record(mouse, EV_REL, REL_X, 2), report(mouse)},
     {rel(REL_X, 2), syn()},
     true,
     false},
    {"HeldAtStartRelaysNothingOfTheMouseUntilTheReleaseThenTakesIt",
     {BTN_LEFT},
     false,
     {record(mouse, EV_REL, REL_X, 3), report(mouse), record(keyboard, EV_KEY, KEY_MUHENKAN, 1),
      record(keyboard, EV_KEY, KEY_MUHENKAN, 0), mouse_holds_nothing(),
      record(mouse, EV_KEY, BTN_LEFT, 0), report(mouse), record(mouse, EV_REL, REL_X, 4),
      report(mouse)},
     join({kSideDown, kSideUp, {rel(REL_X, 4), syn()}}),
     true,
     true},
    {"EveryHeldButtonKeepsTheMouseUntaken",
     {BTN_LEFT},
     false,
     {mouse_holds(BTN_EXTRA), record(mouse, EV_KEY, BTN_LEFT, 0),
      record(mouse, EV_KEY, BTN_EXTRA, 1), report(mouse), mouse_holds_nothing(),
      record(mouse, EV_KEY, BTN_EXTRA, 0), report(mouse), record(mouse, EV_KEY, BTN_RIGHT, 1),
      report(mouse)},
     {key(BTN_RIGHT, 1), syn()},
     true,
     true},
    // The look at a report finds the device as it is now, which may be ahead
    // of the records still queued: the release already happened, and the
    // desktop has read it.
    {"ARunEndedWhileAButtonIsHeldNeverTakesTheMouse",
     {BTN_RIGHT},
     false,
     {record(mouse, EV_REL, REL_X, 1), report(mouse)},
     {},
     false,
     true},
    {"AReleaseQueuedBeforeTheTakeIsNotRelayed",
     {BTN_LEFT},
     false,
     {mouse_holds_nothing(), record(mouse, EV_REL, REL_X, 1, Stamp::queued),
      report(mouse, Stamp::queued), record(mouse, EV_KEY, BTN_LEFT, 0, Stamp::queued),
      report(mouse, Stamp::queued), record(mouse, EV_KEY, BTN_LEFT, 1), report(mouse)},
     {key(BTN_LEFT, 1), syn()},
     true,
     true},
    {"MouseRecordsQueuedBeforeTheTakeAtStartAreNotRelayed",
     {},
     false,
     {record(mouse, EV_REL, REL_X, 5, Stamp::queued), report(mouse, Stamp::queued),
      record(keyboard, EV_KEY, BTN_LEFT, 1, Stamp::queued), report(keyboard, Stamp::queued),
      record(mouse, EV_REL, REL_X, 6), report(mouse)},
     {key(BTN_LEFT, 1), syn(), rel(REL_X, 6), syn()},
     true,
     false},
    // Another program took the mouse while it reached the desktop: it
    // reaches that program alone, and is taken once it lets go, at the
    // first report after which nothing is held.
    {"AMouseAnotherProgramTakesMeanwhileIsTakenOnceItLetsGo",
     {BTN_LEFT},
     true,
     {record(mouse, EV_REL, REL_X, 1, Stamp::queued), mouse_holds_nothing(),
      record(mouse, EV_KEY, BTN_LEFT, 0, Stamp::queued), report(mouse, Stamp::queued),
      another_program_lets_go(), record(mouse, EV_REL, REL_X, 2), report(mouse),
      record(mouse, EV_REL, REL_X, 3), report(mouse)},
     {rel(REL_X, 3), syn()},
     true,
     true,
     {},
     {},
     false,
     true},
    // A button that went down between the look and the grab reached the
    // desktop: the mouse is given back at once, and its release goes to the
    // desktop too.  The take is tried again at the first report after which
    // nothing is held.
    {"AButtonFoundDownAfterTheGrabGivesTheMouseBack",
     {},
     false,
     {record(mouse, EV_KEY, BTN_LEFT, 1), report(mouse), mouse_holds_nothing(),
      record(mouse, EV_KEY, BTN_LEFT, 0), report(mouse), record(mouse, EV_REL, REL_X, 4),
      report(mouse)},
     {rel(REL_X, 4), syn()},
     true,
     true,
     {},
     {{BTN_LEFT}}},
    // evdev takes its lock interruptibly: an interrupted look is no answer,
    // and is asked again.
    {"AnInterruptedLookIsAskedAgain",
     {BTN_RIGHT},
     false,
     {record(mouse, EV_REL, REL_X, 1), report(mouse), mouse_holds_nothing(),
      record(mouse, EV_KEY, BTN_RIGHT, 0), report(mouse), record(mouse, EV_REL, REL_X, 2),
      report(mouse)},
     {rel(REL_X, 2), syn()},
     true,
     true,
     {EINTR}},
    {"AnInterruptedLookAfterTheGrabIsAskedAgain",
     {},
     false,
     {record(mouse, EV_REL, REL_X, 1), report(mouse), mouse_holds_nothing(), report(mouse),
      record(mouse, EV_REL, REL_X, 2), report(mouse)},
     {rel(REL_X, 2), syn()},
     true,
     true,
     {0, EINTR},
     {{BTN_MIDDLE}}},
    // A mouse that cannot tell what it holds is not kept taken: a button
    // may be down.
    {"ALookThatFailsAfterTheGrabGivesTheMouseBack",
     {},
     false,
     {record(mouse, EV_REL, REL_X, 1), report(mouse), record(mouse, EV_REL, REL_X, 2),
      report(mouse)},
     {rel(REL_X, 2), syn()},
     true,
     true,
     {0, EIO}},
    {"ALookThatFailsWhileWaitingKeepsWaiting",
     {BTN_LEFT},
     false,
     {mouse_holds_nothing(), record(mouse, EV_KEY, BTN_LEFT, 0), report(mouse),
      record(mouse, EV_REL, REL_X, 1), report(mouse), record(mouse, EV_REL, REL_X, 2),
      report(mouse)},
     {rel(REL_X, 2), syn()},
     true,
     true,
     {0, ENODEV}},
    // Unplugged as the relay starts: the look after the grab cannot tell,
    // and the mouse cannot be given back; it is gone, and is asked nothing
    // more at the end.  The loop ends the run at its next read.
    {"AMouseGoneAtTheTakeIsGivenBackOnce", {}, false, {}, {}, false, false, {}, {}, true},
};

std::string lines(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& w : words) text += "    " + w + "\n";
  return text.empty() ? "    (nothing)\n" : text;
}

// ---- what is never taken ---------------------------------------------------
//
// A device that would go dead is never taken: quillane says why on one line
// and refuses to run (init gives no state), so the framework ends the run
// with status 1.  The first device must be a pointer; a mouse another
// program holds reaches that program alone; without a virtual device the
// mouse's input would reach no one.

const Codes kKeyboard = [] {
  Codes codes = {{EV_KEY, KEY_MUHENKAN}, {EV_MSC, MSC_SCAN}, {EV_LED, LED_NUML}};
  for (std::uint16_t code = KEY_ESC; code <= KEY_D; ++code) codes.insert({EV_KEY, code});
  return codes;
}();
const Codes kGamepad = {{EV_ABS, ABS_X},    {EV_ABS, ABS_Y},     {EV_KEY, BTN_SOUTH},
                        {EV_KEY, BTN_EAST}, {EV_KEY, BTN_START}, {EV_KEY, BTN_THUMBL}};
const Codes kJoystick = {
    {EV_ABS, ABS_X}, {EV_ABS, ABS_Y}, {EV_KEY, BTN_TRIGGER}, {EV_KEY, BTN_THUMB}};
const Codes kTouchpad = {{EV_ABS, ABS_X},
                         {EV_ABS, ABS_Y},
                         {EV_KEY, BTN_LEFT},
                         {EV_KEY, BTN_TOUCH},
                         {EV_KEY, BTN_TOOL_FINGER}};

struct RefusalCase {
  const char* name;
  Codes declares;      // what the first device declares
  bool grab_refused;   // another program holds it
  bool device_exists;  // the virtual device was made
  std::string says;    // after "quillane: "
};

const std::string kSwapped =
    "; it is not taken.  The mouse comes first, the keyboard second: are the two swapped?\n";

const std::vector<RefusalCase> kRefusals = {
    {"AKeyboardFirst", kKeyboard, false, true,
     "the first device, \"test mouse\", is no mouse: it looks like a keyboard" + kSwapped},
    {"AGamepadFirst", kGamepad, false, true,
     "the first device, \"test mouse\", is no mouse: it looks like a gamepad or a joystick" +
         kSwapped},
    {"AJoystickFirst", kJoystick, false, true,
     "the first device, \"test mouse\", is no mouse: it looks like a gamepad or a joystick" +
         kSwapped},
    // A pad's buttons make it no mouse, whatever relative axes it has.
    {"AGamepadWithRelativeAxesFirst", with(kGamepad, {{EV_REL, REL_X}, {EV_REL, REL_Y}}), false,
     true,
     "the first device, \"test mouse\", is no mouse: it looks like a gamepad or a joystick" +
         kSwapped},
    {"ATouchpadFirst", kTouchpad, false, true,
     "the first device, \"test mouse\", is no mouse: it looks like a touchpad, a touchscreen or "
     "a tablet, whose motion is absolute" +
         kSwapped},
    // A keyboard's media node: a horizontal wheel, and keys but no letters.
    {"AMediaKeysNodeFirst",
     {{EV_REL, REL_HWHEEL}, {EV_KEY, KEY_VOLUMEUP}, {EV_KEY, KEY_PLAYPAUSE}},
     false,
     true,
     "the first device, \"test mouse\", is no mouse: it has no relative motion (REL_X, REL_Y)" +
         kSwapped},
    {"AMouseAnotherProgramHolds", kFiveButtonWheelMouse, true, true,
     "another program holds the mouse, \"test mouse\" (its grab is taken): it is not taken; stop "
     "that program (another quillane, an input remapper, evtest --grab), then start quillane "
     "again\n"},
    {"NoVirtualDevice", kFiveButtonWheelMouse, false, false,
     "there is no virtual device, so the mouse's input would reach no one: it is not taken\n"},
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
  *out << c.name;
}

class Refusal : public QuillaneHandler, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, LeavesTheDeviceAloneAndSaysWhy) {
  const RefusalCase& c = GetParam();
  KernelMouse& kernel = mouse_at(mouse);
  kernel.declared = c.declares;
  kernel.grab_refused = c.grab_refused;
  set_virtual_device_exists(c.device_exists);
  testing::internal::CaptureStderr();
  HandlerState* state = start(2);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(state, nullptr);
  EXPECT_EQ(err, "quillane: " + c.says);
  EXPECT_FALSE(kernel_mouse.grabbed) << lines(kernel_mouse.requests);
  EXPECT_TRUE(emitted().empty()) << describe(emitted());
}

INSTANTIATE_TEST_SUITE_P(QuillaneHandler, Refusal, ::testing::ValuesIn(kRefusals),
                         harness::CaseName());

// What has relative motion is taken, keys and all: a combined receiver's
// mouse node, or a device that moves along one axis only.
TEST_F(QuillaneHandler, APointerIsTakenAsTheMouse) {
  const Codes pointers[] = {with(kKeyboard, kFiveButtonWheelMouse),
                            {{EV_REL, REL_X}, {EV_KEY, BTN_LEFT}}};
  for (const Codes& declares : pointers) {
    mouse_at(mouse).declared = declares;
    HandlerState* state = start(2);
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(kernel_mouse.grabbed);
    finalize_event_hander(state);
    EXPECT_FALSE(kernel_mouse.grabbed);
  }
}

void PrintTo(const TakeCase& c, std::ostream* out) {
  *out << c.name;
}

class Take : public QuillaneHandler, public ::testing::WithParamInterface<TakeCase> {};

TEST_P(Take, RelaysTheMouseOnlyOnceItIsTaken) {
  const TakeCase& c = GetParam();
  KernelMouse& kernel = mouse_at(mouse);
  kernel.held = c.held_at_start;
  kernel.grab_refused = c.grab_refused;
  kernel.look_errors = {c.look_errors.begin(), c.look_errors.end()};
  kernel.held_at_grab = {c.held_at_grab.begin(), c.held_at_grab.end()};
  kernel.gone_at_grab = c.gone_at_grab;
  timespec begun{};
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &begun), 0);
  // A microsecond earlier than anything the handler can read afterwards.
  std::int64_t queued_us = begun.tv_sec * 1000000 + begun.tv_nsec / 1000 - 1;

  testing::internal::CaptureStderr();
  HandlerState* state = start(2);
  ASSERT_NE(state, nullptr);
  for (const TakeStep& step : c.steps) {
    if (step.act == TakeStep::holds) {
      kernel_mouse.held.clear();
      if (step.value != 0) kernel_mouse.held.insert(step.code);
      continue;
    }
    if (step.act == TakeStep::lets_go) {
      kernel_mouse.grab_refused = false;
      continue;
    }
    input_event ev{};
    std::int64_t us = queued_us;
    if (step.stamp == Stamp::now) {
      timespec now{};
      ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
      us = now.tv_sec * 1000000 + now.tv_nsec / 1000;
    }
    ev.input_event_sec = us / 1000000;
    ev.input_event_usec = us % 1000000;
    ev.type = step.type;
    ev.code = step.code;
    ev.value = step.value;
    handle_event(fds_[static_cast<std::size_t>(step.from)], state, ev);
  }
  const bool taken = kernel_mouse.grabbed;
  finalize_event_hander(state);
  std::string err = testing::internal::GetCapturedStderr();

  const std::string asked = "the mouse was asked:\n" + lines(kernel_mouse.requests);
  std::vector<Emitted> got = emitted();
  EXPECT_TRUE(got == c.out) << "expected out:\n" << describe(c.out) << "got:\n" << describe(got);
  EXPECT_EQ(taken, c.taken_at_end) << asked;
  EXPECT_FALSE(kernel_mouse.grabbed) << "the mouse is not given back at the end; " << asked;
  // A mouse found gone is given back once, not again at the end.
  EXPECT_LE(kernel_mouse.grabs_once_gone, 1) << asked;
  EXPECT_EQ(kernel_mouse.looks_on_the_loops_descriptor, 0) << asked;
  EXPECT_EQ(err, std::string(c.says_it_waits ? kWaitLine : "") +
                     (c.says_another_holds_it ? kHeldElsewhereLine : ""));
}

INSTANTIATE_TEST_SUITE_P(QuillaneHandler, Take, ::testing::ValuesIn(kTakeCases),
                         harness::CaseName());

}  // namespace
