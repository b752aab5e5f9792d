// The gamepad handler's own parts, beyond the framework contract: the state
// record, the calibration of one axis, the wheel step and the pointer tick.
// The program needs only handler.h; the handler's tests drive these directly.
#pragma once

#include <atomic>
#include <cstdint>

#include "handler.h"

// The one state record of the handler.  The two second-stick offsets are
// shared with the timer tick, which interrupts the main flow anywhere, so
// they are lock-free atomics; everything else belongs to the main flow or is
// fixed before the timer starts.  A range of 0 marks an axis left out: the
// first device lacks it, or its limits give no positive range.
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

struct AxisCalibration {
  std::int32_t range;   // maximum - minimum, at most INT32_MAX; 0 when not positive
  std::int32_t center;  // (minimum + maximum) / 2, truncated toward zero; 0 when left out
};

AxisCalibration calibrate_axis(std::int32_t minimum, std::int32_t maximum);

// The circular-scroll step, run after every first-stick record.
void update_wheel(HandlerState* state);

// The 50 ms tick: pointer motion from the second stick.
void alarm_handler(int signo);
