// The mouse relay handler.  The first source is the mouse: it is grabbed, so
// its events reach the desktop only through the virtual device, which
// declares what of the mouse's own the kernel would otherwise drop; the grab
// is kept only while none of its buttons is held, so that the desktop, which
// saw their presses, also sees their releases.  A first source that would go
// dead under the relay (no mouse, a mouse another program holds, no virtual
// device) is not taken, and the handler says why.  The other
// sources are watched for the toggle key KEY_MUHENKAN; while it is held the
// left and right buttons come out as Home and End and BTN_SIDE is held on the
// virtual device, which the desktop can bind to turning motion into scrolling.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>

#include "handler.h"

struct HandlerState {
  std::int32_t grabbed_fd;   // the mouse, kept taken exclusively while none of its buttons is held
  std::int32_t scroll_mode;  // 1 while the toggle key is held, else 0
  // 1 while the mouse is not taken because a button of it is, or may be,
  // held: its records reach the desktop directly, and are not relayed.
  std::int32_t awaiting_release;
  // When the mouse was taken, in microseconds of CLOCK_MONOTONIC, the clock
  // the framework stamps the sources' records with; kNotTaken while it is
  // not taken or the take failed.  A record of the mouse stamped earlier
  // was queued before the take and has reached the desktop already.
  std::int64_t taken_at_us;
  // 1 once the mouse is known gone (ENODEV on giving it back): there is
  // nothing left to give back at the end.
  std::int32_t mouse_gone;
  // Where the mouse is asked what it holds: a client of the mouse's node of
  // its own, whose queue nobody reads, so that the look leaves the records
  // the loop has still to read where they are (see what_the_mouse_holds);
  // grabbed_fd itself when no second client could be opened.
  std::int32_t look_fd;
  // 1 once a take found the mouse held by another program, which is said
  // once.
  std::int32_t held_by_another_said;
  // The code each button of mode_button_table went down as, while it is
  // down; 0 while it is up.
  std::array<std::int32_t, 2> pressed_as;
};

extern const char name[] = "quillane";
extern const char description[] =
    "Convert cursor movement to cursor movement or wheel.\n"
    "Usage: quillane [options] mouse_device_file keyboard_device_file";
extern const char version_information[] =
    "quillane version 0.1\n"
    "A mouse relay whose buttons become Home and End while a toggle key is held.\n"
    "Copyright (c) 2026 The velmora authors.\n";

