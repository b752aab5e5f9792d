// quillane's real-device cases: a mouse made through uhid from its report
// descriptor file (hid/), and the keyboard with Muhenkan beside it, as the
// cases on the kernel's own HID drivers and those under libinput need them.
#pragma once

#include <string>

#include "vm_case.h"

// Muhenkan's usage, International5, in the keyboard's key array.
inline constexpr int kMuhenkanUsage = 0x8b;

// The mouse of hid/FILE.hid and the keyboard of hid/primax-keyboard.hid,
// each with its one node once made() (else the case has failed).
struct RealMouseAndKeyboard {
  harness::HidDescription mouse_description;
  harness::HidDescription keyboard_description;
  harness::UhidDevice mouse;
  harness::UhidDevice keyboard;

  bool made() const { return mouse.nodes.size() == 1 && keyboard.nodes.size() == 1; }
  std::string mouse_node() const { return mouse.nodes.at("mouse"); }
  std::string keyboard_node() const { return keyboard.nodes.at("keyboard"); }
  // The mouse's rest report with these fields set.
  bool mouse_report(std::initializer_list<std::pair<const char*, int>> values) const {
    return harness::send_report(mouse, harness::hid_report(mouse_description, "rest", values));
  }
  bool muhenkan(bool held) const {
    return harness::send_report(
        keyboard,
        harness::hid_report(keyboard_description, "rest", {{"key1", held ? kMuhenkanUsage : 0}}));
  }
};

inline RealMouseAndKeyboard real_mouse_and_keyboard(const char* mouse_file) {
  RealMouseAndKeyboard made;
  made.mouse_description = harness::hid_description(mouse_file);
  made.keyboard_description = harness::hid_description("primax-keyboard");
  if (made.mouse_description.name.empty() || made.keyboard_description.name.empty()) return made;
  made.mouse = harness::create_uhid_device(made.mouse_description);
  made.keyboard = harness::create_uhid_device(made.keyboard_description);
  return made;
}
