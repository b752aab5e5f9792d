// The gamepad handler's own parts, beyond the framework contract: the state
// record and its reset, the two layouts and the choice between them, the
// calibration of one axis, the wheel step and the pointer tick.  The
// program needs only handler.h; the handler's tests drive these directly.
#pragma once

#include <linux/input.h>
#include <sys/select.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "handler.h"

// What the source codes mean: which four axes are the sticks and what each
// button becomes.  Two layouts exist, both constant data:
// - joystick_layout, for pads that report numbered buttons (BTN_TRIGGER to
//   BTN_BASE2) and their second stick on ABS_Z and ABS_RZ, as cheap generic
//   USB pads do;
// - standard_layout, the kernel's standard gamepad layout (BTN_SOUTH and the
//   other named buttons, second stick on ABS_RX and ABS_RY, analogue
//   triggers on ABS_Z and ABS_RZ), which the drivers of Xbox, PlayStation,
//   Switch Pro and 8BitDo pads report.
// Each pad's layout is chosen in init_event_handler from what it declares.
struct Layout;
extern const Layout joystick_layout;
extern const Layout standard_layout;

struct AxisCalibration {
  std::int32_t range;   // maximum - minimum, at most INT32_MAX; 0 when not positive
  std::int32_t center;  // (minimum + maximum) / 2, truncated toward zero; 0 when left out
};

// One gamepad: what its codes mean and where its sticks are centred.  Every
// pad is measured on its own, so two pads of different makes can be used
// side by side.  A range of 0 marks an axis left out: the pad lacks it, or
// its limits give no positive range.
//
// The z and rz fields belong to the second stick, whichever codes carry it:
// ABS_Z and ABS_RZ on the joystick layout, ABS_RX and ABS_RY on the standard
// gamepad layout.  The pad's second-stick offsets are shared with the tick
// and so are lock-free atomics; the rest is fixed before the tick starts.
struct PadState {
  const Layout* layout;                 // none: no pad on this descriptor
  std::array<AxisCalibration, 4> axes;  // the layout's four axes: x, y, z, rz
  std::atomic<std::int32_t> z_offset;   // the pad's last value minus its centre
  std::atomic<std::int32_t> rz_offset;
};

// The one state record of the handler.  All pads drive one wheel and one
// pointer, and on each axis the pad that sent last decides, as if the pads
// were one: the first stick's offsets are shared, each measured against its
// own pad's centre and taken with its own pad's range, which sets the
// threshold of the wheel step.  On the second stick the tick reads the pad
// that sent last on an axis, its offset against its range, never one pad's
// offset against another's range.  The tick interrupts the main flow
// anywhere, so the fields it reads are lock-free atomics or fixed before
// the timer starts.
struct HandlerState {
  std::int32_t wheel_sector;  // 0 centre zone, 1 up, then clockwise to 8 up and left
  std::int32_t x_offset;
  std::int32_t y_offset;
  std::int32_t x_range;  // of the pad x_offset came from
  std::int32_t y_range;
  std::atomic<std::int32_t> z_pad;  // the descriptor whose z_offset the tick reads
  std::atomic<std::int32_t> rz_pad;
  // Indexed by descriptor: the framework watches only descriptors below
  // FD_SETSIZE.
  std::array<PadState, FD_SETSIZE> pads;
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// The record itself, which the tick reads directly and tests prepare.
extern HandlerState gamepad_state;

// The one reset of the state record, for init and for the tests: no pad on
// any descriptor, the wheel in its centre zone, and no stick deflected.
void reset_state(HandlerState& s);

// Makes `fd` a pad with the layout given and its four axes, in the order of
// PadState::axes.  The first pad taken after a reset is where the sticks
// rest until a record moves them: its ranges set the wheel's thresholds and
// its second stick is the one the tick reads.
void take_pad(HandlerState& s, int fd, const Layout& layout,
              const std::array<AxisCalibration, 4>& axes);

// The key and absolute-axis bits a device declares, as EVIOCGBIT gives them:
// bit n of the map is byte n / 8, bit n % 8.
struct CapabilityBits {
  std::array<std::uint8_t, KEY_CNT / 8> keys;
  std::array<std::uint8_t, ABS_CNT / 8> axes;
};

// The standard layout for a device that declares BTN_SOUTH and both ABS_RX
// and ABS_RY, the joystick layout for every other.
const Layout& layout_for(const CapabilityBits& bits);

AxisCalibration calibrate_axis(std::int32_t minimum, std::int32_t maximum);

// The circular-scroll step, run after every first-stick record.
void update_wheel(HandlerState* state);

// The 50 ms tick: pointer motion from the second stick.
void alarm_handler(int signo);
