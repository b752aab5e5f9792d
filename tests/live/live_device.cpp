// A test device for the live system: a gamepad, a mouse or a keyboard made
// through uinput with libevdev (the test harness's device helpers), plugged in
// for as long as this process runs.  The live scenarios drive it from the
// shell:
//
//   live-device pad|mouse|hires-mouse|keyboard CONTROL_FIFO
//
// prints the device's event node on one line once it exists, then reads
// commands, one a line, from CONTROL_FIFO:
//
//   EV_KEY BTN_LEFT 1      a record, by libevdev's names (numbers do too)
//   sent PATH              creates the file PATH: every record before it
//                          is in the kernel's queues
//
// The FIFO is held open for reading and writing, so writers may come and go
// without an end of file.  SIGTERM unplugs the device: it ends the process
// by its default action, and the kernel removes a uinput device once its
// /dev/uinput is closed.  systemd counts that end as a clean stop.
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include "devices.h"

namespace {

// The devices carry the identities of the common hardware the README's
// examples name, so the example rule's ids and the by-id names fit them.
std::optional<harness::DeviceDescription> described(const std::string& kind) {
  if (kind == "pad") {
    harness::DeviceDescription pad =
        harness::eight_button_pad("DragonRise Inc.   Generic   USB  Joystick  ");
    pad.vendor = 0x0079;
    pad.product = 0x0006;
    return pad;
  }
  if (kind == "mouse") {
    harness::DeviceDescription mouse = harness::mouse(
        "Logitech USB Optical Mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}, {REL_X, REL_Y, REL_WHEEL});
    mouse.vendor = 0x046d;
    mouse.product = 0xc077;
    return mouse;
  }
  if (kind == "hires-mouse") {
    // A wheel that sends quarters of a click, as the kernel's HID driver
    // makes a resolution-multiplier wheel: REL_WHEEL_HI_RES 30 each, with
    // REL_WHEEL at every fourth.
    harness::DeviceDescription mouse =
        harness::mouse("Velmora High-Resolution Wheel Mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE},
                       {REL_X, REL_Y, REL_WHEEL, REL_WHEEL_HI_RES});
    mouse.vendor = 0x0001;
    mouse.product = 0x0101;
    return mouse;
  }
  if (kind == "keyboard") {
    // KEY_ESC to KEY_D make udev call it a keyboard; KEY_MUHENKAN is the
    // toggle quillane watches.
    harness::DeviceDescription keyboard =
        harness::keyboard("Topre REALFORCE 91 JIS", {KEY_MUHENKAN});
    for (std::uint16_t code = KEY_ESC; code <= KEY_D; ++code)
      keyboard.codes.push_back({EV_KEY, code});
    keyboard.vendor = 0x0853;
    keyboard.product = 0x0111;
    return keyboard;
  }
  return std::nullopt;
}

// An event type by libevdev's name (EV_KEY), or as a number; a word that is
// neither reads as 0 (atoi), as does a code below.
int type_of(const std::string& word) {
  int type = libevdev_event_type_from_name(word.c_str());
  return type >= 0 ? type : std::atoi(word.c_str());
}

// A code of the type by libevdev's name (BTN_LEFT), or as a number.
int code_of(int type, const std::string& word) {
  int code = libevdev_event_code_from_name(static_cast<unsigned>(type), word.c_str());
  return code >= 0 ? code : std::atoi(word.c_str());
}

// Runs one command line.
void run_command(const harness::SourceDevice& device, const std::string& line) {
  std::istringstream words(line);
  std::string type_word, code_word;
  std::int32_t value = 0;
  if (!(words >> type_word)) return;
  if (type_word == "sent") {
    // A uinput write returns once the kernel has queued its records, so the
    // sender may go on: what it sends next, here or to another device, comes
    // after them.
    std::string path;
    int made = words >> path ? open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
    if (made < 0) {
      int err = errno;
      std::fprintf(stderr, "open: %s: %s\n", path.c_str(), std::strerror(err));
      return;
    }
    close(made);
    return;
  }
  if (!(words >> code_word >> value)) {
    std::fprintf(stderr, "live-device: not a record: %s\n", line.c_str());
    return;
  }
  int type = type_of(type_word);
  int code = code_of(type, code_word);
  if (!harness::inject(
          device, {{static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(code), value}})) {
    std::fprintf(stderr, "live-device: could not send: %s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || !described(argv[1])) {
    std::fputs("usage: live-device pad|mouse|hires-mouse|keyboard CONTROL_FIFO\n", stderr);
    return 2;
  }
  int control = open(argv[2], O_RDWR);
  if (control < 0) {
    int err = errno;
    std::fprintf(stderr, "open: %s: %s\n", argv[2], std::strerror(err));
    return 1;
  }

  harness::SourceDevice device = harness::create_device(*described(argv[1]));
  if (device.node.empty()) return 1;
  std::printf("%s\n", device.node.c_str());
  std::fflush(stdout);

  // Runs until SIGTERM, or until the FIFO can no longer be read.
  std::string pending;
  char buffer[512];
  for (;;) {
    ssize_t got = read(control, buffer, sizeof buffer);
    if (got < 0) {
      int err = errno;
      if (err == EINTR) continue;
      std::fprintf(stderr, "read: %s: %s\n", argv[2], std::strerror(err));
      break;
    }
    pending.append(buffer, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      run_command(device, pending.substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  harness::destroy_device(device);
  close(control);
  return 1;
}
