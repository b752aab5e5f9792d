// quillane's cases in the test VM: its two sources as real ones look, the
// fixture that makes them and starts quillane on them, and the steps of a
// button and of the toggle.  The cases of quillane alone and those of what
// it holds after an overflow or an unplug, and those of the repair after a
// drop, share it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vm_case.h"

inline constexpr const char kQuillaneDevice[] = "quillane";

// The two sources, in quillane's command-line order, as the steps name them
// (outside the harness's namespace, whose mouse() and keyboard() describe
// a device).
enum QuillaneSource : std::size_t { mouse, keyboard };

// A five-button mouse with both wheels and a keyboard with the toggle, each
// sending scan codes as real ones do; the keyboard is of another vendor, so
// nothing ties the two together but quillane's command line.
inline harness::DeviceDescription quillane_mouse() {
  harness::DeviceDescription described =
      harness::mouse("quillane vm mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA},
                     {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL});
  described.codes.emplace_back(EV_MSC, MSC_SCAN);
  return described;
}

inline harness::DeviceDescription quillane_keyboard() {
  harness::DeviceDescription described =
      harness::keyboard("quillane vm keyboard", {KEY_MUHENKAN, KEY_A, KEY_HOME});
  described.vendor = 0x1d6c;  // not the mouse's identity
  described.codes.emplace_back(EV_MSC, MSC_SCAN);
  return described;
}

// A button of the mouse going to `value`, and the code it comes out as.
inline harness::Step click(std::uint16_t button, std::int32_t value, std::uint16_t out) {
  return {value != 0 ? "button down" : "button up",
          mouse,
          {{EV_KEY, button, value}, harness::kSyn},
          {{EV_KEY, out, value}, harness::kSyn}};
}

// The keyboard's toggle going to `value`: the side button follows it.
inline harness::Step toggle(std::int32_t value) {
  return {value != 0 ? "toggle down" : "toggle up",
          keyboard,
          {{EV_KEY, KEY_MUHENKAN, value}, harness::kSyn},
          {{EV_KEY, BTN_SIDE, value}, harness::kSyn}};
}

// A fresh mouse and keyboard for each case; quillane is started on them
// when the case says.
class QuillaneBed : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(harness::device_exists(kQuillaneDevice))
        << "a virtual device is left from an earlier case";
    mouse_ = harness::create_device(quillane_mouse());
    keyboard_ = harness::create_device(quillane_keyboard());
    ASSERT_FALSE(mouse_.node.empty());
    ASSERT_FALSE(keyboard_.node.empty());
  }

  // Starts quillane on the mouse and the keyboard; returns once it is
  // ready, which also means the mouse has been grabbed (unless a button of
  // it is held): the grab is taken before the loop starts.
  // `environment` is added to quillane's, as a shim preloaded under it needs.
  void start(const std::vector<std::string>& environment = {}) {
    relay_ = harness::start_relay({QUILLANE_PATH, mouse_.node, keyboard_.node}, kQuillaneDevice,
                                  {.environment = environment});
    ASSERT_GE(relay_.output.fd, 0);
  }

  // Each step meets a quillane that has handled the one before, so no step
  // from one source is ever pending beside one from the other; and whatever
  // a step let through beyond its answer is a failure.
  void run(const std::vector<harness::Step>& steps) {
    harness::play(relay_, {&mouse_, &keyboard_}, steps);
  }

  harness::SourceDevice mouse_;
  harness::SourceDevice keyboard_;
  harness::Relay relay_;
};