namespace {

static_assert(UI_SET_EVBIT == 0x40045564 && UI_SET_KEYBIT == 0x40045565 &&
              UI_SET_RELBIT == 0x40045566);
static_assert(EVIOCGRAB == 0x40044590);
static_assert(KEY_MUHENKAN == 94 && KEY_HOME == 102 && KEY_END == 107);

HandlerState state;

constexpr std::int64_t kNotTaken = std::numeric_limits<std::int64_t>::min();

struct Capability {
  unsigned long request;
  int code;
};

// What the virtual device declares, in the order it is declared: the mouse's
// axes and buttons, and the two keys the buttons become in scroll mode.
constexpr std::array<Capability, 13> capability_table{{
    {UI_SET_EVBIT, EV_REL},
    {UI_SET_RELBIT, REL_WHEEL},
    {UI_SET_RELBIT, REL_HWHEEL},
    {UI_SET_RELBIT, REL_X},
    {UI_SET_RELBIT, REL_Y},
    {UI_SET_EVBIT, EV_KEY},
    {UI_SET_KEYBIT, KEY_HOME},
    {UI_SET_KEYBIT, KEY_END},
    {UI_SET_KEYBIT, BTN_LEFT},
    {UI_SET_KEYBIT, BTN_RIGHT},
    {UI_SET_KEYBIT, BTN_MIDDLE},
    {UI_SET_KEYBIT, BTN_SIDE},
    {UI_SET_KEYBIT, BTN_EXTRA},
}};
static_assert(capability_table.size() == 13);

// The mouse's own codes that the virtual device declares beside those when,
// and only when, the mouse declares them: its high-resolution wheels, and
// its buttons beyond the five, BTN_FORWARD to the last of the mouse's range
// (0x11f).  Undeclared, the kernel would drop what quillane relays of them.
// Declared always, a wheel that never sends its high-resolution records
// would make libinput warn and scroll in another way.  The two wheels go
// together: the device has both whole-click wheels, and libinput, finding
// either without its high-resolution twin, makes up the high-resolution
// records of both from their clicks, so that a mouse with one
// high-resolution wheel (most have no horizontal wheel) would scroll each
// notch twice, once from its own record and once from the click.
constexpr std::array<Capability, 2> high_resolution_table{{
    {UI_SET_RELBIT, REL_WHEEL_HI_RES},
    {UI_SET_RELBIT, REL_HWHEEL_HI_RES},
}};
static_assert(high_resolution_table.size() == 2);
constexpr int kFirstExtraButton = BTN_FORWARD;
constexpr int kLastMouseButton = BTN_JOYSTICK - 1;
static_assert(kFirstExtraButton == 0x115 && kLastMouseButton == 0x11f);

struct ModeButton {
  std::uint16_t button;       // as it comes in, from any source
  std::uint16_t scroll_code;  // what it becomes while scroll mode is on
};

// The buttons that scroll mode turns into keys.  They are mapped from every
// source, so a keyboard that sends mouse buttons is handled alike.
constexpr std::array<ModeButton, 2> mode_button_table{{
    {BTN_LEFT, KEY_HOME},
    {BTN_RIGHT, KEY_END},
}};
static_assert(mode_button_table.size() == 2);

static_assert(sizeof(HandlerState::pressed_as) / sizeof(std::int32_t) == mode_button_table.size());

constexpr std::uint16_t kToggleKey = KEY_MUHENKAN;
// Held on the virtual device for as long as scroll mode lasts.
constexpr std::uint16_t kScrollModeButton = BTN_SIDE;

// A press (1) or release (0) of the toggle sets the mode and reports it as
// its own input report, also when the mode already was so.  Autorepeat (2)
// and every other value change nothing: the mode follows the toggle's own
// row of the table, not the buttons' rule, and either way nothing is left
// held, since the release always ends the mode.
void toggle_scroll_mode(HandlerState* s, std::int32_t value) {
  if (value != 0 && value != 1) return;
  s->scroll_mode = value;
  send_event(EV_KEY, kScrollModeButton, value);
  send_event(EV_SYN, SYN_REPORT, 0);
}

// What a button record of mode_button_table[i] goes out as.  A press looks
// the mode up and is remembered; its autorepeats and its release go out as
// that same code, so a button held across a change of mode is released as
// the key the desktop saw go down, never left down for want of a release.
// A release or autorepeat with no press seen is mapped by the mode.  The
// kernel takes any value but 0 and 2 for a press; a press while the button
// is already down (the mouse and a keyboard both holding it) keeps the code
// it went down as, for the one release that frees it.
std::uint16_t button_code(HandlerState* s, std::size_t i, std::int32_t value) {
  const ModeButton& b = mode_button_table[i];
  std::int32_t& pressed_as = s->pressed_as[i];
  std::uint16_t by_mode = s->scroll_mode != 0 ? b.scroll_code : b.button;
  std::uint16_t code = pressed_as != 0 ? static_cast<std::uint16_t>(pressed_as) : by_mode;
  if (value == 0) {
    pressed_as = 0;
  } else if (value != 2) {
    pressed_as = code;
  }
  return code;
}

void relay_key(int fd, HandlerState* s, const input_event& ev) {
  if (ev.code == kToggleKey) {
    toggle_scroll_mode(s, ev.value);
    return;
  }
  for (std::size_t i = 0; i < mode_button_table.size(); ++i) {
    if (ev.code == mode_button_table[i].button) {
      send_event(EV_KEY, button_code(s, i, ev.value), ev.value);
      return;
    }
  }
  // The keyboard's own keys already reach the desktop; relaying them would
  // type everything twice.
  if (fd == s->grabbed_fd) send_event(EV_KEY, ev.code, ev.value);
}

// A request of an event node, asked again while it is interrupted: evdev
// takes its lock interruptibly, and SA_RESTART does not restart that.  The
// ioctl's result; errno tells a failure.
template <typename Argument>
int ask(int fd, unsigned long request, Argument argument) {
  int got = 0;
  do {
    got = ioctl(fd, request, argument);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Asks an event node which codes of the type it declares; false when it
// cannot tell (no event node, or the device going).
bool ask_codes(int fd, unsigned type, std::uint8_t* bits, std::size_t size) {
  return ask(fd, EVIOCGBIT(type, size), bits) >= 0;
}

bool has_code(const std::uint8_t* bits, std::size_t size, int code) {
  auto n = static_cast<std::size_t>(code);
  return n / 8 < size && (static_cast<unsigned>(bits[n / 8]) >> (n % 8) & 1u) != 0;
}

// What the mouse holds now, by the kernel's own state of the device.
enum class Held { nothing, something, unknown };

// A look that fails cannot tell: the first source is no event node (a
// pipe, a file), or the device is going.
// evdev answers EVIOCGKEY by taking every key record still queued for the
// asking client out of its queue, so the look is asked on a client of its
// own (look_fd): asked on the loop's, it would take out a release the loop
// has not read, and the framework's view would keep that button down.
Held what_the_mouse_holds(int fd) {
  std::array<std::uint8_t, KEY_CNT / 8> down{};
  if (ask(fd, EVIOCGKEY(sizeof down), down.data()) < 0) return Held::unknown;
  for (std::uint8_t bits : down) {
    if (bits != 0) return Held::something;
  }
  return Held::nothing;
}

std::int64_t stamp_us(const input_event& ev) {
  return static_cast<std::int64_t>(ev.input_event_sec) * 1000000 + ev.input_event_usec;
}

// How a try to take the mouse ended.
enum class Take {
  taken,           // grabbed, and nothing is held
  awaiting,        // something is or may be held: given back, tried again later
  held_elsewhere,  // another program holds its grab (EBUSY)
  not_grabbed,     // no grab to be had (a pipe or a file as the first source)
};

// A grab or its release.
int grab(int fd, std::uintptr_t on) {
  return ask(fd, EVIOCGRAB, on);
}

// Tries to take the mouse: the time of the take is read, the mouse grabbed,
// and only then asked what it holds.  From the grab on, its records reach
// the relay alone, so a button down now went down while the desktop still
// read the mouse: the mouse is given back, for the desktop to see that
// release too, and the take waits.  A mouse that cannot tell counts as
// holding something.  So a press and its release reach the same side.
// The time is read before the grab: a record stamped earlier was queued
// before the grab and reached the desktop.  One stamped between the time and
// the grab reached both, and is relayed too: a few microseconds of motion
// twice, a release that frees nothing on the virtual device, or a press,
// which the look then finds held.  Read after the grab, the time would
// drop the records stamped between the two, which reached no one else.
// A grab that fails for want of one (a pipe as the first source) costs
// only exclusivity: the relay relays every record as it comes.  A mouse
// another program holds reaches that program alone; it is not taken.
Take take_mouse(HandlerState* s) {
  s->awaiting_release = 0;
  s->taken_at_us = kNotTaken;
  timespec now{};
  bool timed = clock_gettime(CLOCK_MONOTONIC, &now) == 0;
  if (grab(s->grabbed_fd, 1) < 0) {
    if (errno != EBUSY) return Take::not_grabbed;
    s->awaiting_release = 1;
    return Take::held_elsewhere;
  }
  // Given back, the records queued meanwhile reached no one; they are a
  // few microseconds' worth, and relaying them would relay a release the
  // virtual device never saw pressed.  A mouse that cannot be given back is
  // the relay's alone, and is relayed from now on; one gone since the grab
  // (unplugged as the relay starts) is given back no more, and the loop
  // sees it leave at its next read.
  if (what_the_mouse_holds(s->look_fd) != Held::nothing) {
    if (grab(s->grabbed_fd, 0) == 0) {
      s->awaiting_release = 1;
      return Take::awaiting;
    }
    if (errno == ENODEV) s->mouse_gone = 1;
  }
  if (timed) s->taken_at_us = static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  return Take::taken;
}

// One line on standard error, written whole.  A failed diagnostic has
// nowhere left to be reported.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...) {
  char line[512];
  std::va_list arguments;
  va_start(arguments, format);
  int length = std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  if (length <= 0) return;
  auto size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
  ssize_t ignored = write(STDERR_FILENO, line, size);
  (void)ignored;
}

// The device's name, as the kernel gives it; empty when it cannot tell.
std::array<char, 128> name_of(int fd) {
  std::array<char, 128> device{};
  if (ioctl(fd, EVIOCGNAME(device.size() - 1), device.data()) < 0) device[0] = '\0';
  return device;
}

// What the first source is, looked at before it is taken: a mouse would go
// dead under quillane otherwise, since the virtual device passes on only a
// mouse's motion, wheels and buttons.
enum class Kind {
  pointer,   // relative motion: a mouse, a trackball, a trackpoint
  unknown,   // no event node (a pipe, a file) or one that cannot tell: read as ever
  keyboard,  // and the rest: no mouse
  gamepad,
  touch,
  no_motion,
};

bool has_any(const std::uint8_t* bits, std::size_t size, int first, int last) {
  for (int code = first; code <= last; ++code) {
    if (has_code(bits, size, code)) return true;
  }
  return false;
}

Kind kind_of(int fd) {
  int version = 0;
  if (ask(fd, EVIOCGVERSION, &version) < 0) return Kind::unknown;
  std::array<std::uint8_t, REL_CNT / 8 + 1> relative{};
  std::array<std::uint8_t, KEY_CNT / 8> keys{};
  if (!ask_codes(fd, EV_REL, relative.data(), relative.size()) ||
      !ask_codes(fd, EV_KEY, keys.data(), keys.size())) {
    return Kind::unknown;
  }
  // A gamepad's buttons (BTN_SOUTH to BTN_THUMBR) make it no mouse even
  // with relative axes.  BTN_JOYSTICK and up is where a joystick's buttons
  // start; a mouse's own buttons end below them.
  const bool pad_buttons = has_any(keys.data(), keys.size(), BTN_GAMEPAD, BTN_THUMBR);
  if ((has_code(relative.data(), relative.size(), REL_X) ||
       has_code(relative.data(), relative.size(), REL_Y)) &&
      !pad_buttons) {
    return Kind::pointer;
  }
  if (pad_buttons || has_any(keys.data(), keys.size(), BTN_JOYSTICK, BTN_THUMBR)) {
    return Kind::gamepad;
  }
  if (has_code(keys.data(), keys.size(), BTN_TOUCH) ||
      has_any(keys.data(), keys.size(), BTN_TOOL_PEN, BTN_TOOL_QUADTAP)) {
    return Kind::touch;
  }
  // udev's rule for a keyboard: the keys from KEY_ESC to KEY_D.
  if (has_any(keys.data(), keys.size(), KEY_ESC, KEY_D)) return Kind::keyboard;
  return Kind::no_motion;
}

const char* what_it_looks_like(Kind kind) {
  switch (kind) {
    case Kind::keyboard:
      return "it looks like a keyboard";
    case Kind::gamepad:
      return "it looks like a gamepad or a joystick";
    case Kind::touch:
      return "it looks like a touchpad, a touchscreen or a tablet, whose motion is absolute";
    case Kind::pointer:
    case Kind::unknown:
    case Kind::no_motion:
      break;
  }
  return "it has no relative motion (REL_X, REL_Y)";
}

// A client of the mouse's node of its own, for the looks: /proc/self/fd
// opens the node again, which evdev counts as a new client.  The mouse's
// own descriptor when that cannot be done (no /proc).
int look_client(int fd) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  int look = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (look < 0) return fd;
  struct stat opened {};
  struct stat mouse {};
  if (fstat(look, &opened) != 0 || fstat(fd, &mouse) != 0 || opened.st_dev != mouse.st_dev ||
      opened.st_ino != mouse.st_ino) {
    close(look);
    return fd;
  }
  return look;
}

void close_look_client(HandlerState* s) {
  if (s->look_fd != s->grabbed_fd) close(s->look_fd);
  s->look_fd = s->grabbed_fd;
}

void say_held_elsewhere(HandlerState* s, bool at_start) {
  if (s->held_by_another_said != 0) return;
  s->held_by_another_said = 1;
  say("quillane: another program holds the mouse, \"%s\" (its grab is taken): %s\n",
      name_of(s->grabbed_fd).data(),
      at_start ? "it is not taken; stop that program (another quillane, an input remapper, "
                 "evtest --grab), then start quillane again"
               : "it is taken once that program lets go");
}

// Whether a record of the mouse reached the desktop directly, and must not
// be relayed too.  While the mouse is not taken, each of its reports ends
// with a look at whether it still holds anything; once it holds nothing the
// take is tried.
bool seen_by_the_desktop(HandlerState* s, const input_event& ev) {
  if (s->awaiting_release != 0) {
    if (ev.type == EV_SYN && ev.code == SYN_REPORT &&
        what_the_mouse_holds(s->look_fd) == Held::nothing &&
        take_mouse(s) == Take::held_elsewhere) {
      say_held_elsewhere(s, false);
    }
    return true;
  }
  return s->taken_at_us != kNotTaken && stamp_us(ev) < s->taken_at_us;
}

}  // namespace

