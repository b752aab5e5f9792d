// The gamepad handler's own parts, beyond the framework contract: the state
// record, the two layouts and the choice between them, the calibration of
// one axis, the wheel step and the pointer tick.  The program needs only
// handler.h; the handler's tests drive these directly.
#pragma once

#include <linux/input.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "handler.h"

// The one state record of the handler.  The two second-stick offsets are
// shared with the timer tick, which interrupts the main flow anywhere, so
// they are lock-free atomics; everything else belongs to the main flow or is
// fixed before the timer starts.  A range of 0 marks an axis left out: the
// first device lacks it, or its limits give no positive range.
//
// The z and rz fields belong to the second stick, whichever codes carry it:
// ABS_Z and ABS_RZ on the joystick layout, ABS_RX and ABS_RY on the standard
// gamepad layout.
struct HandlerState {
  std::int32_t wheel_sector;  // 0 centre zone, 1 up, then clockwise to 8 up and left
  std::int32_t x_offset;
  std::int32_t y_offset;
  std::atomic<std::int32_t> z_offset;
  std::atomic<std::int32_t> rz_offset;
  std::int32_t x_range;
  std::int32_t y_range;
  std::int32_t z_range;
  std::int32_t rz_range;
  std::int32_t x_center;
  std::int32_t y_center;
  std::int32_t z_center;
  std::int32_t rz_center;
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
static_assert(sizeof(HandlerState) == 13 * sizeof(std::int32_t));

// The record itself, which the tick reads directly and tests prepare.
extern HandlerState gamepad_state;

// What the source codes mean: which four axes are the sticks and what each
// button becomes.  Two layouts exist, both constant data:
// - joystick_layout, for pads that report numbered buttons (BTN_TRIGGER to
//   BTN_BASE2) and their second stick on ABS_Z and ABS_RZ, as cheap generic
//   USB pads do;
// - standard_layout, the kernel's standard gamepad layout (BTN_SOUTH and the
//   other named buttons, second stick on ABS_RX and ABS_RY, analogue
//   triggers on ABS_Z and ABS_RZ), which the drivers of Xbox, PlayStation,
//   Switch Pro and 8BitDo pads report.
struct Layout;
extern const Layout joystick_layout;
extern const Layout standard_layout;

// The layout in use: chosen once, in init_event_handler, before the tick is
// armed, and read by the main flow only.  Until then the joystick layout.
extern const Layout* gamepad_layout;

// The key and absolute-axis bits a device declares, as EVIOCGBIT gives them:
// bit n of the map is byte n / 8, bit n % 8.
struct CapabilityBits {
  std::array<std::uint8_t, KEY_CNT / 8> keys;
  std::array<std::uint8_t, ABS_CNT / 8> axes;
};

// The standard layout for a device that declares BTN_SOUTH and both ABS_RX
// and ABS_RY, the joystick layout for every other.
const Layout& layout_for(const CapabilityBits& bits);

struct AxisCalibration {
  std::int32_t range;   // maximum - minimum, at most INT32_MAX; 0 when not positive
  std::int32_t center;  // (minimum + maximum) / 2, truncated toward zero; 0 when left out
};

AxisCalibration calibrate_axis(std::int32_t minimum, std::int32_t maximum);

// The circular-scroll step, run after every first-stick record.
void update_wheel(HandlerState* state);

// The 50 ms tick: pointer motion from the second stick.
void alarm_handler(int signo);
