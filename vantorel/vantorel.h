// The gamepad handler's own parts, beyond the framework contract: the state
// record and its reset, the two button layouts and the choice between them,
// the rule that picks the pointer's axes, the calibration of one axis, the
// wheel step and the pointer tick.  The program needs only handler.h; the
// handler's tests drive these directly.
#pragma once

#include <linux/input.h>
#include <sys/select.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "handler.h"

// What a pad's buttons mean.  The kernel picks a pad's button codes from
// its HID application (drivers/hid/hid-input.c): a Joystick gets BTN_TRIGGER
// and up, a Game Pad BTN_SOUTH and up, whatever its axes are.  So the two
// button layouts, both constant data, follow the codes a pad declares:
// - joystick_layout, the numbered buttons BTN_TRIGGER to BTN_BASE2;
// - standard_layout, BTN_SOUTH and the other named buttons.
// Which axes move the pointer is decided on its own (pointer_axes_for).
struct Layout;
extern const Layout joystick_layout;
extern const Layout standard_layout;

struct AxisCalibration {
  std::int32_t range;   // maximum - minimum, at most INT32_MAX; 0 when not positive
  std::int32_t center;  // (minimum + maximum) / 2, truncated toward zero; 0 when left out
};

// The stick axes a pad may have, by code: ABS_X and ABS_Y (the first stick),
// then ABS_Z, ABS_RX, ABS_RY and ABS_RZ, among which the second stick is.
inline constexpr std::size_t kStickAxes = ABS_RZ + 1;
using StickAxes = std::array<AxisCalibration, kStickAxes>;
using StickValues = std::array<std::int32_t, kStickAxes>;

// Which axes move the pointer: the code of the one that moves it along X
// plus 1 in the low byte, of the one along Y plus 1 in the next (0: none),
// or kPointerUndecided while the pad's resting values are not known.
inline constexpr std::int32_t kPointerUndecided = -1;
constexpr std::int32_t pointer_axes(int x_code, int y_code) {
  return (x_code + 1) | ((y_code + 1) << 8);
}
inline constexpr int kNoAxis = -1;

// One gamepad: what its buttons mean, its axes' ranges and centres, and
// which of them move the pointer.  Every pad is measured on its own, so two
// pads of different makes can be used side by side.  A range of 0 marks an
// axis left out: the pad lacks it, or its limits give no positive range.
//
// The z and rz offsets belong to the pointer's axes, whichever codes carry
// them (`pointer`).  They and `pointer` are shared with the tick and so are
// lock-free atomics; the ranges are fixed before the tick starts, and
// `values` belongs to the main flow alone.
struct PadState {
  const Layout* layout;                 // none: no pad on this descriptor
  StickAxes axes;                       // by code
  StickValues values;                   // where each axis stands, as far as known
  int number;                           // its place among the sources named, from 1
  std::atomic<std::int32_t> pointer;    // pointer_axes(), or kPointerUndecided
  std::atomic<std::int32_t> z_offset;   // the pointer's X axis: last value minus its centre
  std::atomic<std::int32_t> rz_offset;  // the pointer's Y axis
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

// Makes `fd` a pad with the button layout given and its own pointer axes
// taken at once: ABS_Z and ABS_RZ for the joystick layout, ABS_RX and
// ABS_RY for the standard one.  `axes` are x, y and then those two.  The
// first pad taken after a reset is where the sticks rest until a record
// moves them: its ranges set the wheel's thresholds and its second stick is
// the one the tick reads.
void take_pad(HandlerState& s, int fd, const Layout& layout,
              const std::array<AxisCalibration, 4>& axes);

// Makes `fd` a pad as init does an event device: the buttons of `layout`,
// its axes by code and where the kernel says they stand, `number` its
// place among the sources named (from 1; 0 says nothing at start).  Its
// pointer's axes are decided now where those values are the pad's own,
// else at its first SYN_REPORT; a pad whose choice is not the joystick
// layout's plain one says what it is in one line on standard error then.
void take_opened_pad(HandlerState& s, int fd, const Layout& layout, const StickAxes& axes,
                     const StickValues& values, int number);

// The key and absolute-axis bits a device declares, as EVIOCGBIT gives them:
// bit n of the map is byte n / 8, bit n % 8.
struct CapabilityBits {
  std::array<std::uint8_t, KEY_CNT / 8> keys;
  std::array<std::uint8_t, ABS_CNT / 8> axes;
};

// The standard layout's buttons for a device that declares BTN_SOUTH, the
// joystick layout's for every other.
const Layout& layout_for(const CapabilityBits& bits);

// Which axes move the pointer on a pad of this button layout with these axes
// resting at these values: pointer_axes(), or kPointerUndecided where the
// values cannot tell yet.  The rule and the pads it was made from are beside
// it.
std::int32_t pointer_axes_for(const Layout& layout, const StickAxes& axes,
                              const StickValues& values);

AxisCalibration calibrate_axis(std::int32_t minimum, std::int32_t maximum);

// The circular-scroll step, run after every first-stick record.
void update_wheel(HandlerState* state);

// The 50 ms tick: pointer motion from the second stick.
void alarm_handler(int signo);