void set_event_bits(int uinput_fd, int /*count*/, const int* fds) {
  // A refused request leaves that code out of the device and nothing else;
  // the device is still worth creating with what the driver accepted.
  for (const Capability& c : capability_table) ioctl(uinput_fd, c.request, c.code);
  // A first source that cannot tell (a pipe, a file) adds nothing.
  std::array<std::uint8_t, REL_CNT / 8 + 1> relative{};
  if (ask_codes(fds[0], EV_REL, relative.data(), relative.size()) &&
      std::any_of(high_resolution_table.begin(), high_resolution_table.end(),
                  [&](const Capability& c) {
                    return has_code(relative.data(), relative.size(), c.code);
                  })) {
    for (const Capability& c : high_resolution_table) ioctl(uinput_fd, c.request, c.code);
  }
  std::array<std::uint8_t, KEY_CNT / 8> keys{};
  if (ask_codes(fds[0], EV_KEY, keys.data(), keys.size())) {
    for (int code = kFirstExtraButton; code <= kLastMouseButton; ++code) {
      if (has_code(keys.data(), keys.size(), code)) ioctl(uinput_fd, UI_SET_KEYBIT, code);
    }
  }
}

HandlerState* init_event_handler(int /*count*/, const int* fds) {
  state.scroll_mode = 0;
  state.pressed_as = {};
  state.grabbed_fd = fds[0];
  state.awaiting_release = 0;
  state.taken_at_us = kNotTaken;
  state.mouse_gone = 0;
  state.look_fd = fds[0];
  state.held_by_another_said = 0;
  // A device that would go dead is never taken: without a virtual device
  // the mouse's input would reach no one, and a first device that is no
  // mouse (the keyboard, named first by mistake) would lose every key.
  if (!virtual_device_exists()) {
    say("quillane: there is no virtual device, so the mouse's input would reach no one: it is "
        "not taken\n");
    return nullptr;
  }
  Kind kind = kind_of(fds[0]);
  if (kind != Kind::pointer && kind != Kind::unknown) {
    say("quillane: the first device, \"%s\", is no mouse: %s; it is not taken.  The mouse comes "
        "first, the keyboard second: are the two swapped?\n",
        name_of(fds[0]).data(), what_it_looks_like(kind));
    return nullptr;
  }
  if (kind == Kind::pointer) state.look_fd = look_client(fds[0]);
  // Taken now, its held button's release would never reach the desktop,
  // which saw the press and would keep that button down.  The wait lives in
  // handle_event, so the keyboard is served and SIGTERM ends the run as ever;
  // a mouse that never lets go is never taken, and reaches the desktop
  // directly for the whole run, its buttons never Home and End.  Looked at before the
  // grab too, so that a mouse seen holding a button is not grabbed only to
  // be given back, and a button the grab could keep from the desktop must
  // go down and up again between the two looks.
  Take take =
      what_the_mouse_holds(state.look_fd) == Held::something ? Take::awaiting : take_mouse(&state);
  switch (take) {
    case Take::taken:
    case Take::not_grabbed:
      break;
    case Take::awaiting:
      state.awaiting_release = 1;
      say("quillane: a button of the mouse is held: the mouse is taken once it is released\n");
      break;
    case Take::held_elsewhere:
      say_held_elsewhere(&state, true);
      close_look_client(&state);
      return nullptr;
  }
  return &state;
}

void handle_event(int fd, HandlerState* s, input_event ev) {
  if (fd == s->grabbed_fd && seen_by_the_desktop(s, ev)) return;
  switch (ev.type) {
    case EV_SYN:  // every source's own reports, the keyboard's included
    case EV_REL:
      send_event(ev.type, ev.code, ev.value);
      return;
    case EV_KEY:
      relay_key(fd, s, ev);
      return;
    default:  // scan codes, absolute axes, LEDs, repeat settings: nothing
      return;
  }
}

void finalize_event_hander(HandlerState* s) {
  // No BTN_SIDE release even if the toggle is held: removing the device
  // releases everything it holds.  The mouse is given back wherever a take
  // was tried; a run that ended while a button was held never took it,
  // and a mouse that is gone cannot be.
  if (s->awaiting_release == 0 && s->mouse_gone == 0) grab(s->grabbed_fd, 0);
  close_look_client(s);
}
