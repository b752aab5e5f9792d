// The gamepad handler through the link seam: its entry points, wheel step and
// tick driven directly, with the recording emit operations in place of the
// virtual device.  Each case is a transcript: records in, records out.
#include "vantorel.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "case_names.h"
#include "recording_emit.h"
#include "transcripts.h"

namespace {

using harness::CaseName;

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct Limits {
  std::int32_t minimum;
  std::int32_t maximum;
  bool operator==(const Limits&) const = default;
};

constexpr Limits kByte{0, 255};
constexpr std::uint16_t kBeforeTrigger = BTN_TRIGGER - 1;

// A wheel step as the handler reports it: clockwise is a positive amount,
// which the virtual device writes as scrolling down.
Emitted scrolled(std::int32_t amount) {
  return {true, EV_REL, REL_WHEEL, amount};
}

// The descriptor of the pad most cases feed, and of a second pad beside it.
constexpr int kPad = 7;
constexpr int kOtherPad = 9;

// The layout prepare() gives the pad: the joystick layout unless a case
// asks for the other (OnStandardLayout).
const Layout* case_layout = &joystick_layout;

std::array<AxisCalibration, 4> calibrated(Limits x, Limits y, Limits z, Limits rz) {
  std::array<AxisCalibration, 4> axes{};
  const std::array<Limits, 4> limits{x, y, z, rz};
  for (std::size_t i = 0; i < axes.size(); ++i) {
    axes[i] = calibrate_axis(limits[i].minimum, limits[i].maximum);
  }
  return axes;
}

// The state init_event_handler would leave for one pad with these limits,
// without the device query and the timer.
void prepare(Limits x, Limits y, Limits z, Limits rz) {
  reset_state(gamepad_state);
  take_pad(gamepad_state, kPad, *case_layout, calibrated(x, y, z, rz));
  clear_emitted();
}

PadState& pad_state(int fd = kPad) {
  return gamepad_state.pads[static_cast<std::size_t>(fd)];
}

void feed(std::uint16_t type, std::uint16_t code, std::int32_t value, int fd = kPad) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  handle_event(fd, &gamepad_state, ev);
}

// GoogleTest prints a parameter it has no printer for as its raw bytes,
// padding included, and memcheck rightly calls those uninitialised; a case
// is shown by its name instead.
template <class Case>
requires requires(const Case& c) {
  c.name;
}
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// ---- calibration ----

struct CalibrationCase {
  Limits limits;
  std::int32_t range;
  std::int32_t center;
};

// A number as a test name may hold it: -128 as Minus128.
std::string spelled(std::int64_t n) {
  return n < 0 ? "Minus" + std::to_string(-n) : std::to_string(n);
}

std::string case_name(const CalibrationCase& c) {
  return "From" + spelled(c.limits.minimum) + "To" + spelled(c.limits.maximum);
}
void PrintTo(const CalibrationCase& c, std::ostream* out) {
  *out << case_name(c);
}

class Calibration : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(Calibration, GivesRangeAndCentre) {
  const CalibrationCase& c = GetParam();
  AxisCalibration got = calibrate_axis(c.limits.minimum, c.limits.maximum);
  EXPECT_EQ(got.range, c.range);
  EXPECT_EQ(got.center, c.center);
}

INSTANTIATE_TEST_SUITE_P(
    VantorelAxes, Calibration,
    ::testing::Values(CalibrationCase{{0, 255}, 255, 127}, CalibrationCase{{-128, 127}, 255, 0},
                      CalibrationCase{{-255, 0}, 255, -127}, CalibrationCase{{0, 254}, 254, 127},
                      // Truncation toward zero, not downward.
                      CalibrationCase{{-3, 0}, 3, -1}, CalibrationCase{{-1, 0}, 1, 0},
                      CalibrationCase{{0, 1}, 1, 0},
                      // No positive range: the axis is left out.
                      CalibrationCase{{0, 0}, 0, 0}, CalibrationCase{{100, 100}, 0, 0},
                      CalibrationCase{{10, -10}, 0, 0}, CalibrationCase{{kMax, kMin}, 0, 0},
                      // Limits whose sum or difference leaves 32 bits.
                      CalibrationCase{{kMin, kMax}, kMax, 0},
                      CalibrationCase{{kMin, 0}, kMax, kMin / 2},
                      CalibrationCase{{-1, kMax}, kMax, kMax / 2},
                      CalibrationCase{{kMax - 1, kMax}, 1, kMax - 1},
                      CalibrationCase{{kMin, kMin + 2}, 2, kMin + 1}),
    [](const ::testing::TestParamInfo<CalibrationCase>& p) { return case_name(p.param); });

// ---- buttons and the records that are not relayed ----

struct InputRecord {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
};

struct ButtonCase {
  std::string name;
  std::vector<InputRecord> in;
  std::vector<Emitted> out;
};

class Buttons : public ::testing::TestWithParam<ButtonCase> {};

TEST_P(Buttons, EmitTheirReports) {
  prepare(kByte, kByte, kByte, kByte);
  for (const InputRecord& r : GetParam().in) feed(r.type, r.code, r.value);
  EXPECT_EQ(emitted(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    VantorelTable, Buttons,
    ::testing::Values(
        ButtonCase{"TriggerChordOnReleaseOnly",
                   {{EV_KEY, BTN_TRIGGER, 1}, {EV_KEY, BTN_TRIGGER, 2}, {EV_KEY, BTN_TRIGGER, 0}},
                   ctrl_chord(KEY_W)},
        ButtonCase{"Thumb2ChordT", {{EV_KEY, BTN_THUMB2, 0}}, ctrl_chord(KEY_T)},
        ButtonCase{"Top2ChordPageUpNothingOnPressOrRepeat",
                   {{EV_KEY, BTN_TOP2, 2}, {EV_KEY, BTN_TOP2, 1}, {EV_KEY, BTN_TOP2, 0}},
                   ctrl_chord(KEY_PAGEUP)},
        ButtonCase{"BaseChordPageDown", {{EV_KEY, BTN_BASE, 0}}, ctrl_chord(KEY_PAGEDOWN)},
        ButtonCase{"ChordIgnoresOtherValues", {{EV_KEY, BTN_BASE, 7}, {EV_KEY, BTN_BASE, -1}}, {}},
        ButtonCase{
            "ThumbIsHomeWithTheSameValue",
            {{EV_KEY, BTN_THUMB, 1}, {EV_KEY, BTN_THUMB, 2}, {EV_KEY, BTN_THUMB, 0}},
            join({key_report(KEY_HOME, 1), key_report(KEY_HOME, 2), key_report(KEY_HOME, 0)})},
        ButtonCase{"TopIsEndAnyValue",
                   {{EV_KEY, BTN_TOP, 1}, {EV_KEY, BTN_TOP, 42}},
                   join({key_report(KEY_END, 1), key_report(KEY_END, 42)})},
        ButtonCase{
            "PinkieIsLeftButton",
            {{EV_KEY, BTN_PINKIE, 1}, {EV_KEY, BTN_PINKIE, 2}, {EV_KEY, BTN_PINKIE, 0}},
            join({key_report(BTN_LEFT, 1), key_report(BTN_LEFT, 2), key_report(BTN_LEFT, 0)})},
        ButtonCase{"Base2IsRightButton",
                   {{EV_KEY, BTN_BASE2, 1}, {EV_KEY, BTN_BASE2, 0}},
                   join({key_report(BTN_RIGHT, 1), key_report(BTN_RIGHT, 0)})},
        ButtonCase{"CodesOutsideTheButtonRange",
                   {{EV_KEY, kBeforeTrigger, 0},
                    {EV_KEY, kBeforeTrigger, 1},
                    {EV_KEY, BTN_BASE3, 0},
                    {EV_KEY, BTN_BASE3, 1},
                    {EV_KEY, BTN_A, 0},
                    {EV_KEY, KEY_A, 1},
                    {EV_KEY, BTN_LEFT, 1}},
                   {}},
        ButtonCase{"ButtonCodesOfOtherTypes",
                   {{EV_MSC, BTN_TRIGGER, 0}, {EV_ABS, BTN_THUMB, 1}, {EV_REL, BTN_PINKIE, 1}},
                   {}},
        ButtonCase{"OtherTypesAreNotRelayed",
                   {{EV_SYN, SYN_REPORT, 0},
                    {EV_REL, REL_X, 5},
                    {EV_REL, REL_WHEEL, 1},
                    {EV_MSC, MSC_SCAN, 0x90001}},
                   {}},
        ButtonCase{"SecondStickRecordsEmitNothingAtOnce",
                   {{EV_ABS, ABS_Z, 255}, {EV_ABS, ABS_RZ, 0}},
                   {}}),
    CaseName());

TEST(VantorelAxes, OnlyTheFourAxesChangeTheirOffsets) {
  prepare({0, 255}, {0, 1023}, {-128, 127}, {0, 254});
  HandlerState& s = gamepad_state;
  PadState& pad = pad_state();
  s.wheel_sector = 4;
  // Axes that are not read leave every field as it was.
  for (std::uint16_t code :
       std::array<std::uint16_t, 6>{ABS_RX, ABS_RY, ABS_THROTTLE, ABS_HAT0X, ABS_HAT0Y, ABS_MISC}) {
    feed(EV_ABS, code, 3);
  }
  EXPECT_EQ(s.x_offset, 0);
  EXPECT_EQ(s.y_offset, 0);
  EXPECT_EQ(pad.z_offset, 0);
  EXPECT_EQ(pad.rz_offset, 0);
  EXPECT_EQ(s.wheel_sector, 4);

  // Each axis is measured against its own centre; the centre itself is 0.
  feed(EV_ABS, ABS_X, 200);
  feed(EV_ABS, ABS_Y, 511);
  feed(EV_ABS, ABS_Z, -128);
  feed(EV_ABS, ABS_RZ, 127);
  EXPECT_EQ(s.x_offset, 73);
  EXPECT_EQ(s.y_offset, 0);
  EXPECT_EQ(pad.z_offset, -128);
  EXPECT_EQ(pad.rz_offset, 0);

  // Values far outside the pad's own limits: no overflow.
  feed(EV_ABS, ABS_Z, kMax);
  EXPECT_EQ(pad.z_offset, kMax);
  feed(EV_ABS, ABS_RZ, kMin);
  EXPECT_EQ(pad.rz_offset, kMin);
  EXPECT_TRUE(emitted().empty());
}

// Records from a descriptor that holds no pad (never taken, or outside the
// table) are no one's: nothing changes and nothing is written.
TEST(VantorelAxes, RecordsOfNoPadChangeNothing) {
  prepare(kByte, kByte, kByte, kByte);
  for (int fd : {kOtherPad, -1, FD_SETSIZE, std::numeric_limits<int>::max()}) {
    feed(EV_ABS, ABS_X, 255, fd);
    feed(EV_ABS, ABS_Z, 255, fd);
    feed(EV_KEY, BTN_PINKIE, 1, fd);
  }
  alarm_handler(SIGALRM);
  EXPECT_EQ(gamepad_state.x_offset, 0);
  EXPECT_EQ(gamepad_state.z_pad, kPad);
  EXPECT_EQ(pad_state().z_offset, 0);
  EXPECT_TRUE(emitted().empty()) << testing::PrintToString(emitted());
}

// ---- circular scroll ----

struct WheelStep {
  std::uint16_t code;  // ABS_X or ABS_Y
  std::int32_t value;
  std::int32_t sector;  // wheel_sector afterwards
  std::int32_t amount;  // report_scroll's amount, 0 for none
};

struct WheelCase {
  std::string name;
  Limits x;
  Limits y;
  std::int32_t start_x;  // start offsets and sector
  std::int32_t start_y;
  std::int32_t start_sector;
  std::vector<WheelStep> steps;
};

class Wheel : public ::testing::TestWithParam<WheelCase> {};

TEST_P(Wheel, FollowsTheTranscript) {
  const WheelCase& c = GetParam();
  prepare(c.x, c.y, kByte, kByte);
  HandlerState& s = gamepad_state;
  s.x_offset = c.start_x;
  s.y_offset = c.start_y;
  s.wheel_sector = c.start_sector;
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const WheelStep& step = c.steps[i];
    clear_emitted();
    feed(EV_ABS, step.code, step.value);
    std::vector<Emitted> expected;
    if (step.amount != 0) expected = report(scrolled(step.amount));
    EXPECT_EQ(emitted(), expected)
        << "step " << i << " (" << s.x_offset << ", " << s.y_offset << ")";
    EXPECT_EQ(s.wheel_sector, step.sector) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    VantorelTranscripts, Wheel,
    ::testing::Values(
        WheelCase{"ClockwiseTurn",
                  kByte,
                  kByte,
                  0,
                  0,
                  0,
                  {{ABS_Y, 0, 1, 0},
                   {ABS_X, 255, 2, 1},
                   {ABS_Y, 127, 3, 1},
                   {ABS_Y, 255, 4, 1},
                   {ABS_X, 127, 5, 1},
                   {ABS_X, 0, 6, 1},
                   {ABS_Y, 127, 7, 1},
                   {ABS_Y, 0, 8, 1},
                   {ABS_X, 127, 1, 1}}},
        WheelCase{"AnticlockwiseTurn",
                  kByte,
                  kByte,
                  0,
                  0,
                  0,
                  {{ABS_Y, 0, 1, 0},
                   {ABS_X, 0, 8, -1},
                   {ABS_Y, 127, 7, -1},
                   {ABS_Y, 255, 6, -1},
                   {ABS_X, 127, 5, -1},
                   {ABS_X, 255, 4, -1},
                   {ABS_Y, 127, 3, -1},
                   {ABS_Y, 0, 2, -1},
                   {ABS_X, 127, 1, -1}}},
        WheelCase{"TwoSectorsClockwise", kByte, kByte, 128, -127, 2, {{ABS_Y, 255, 4, 2}}},
        WheelCase{"TwoSectorsAnticlockwise", kByte, kByte, 128, -127, 2, {{ABS_X, 0, 8, -2}}},
        WheelCase{"OppositeSectorScrollsNothing", kByte, kByte, 0, -127, 1, {{ABS_Y, 255, 5, 0}}},
        WheelCase{"CentreZoneThreshold",
                  kByte,
                  kByte,
                  0,
                  0,
                  0,
                  {{ABS_X, 227, 0, 0}, {ABS_X, 228, 3, 0}, {ABS_X, 227, 0, 0}}},
        WheelCase{"ThroughTheCentreZone",
                  kByte,
                  kByte,
                  128,
                  0,
                  3,
                  {{ABS_X, 127, 0, 0}, {ABS_Y, 255, 5, 0}}},
        WheelCase{"SameSector", kByte, kByte, 128, 0, 3, {{ABS_X, 250, 3, 0}}},
        WheelCase{"FromRestTheFirstSectorScrollsNothing",
                  kByte,
                  kByte,
                  0,
                  0,
                  0,
                  {{ABS_X, 255, 3, 0}, {ABS_Y, 255, 4, 1}}},
        // Each axis has its own threshold: 101 for 0..255, 408 for 0..1023.
        WheelCase{"SeparateThresholds",
                  kByte,
                  {0, 1023},
                  0,
                  0,
                  0,
                  {{ABS_Y, 918, 0, 0}, {ABS_Y, 919, 5, 0}, {ABS_Y, 511, 0, 0}, {ABS_X, 228, 3, 0}}},
        // Threshold 0: the centre zone is empty and rest is "up and left".
        WheelCase{"RangeBelowFour",
                  {0, 3},
                  {0, 3},
                  0,
                  0,
                  0,
                  {{ABS_X, 1, 8, 0}, {ABS_X, 3, 3, 0}, {ABS_Y, 0, 2, -1}, {ABS_X, 1, 1, -1}}},
        // An axis of the first stick left out: no circle, no scroll, no sector.
        WheelCase{"LeftOutAxisScrollsNothing",
                  {0, 0},
                  kByte,
                  0,
                  0,
                  0,
                  {{ABS_Y, 0, 0, 0},
                   {ABS_X, 255, 0, 0},
                   {ABS_Y, 127, 0, 0},
                   {ABS_Y, 255, 0, 0},
                   {ABS_X, 0, 0, 0}}}),
    CaseName());

struct SectorCase {
  std::int32_t x;
  std::int32_t y;
  std::int32_t sector;
};

std::string case_name(const SectorCase& c) {
  std::string name = "X";
  name += spelled(c.x);
  name += 'Y';
  name += spelled(c.y);
  return name;
}
void PrintTo(const SectorCase& c, std::ostream* out) {
  *out << case_name(c);
}

class Sectors : public ::testing::TestWithParam<SectorCase> {};

// Positions classified from rest: the sector is stored, nothing is written.
TEST_P(Sectors, Classify) {
  const SectorCase& c = GetParam();
  prepare(kByte, kByte, kByte, kByte);
  gamepad_state.x_offset = c.x;
  gamepad_state.y_offset = c.y;
  update_wheel(&gamepad_state);
  EXPECT_EQ(gamepad_state.wheel_sector, c.sector);
  EXPECT_TRUE(emitted().empty());
}

INSTANTIATE_TEST_SUITE_P(VantorelPositions, Sectors,
                         ::testing::Values(
                             // The diagonals, from either side of them.
                             SectorCase{120, -60, 2}, SectorCase{120, 60, 4},
                             SectorCase{-120, 60, 6}, SectorCase{-120, -60, 8},
                             SectorCase{60, -120, 2}, SectorCase{60, 120, 4},
                             SectorCase{-60, 120, 6}, SectorCase{-60, -120, 8},
                             // Just past twice the other offset: the straight sectors.
                             SectorCase{121, -60, 3}, SectorCase{-121, 60, 7},
                             SectorCase{60, 121, 5}, SectorCase{-60, -121, 1},
                             // The centre zone is a rectangle: far out on a diagonal, still inside.
                             SectorCase{90, -90, 0}, SectorCase{100, 100, 0}, SectorCase{0, 0, 0},
                             SectorCase{101, -100, 2}, SectorCase{-100, -101, 8},
                             SectorCase{0, -101, 1}, SectorCase{-101, 0, 7}),
                         [](const ::testing::TestParamInfo<SectorCase>& p) {
                           return case_name(p.param);
                         });

TEST(VantorelSectors, OffsetsBeyondThirtyTwoBitArithmetic) {
  prepare({kMin, kMax}, {kMin, kMax}, kByte, kByte);
  struct {
    std::int32_t x, y, sector;
  } cases[] = {{kMin, 0, 7},       {kMax, 0, 3},    {0, kMin, 1},
               {kMin, kMin, 8},    {kMax, kMax, 4}, {kMax / 2 + 1, kMax, 4},
               {kMax / 2, kMax, 5}};
  for (const auto& c : cases) {
    gamepad_state.wheel_sector = 0;
    gamepad_state.x_offset = c.x;
    gamepad_state.y_offset = c.y;
    update_wheel(&gamepad_state);
    EXPECT_EQ(gamepad_state.wheel_sector, c.sector) << c.x << ", " << c.y;
  }
}

// A stick moved smoothly around a circle of radius 127, one axis record at a
// time as a gamepad sends them.  Near each diagonal the circle cuts through
// the rectangular centre zone, which must cost no record.
struct CircleCase {
  std::string name;
  int direction;  // 1 clockwise, -1 anticlockwise
  std::vector<std::int32_t> sectors;
  std::int32_t amount;  // report_scroll's amount for each step
};

class Circle : public ::testing::TestWithParam<CircleCase> {};

TEST_P(Circle, EightRecordsPerTurn) {
  const CircleCase& c = GetParam();
  prepare(kByte, kByte, kByte, kByte);
  std::vector<std::int32_t> visited;
  std::int32_t last_x = 127;
  std::int32_t last_y = 127;
  for (int degree = 0; degree <= 360; ++degree) {
    double angle = c.direction * degree * std::numbers::pi / 180.0;
    auto x = static_cast<std::int32_t>(127 + std::lround(127.0 * std::sin(angle)));
    auto y = static_cast<std::int32_t>(127 - std::lround(127.0 * std::cos(angle)));
    if (x != last_x) feed(EV_ABS, ABS_X, x);
    if (y != last_y) feed(EV_ABS, ABS_Y, y);
    last_x = x;
    last_y = y;
    if (visited.empty() || visited.back() != gamepad_state.wheel_sector) {
      visited.push_back(gamepad_state.wheel_sector);
    }
  }
  EXPECT_EQ(visited, c.sectors);
  std::vector<Emitted> expected;
  for (int i = 0; i < 8; ++i) {
    auto r = report(scrolled(c.amount));
    expected.insert(expected.end(), r.begin(), r.end());
  }
  EXPECT_EQ(emitted(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    VantorelTurns, Circle,
    ::testing::Values(
        CircleCase{"Clockwise", 1, {1, 2, 0, 2, 3, 4, 0, 4, 5, 6, 0, 6, 7, 8, 0, 8, 1}, 1},
        CircleCase{"Anticlockwise", -1, {1, 8, 0, 8, 7, 6, 0, 6, 5, 4, 0, 4, 3, 2, 0, 2, 1}, -1}),
    CaseName());

// ---- the pointer tick ----

struct TickCase {
  std::string name;
  Limits limits;
  std::int32_t value;                                // axis value fed before the ticks
  std::array<std::optional<std::int32_t>, 2> ticks;  // value written by each tick, if any
  std::int32_t offset_after;                         // the offset left in the state record
};

class Tick : public ::testing::TestWithParam<TickCase> {
 protected:
  // Feeds one second-stick axis, ticks twice and checks what each tick wrote.
  void check(std::uint16_t axis, std::uint16_t rel, const std::atomic<std::int32_t>& offset) {
    const TickCase& c = GetParam();
    prepare(c.limits, c.limits, c.limits, c.limits);
    feed(EV_ABS, axis, c.value);
    for (std::size_t t = 0; t < 2; ++t) {
      clear_emitted();
      alarm_handler(SIGALRM);
      std::vector<Emitted> expected;
      if (c.ticks[t]) expected = report(sent(EV_REL, rel, *c.ticks[t]));
      EXPECT_EQ(emitted(), expected) << "tick " << t;
    }
    EXPECT_EQ(offset.load(), c.offset_after);
  }
};

TEST_P(Tick, MovesAlongX) {
  check(ABS_Z, REL_X, pad_state().z_offset);
}
TEST_P(Tick, MovesAlongY) {
  check(ABS_RZ, REL_Y, pad_state().rz_offset);
}

INSTANTIATE_TEST_SUITE_P(
    VantorelValues, Tick,
    ::testing::Values(
        // The positive extreme of an odd range steps back once and stays there.
        TickCase{"ByteFullPositive", kByte, 255, {9, 9}, 127},
        TickCase{"ByteFullNegative", kByte, 0, {-9, -9}, -127},
        TickCase{"ByteSmall", kByte, 140, {1, 1}, 13},
        TickCase{"ByteZeroQuotientStillWritten", kByte, 139, {0, 0}, 12},
        TickCase{"ByteCentre", kByte, 127, {std::nullopt, std::nullopt}, 0},
        // Centred on 0: uneven extremes are kept.
        TickCase{"SignedFullPositive", {-128, 127}, 127, {9, 9}, 127},
        TickCase{"SignedFullNegative", {-128, 127}, -128, {-10, -10}, -128},
        // Even range: no step back.
        TickCase{"EvenFullPositive", {0, 254}, 254, {10, 10}, 127},
        TickCase{"EvenFullNegative", {0, 254}, 0, {-10, -10}, -127},
        // Range 1: the step back reaches 0; that tick still writes, the next does not.
        TickCase{"RangeOne", {0, 1}, 1, {0, std::nullopt}, 0},
        TickCase{"RangeThree", {0, 3}, 3, {6, 6}, 1},
        // Left out: not read, no division by zero, no record.
        TickCase{"LeftOutAxis", {5, 5}, 200, {std::nullopt, std::nullopt}, 0},
        // A product with 20 beyond 32 bits is clamped, not overflowed.
        TickCase{"HugeOffsetClamped", {0, 2}, kMax, {kMax, kMax}, kMax - 1},
        TickCase{"HugeNegativeOffsetClamped", {0, 2}, kMin, {kMin, kMin}, kMin},
        TickCase{"WidestAxis", {kMin, kMax}, kMax, {20, 20}, kMax}),
    CaseName());

TEST(VantorelTickBothAxes, XBeforeYInOneReport) {
  prepare(kByte, kByte, kByte, kByte);
  feed(EV_ABS, ABS_Z, 255);
  feed(EV_ABS, ABS_RZ, 0);
  alarm_handler(SIGALRM);
  EXPECT_EQ(emitted(),
            (std::vector<Emitted>{sent(EV_REL, REL_X, 9), sent(EV_REL, REL_Y, -9), syn()}));
  EXPECT_EQ(pad_state().z_offset, 127);
  EXPECT_EQ(pad_state().rz_offset, -127);
}

TEST(VantorelTickBothAxes, OnlyTheLastOffsetOfABurstCounts) {
  prepare(kByte, kByte, kByte, kByte);
  for (std::int32_t v : {255, 0, 200, 140}) feed(EV_ABS, ABS_RZ, v);
  alarm_handler(SIGALRM);
  EXPECT_EQ(emitted(), report(sent(EV_REL, REL_Y, 1)));
}

TEST(VantorelTickBothAxes, AtRestNothingTickAfterTick) {
  prepare(kByte, kByte, kByte, kByte);
  feed(EV_ABS, ABS_Z, 255);
  feed(EV_ABS, ABS_Z, 127);
  feed(EV_ABS, ABS_RZ, 127);
  for (int t = 0; t < 3; ++t) alarm_handler(SIGALRM);
  EXPECT_TRUE(emitted().empty());
}

// ---- start and stop of the tick on the real timer ----

struct TimerCase {
  std::string name;
  itimerval before;    // the process's real-time timer before the handler starts
  bool alarm_blocked;  // SIGALRM blocked then, as a launcher's mask may leave it
};

sigset_t alarm_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  return set;
}

class Timer : public ::testing::TestWithParam<TimerCase> {
 protected:
  void TearDown() override {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    signal(SIGALRM, SIG_DFL);
    sigset_t alarm = alarm_only();
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
  }
};

// Runs init_event_handler on pipes, which are no event devices: every axis
// query fails, so every axis is left out and the tick can write nothing.
// Returns what the handler wrote to standard error meanwhile.
std::string init_on_pipes(const std::vector<int>& read_ends) {
  int err_pipe[2];
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  int saved_stderr = dup(STDERR_FILENO);
  dup2(err_pipe[1], STDERR_FILENO);
  HandlerState* s = init_event_handler(static_cast<int>(read_ends.size()), read_ends.data());
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  close(err_pipe[1]);
  EXPECT_EQ(s, &gamepad_state);
  char text[512];
  ssize_t got = read(err_pipe[0], text, sizeof text);
  close(err_pipe[0]);
  return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

TEST_P(Timer, StartsAndRestores) {
  const TimerCase& c = GetParam();
  ASSERT_EQ(setitimer(ITIMER_REAL, &c.before, nullptr), 0);
  sigset_t alarm = alarm_only();
  if (c.alarm_blocked) {
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &alarm, nullptr), 0);
  }
  int source[2];
  ASSERT_EQ(pipe2(source, O_CLOEXEC), 0);

  // Leftovers of an earlier run are reset.
  prepare(kByte, kByte, kByte, kByte);
  gamepad_state.wheel_sector = 5;
  gamepad_state.x_offset = 3;
  gamepad_state.y_offset = -4;
  pad_state().z_offset = 60;
  pad_state().rz_offset = -60;

  EXPECT_EQ(init_on_pipes({source[0]}),
            "vantorel: axes left out, missing or without range on the first device: "
            "ABS_X ABS_Y ABS_Z ABS_RZ\n");
  HandlerState& s = gamepad_state;
  const PadState& pad = pad_state(source[0]);
  EXPECT_EQ(pad.layout, &joystick_layout);
  EXPECT_EQ(pad_state().layout, nullptr) << "a pad of the run before is forgotten";
  for (std::int32_t field :
       {s.wheel_sector, s.x_offset, s.y_offset, s.x_range, s.y_range, pad.z_offset.load(),
        pad.rz_offset.load(), pad.axes[0].range, pad.axes[1].range, pad.axes[2].range,
        pad.axes[3].range, pad_state().z_offset.load(), pad_state().rz_offset.load()}) {
    EXPECT_EQ(field, 0);
  }
  EXPECT_EQ(s.z_pad, source[0]);
  EXPECT_EQ(s.rz_pad, source[0]);

  // Whatever mask it started with, the tick is let through.
  sigset_t mask;
  ASSERT_EQ(sigprocmask(SIG_BLOCK, nullptr, &mask), 0);
  EXPECT_EQ(sigismember(&mask, SIGALRM), 0);

  struct sigaction running {};
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &running), 0);
  EXPECT_TRUE(running.sa_handler == &alarm_handler);
  EXPECT_NE(running.sa_flags & SA_RESTART, 0);
  EXPECT_EQ(static_cast<unsigned>(running.sa_flags) & (SA_NODEFER | SA_RESETHAND | SA_SIGINFO), 0u);
  itimerval ticking{};
  ASSERT_EQ(getitimer(ITIMER_REAL, &ticking), 0);
  EXPECT_EQ(ticking.it_interval.tv_sec, 0);
  EXPECT_EQ(ticking.it_interval.tv_usec, 50000);

  finalize_event_hander(&gamepad_state);

  struct sigaction stopped {};
  ASSERT_EQ(sigaction(SIGALRM, nullptr, &stopped), 0);
  EXPECT_TRUE(stopped.sa_handler == SIG_DFL);
  // The timer is left disarmed, also one armed before the start: with the
  // default action back, its next expiry would kill the process.
  itimerval after{};
  ASSERT_EQ(getitimer(ITIMER_REAL, &after), 0);
  EXPECT_EQ(after.it_interval.tv_sec, 0);
  EXPECT_EQ(after.it_interval.tv_usec, 0);
  EXPECT_EQ(after.it_value.tv_sec, 0);
  EXPECT_EQ(after.it_value.tv_usec, 0);

  close(source[0]);
  close(source[1]);
}

INSTANTIATE_TEST_SUITE_P(VantorelSettings, Timer,
                         ::testing::Values(TimerCase{"NoTimerBefore", {{0, 0}, {0, 0}}, false},
                                           TimerCase{"LongTimerBefore", {{7, 0}, {1000, 0}}, false},
                                           TimerCase{"AlarmBlockedBefore", {{0, 0}, {0, 0}}, true}),
                         CaseName());

// ---- the standard gamepad layout ----

// Runs a case on the standard layout and puts the joystick layout back after
// it, so every other case runs on the layout it was written for.
template <class Base>
class OnStandardLayout : public Base {
 protected:
  void SetUp() override { case_layout = &standard_layout; }
  void TearDown() override { case_layout = &joystick_layout; }
};

// xpad's sticks; hid-playstation's are 0 to 255 (kByte).
constexpr Limits kXboxStick{-32768, 32767};

class StandardButtons : public OnStandardLayout<::testing::TestWithParam<ButtonCase>> {};

TEST_P(StandardButtons, EmitTheirReports) {
  prepare(kXboxStick, kXboxStick, kXboxStick, kXboxStick);
  for (const InputRecord& r : GetParam().in) feed(r.type, r.code, r.value);
  EXPECT_EQ(emitted(), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    VantorelTable, StandardButtons,
    ::testing::Values(
        ButtonCase{
            "SouthIsLeftButton",
            {{EV_KEY, BTN_SOUTH, 1}, {EV_KEY, BTN_SOUTH, 2}, {EV_KEY, BTN_SOUTH, 0}},
            join({key_report(BTN_LEFT, 1), key_report(BTN_LEFT, 2), key_report(BTN_LEFT, 0)})},
        ButtonCase{"EastIsRightButton",
                   {{EV_KEY, BTN_EAST, 1}, {EV_KEY, BTN_EAST, 0}},
                   join({key_report(BTN_RIGHT, 1), key_report(BTN_RIGHT, 0)})},
        ButtonCase{
            "NorthIsHomeAnyValue",
            {{EV_KEY, BTN_NORTH, 1}, {EV_KEY, BTN_NORTH, 42}, {EV_KEY, BTN_NORTH, 0}},
            join({key_report(KEY_HOME, 1), key_report(KEY_HOME, 42), key_report(KEY_HOME, 0)})},
        ButtonCase{"WestIsEnd",
                   {{EV_KEY, BTN_WEST, 1}, {EV_KEY, BTN_WEST, 0}},
                   join({key_report(KEY_END, 1), key_report(KEY_END, 0)})},
        ButtonCase{"LeftShoulderChordPageUpOnReleaseOnly",
                   {{EV_KEY, BTN_TL, 1}, {EV_KEY, BTN_TL, 2}, {EV_KEY, BTN_TL, 0}},
                   ctrl_chord(KEY_PAGEUP)},
        ButtonCase{"RightShoulderChordPageDown",
                   {{EV_KEY, BTN_TR, 1}, {EV_KEY, BTN_TR, 0}},
                   ctrl_chord(KEY_PAGEDOWN)},
        ButtonCase{
            "SelectChordW", {{EV_KEY, BTN_SELECT, 1}, {EV_KEY, BTN_SELECT, 0}}, ctrl_chord(KEY_W)},
        ButtonCase{"StartChordT", {{EV_KEY, BTN_START, 0}}, ctrl_chord(KEY_T)},
        ButtonCase{"ChordIgnoresOtherValues",
                   {{EV_KEY, BTN_TL, 7}, {EV_KEY, BTN_TR, -1}, {EV_KEY, BTN_START, 1}},
                   {}},
        // Inside the table's span (BTN_C, BTN_Z, the trigger buttons), just
        // outside it on either side, and the pad's further buttons.
        ButtonCase{"ButtonsWithoutAFunction",
                   {{EV_KEY, BTN_C, 1},
                    {EV_KEY, BTN_C, 0},
                    {EV_KEY, BTN_Z, 0},
                    {EV_KEY, BTN_TL2, 1},
                    {EV_KEY, BTN_TL2, 0},
                    {EV_KEY, BTN_TR2, 1},
                    {EV_KEY, BTN_TR2, 0},
                    {EV_KEY, BTN_DEAD, 0},
                    {EV_KEY, BTN_MODE, 1},
                    {EV_KEY, BTN_MODE, 0},
                    {EV_KEY, BTN_THUMBL, 0},
                    {EV_KEY, BTN_THUMBR, 0},
                    {EV_KEY, BTN_DPAD_UP, 0},
                    {EV_KEY, BTN_TRIGGER_HAPPY1, 0},
                    {EV_KEY, KEY_A, 0},
                    {EV_KEY, BTN_LEFT, 1}},
                   {}},
        // The joystick layout's buttons mean nothing here.
        ButtonCase{"JoystickButtonsGiveNothing",
                   {{EV_KEY, BTN_TRIGGER, 0},
                    {EV_KEY, BTN_THUMB, 1},
                    {EV_KEY, BTN_THUMB2, 0},
                    {EV_KEY, BTN_TOP, 1},
                    {EV_KEY, BTN_TOP2, 0},
                    {EV_KEY, BTN_PINKIE, 1},
                    {EV_KEY, BTN_BASE, 0},
                    {EV_KEY, BTN_BASE2, 1}},
                   {}},
        ButtonCase{"ButtonCodesOfOtherTypes",
                   {{EV_MSC, BTN_SOUTH, 0}, {EV_ABS, BTN_EAST, 1}, {EV_REL, BTN_TL, 0}},
                   {}}),
    CaseName());

class VantorelStandardAxes : public OnStandardLayout<::testing::Test> {};

// The analogue triggers rest at the low end of their range and are pulled to
// the high end: neither, nor the release back to rest, may reach an offset.
TEST_F(VantorelStandardAxes, TriggersAtEitherEndChangeNothingAndNeverMoveThePointer) {
  prepare(kXboxStick, kXboxStick, kXboxStick, kXboxStick);
  HandlerState& s = gamepad_state;
  s.wheel_sector = 3;
  for (std::int32_t value : {0, 1023, 0, 255, kMin, kMax, 0}) {
    feed(EV_ABS, ABS_Z, value);
    feed(EV_ABS, ABS_RZ, value);
    alarm_handler(SIGALRM);
  }
  for (std::uint16_t code :
       std::array<std::uint16_t, 4>{ABS_THROTTLE, ABS_HAT0X, ABS_HAT0Y, ABS_MISC})
    feed(EV_ABS, code, 1);
  alarm_handler(SIGALRM);
  EXPECT_EQ(s.x_offset, 0);
  EXPECT_EQ(s.y_offset, 0);
  EXPECT_EQ(pad_state().z_offset, 0);
  EXPECT_EQ(pad_state().rz_offset, 0);
  EXPECT_EQ(s.wheel_sector, 3);
  EXPECT_TRUE(emitted().empty()) << testing::PrintToString(emitted());
}

TEST_F(VantorelStandardAxes, SecondStickMovesThePointerOnTheTick) {
  prepare(kXboxStick, kXboxStick, kXboxStick, kXboxStick);
  feed(EV_ABS, ABS_RX, 32767);
  feed(EV_ABS, ABS_RY, -32768);
  EXPECT_TRUE(emitted().empty()) << "nothing before the tick";
  alarm_handler(SIGALRM);
  EXPECT_EQ(emitted(),
            (std::vector<Emitted>{sent(EV_REL, REL_X, 9), sent(EV_REL, REL_Y, -10), syn()}));
  // The triggers pulled meanwhile change nothing of it.
  clear_emitted();
  feed(EV_ABS, ABS_Z, 1023);
  feed(EV_ABS, ABS_RZ, 1023);
  alarm_handler(SIGALRM);
  EXPECT_EQ(emitted(),
            (std::vector<Emitted>{sent(EV_REL, REL_X, 9), sent(EV_REL, REL_Y, -10), syn()}));
}

TEST_F(VantorelStandardAxes, FirstStickTurnedClockwiseScrollsEightSteps) {
  prepare(kXboxStick, kXboxStick, kXboxStick, kXboxStick);
  const std::pair<std::uint16_t, std::int32_t> turn[] = {
      {ABS_Y, -32768}, {ABS_X, 32767}, {ABS_Y, 0},      {ABS_Y, 32767}, {ABS_X, 0},
      {ABS_X, -32768}, {ABS_Y, 0},     {ABS_Y, -32768}, {ABS_X, 0}};
  for (auto [code, value] : turn) feed(EV_ABS, code, value);
  std::vector<Emitted> expected;
  for (int i = 0; i < 8; ++i) expected = join({expected, report(scrolled(1))});
  EXPECT_EQ(emitted(), expected);
}

class StandardTick : public OnStandardLayout<Tick> {};

TEST_P(StandardTick, RxMovesAlongX) {
  check(ABS_RX, REL_X, pad_state().z_offset);
}
TEST_P(StandardTick, RyMovesAlongY) {
  check(ABS_RY, REL_Y, pad_state().rz_offset);
}

// The sticks of the two families of drivers: xpad's -32768..32767 and
// hid-playstation's 0..255.
INSTANTIATE_TEST_SUITE_P(
    VantorelValues, StandardTick,
    ::testing::Values(TickCase{"XboxFullPositive", kXboxStick, 32767, {9, 9}, 32767},
                      TickCase{"XboxFullNegative", kXboxStick, -32768, {-10, -10}, -32768},
                      TickCase{"XboxSmall", kXboxStick, 3277, {1, 1}, 3277},
                      TickCase{"XboxCentre", kXboxStick, 0, {std::nullopt, std::nullopt}, 0},
                      TickCase{"PlayStationFullPositive", kByte, 255, {9, 9}, 127},
                      TickCase{"PlayStationFullNegative", kByte, 0, {-9, -9}, -127},
                      // Its sticks rest at 128, one unit off the computed centre.
                      TickCase{"PlayStationRest", kByte, 128, {0, 0}, 1}),
    CaseName());

// ---- pads side by side ----

// A pad of a case: its descriptor, its layout and its four axes' limits, in
// the layout's order.
struct PadSetup {
  int fd;
  const Layout* layout;
  Limits x, y, z, rz;
  bool operator==(const PadSetup&) const = default;
};

// A record from the pad on `fd`, or a tick.
struct SideStep {
  int fd;
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
};
constexpr SideStep kTickStep{-1, 0, 0, 0};

struct SideCase {
  std::string name;
  std::vector<PadSetup> pads;
  std::vector<SideStep> steps;
  std::vector<Emitted> out;
};

std::vector<Emitted> run_side_by_side(const std::vector<PadSetup>& pads,
                                      const std::vector<SideStep>& steps) {
  reset_state(gamepad_state);
  for (const PadSetup& p : pads) {
    take_pad(gamepad_state, p.fd, *p.layout, calibrated(p.x, p.y, p.z, p.rz));
  }
  clear_emitted();
  for (const SideStep& step : steps) {
    if (step.fd == kTickStep.fd) {
      alarm_handler(SIGALRM);
    } else {
      feed(step.type, step.code, step.value, step.fd);
    }
  }
  return emitted();
}

class SidePads : public ::testing::TestWithParam<SideCase> {};

// Pads of one kind and the same limits are also run as one pad, every
// record from the first: they must write exactly what that pad writes.
TEST_P(SidePads, EachPadIsReadWithItsOwnLayoutAndRanges) {
  const SideCase& c = GetParam();
  EXPECT_EQ(run_side_by_side(c.pads, c.steps), c.out);

  PadSetup one = c.pads[0];
  bool one_kind = true;
  for (PadSetup p : c.pads) {
    p.fd = one.fd;
    one_kind = one_kind && p == one;
  }
  if (!one_kind) return;
  std::vector<SideStep> steps = c.steps;
  for (SideStep& step : steps) {
    if (step.fd != kTickStep.fd) step.fd = one.fd;
  }
  EXPECT_EQ(run_side_by_side({one}, steps), c.out) << "as one pad";
}

constexpr PadSetup kJoystickPad{kPad, &joystick_layout, kByte, kByte, kByte, kByte};
// An Xbox pad: its stick axes are ABS_X, ABS_Y, ABS_RX and ABS_RY.
constexpr PadSetup kXboxPad{kOtherPad,  &standard_layout, kXboxStick,
                            kXboxStick, kXboxStick,       kXboxStick};
constexpr PadSetup kPlayStationPad{kOtherPad, &standard_layout, kByte, kByte, kByte, kByte};
constexpr PadSetup kSecondJoystickPad{kOtherPad, &joystick_layout, kByte, kByte, kByte, kByte};

// One report of a tick.
std::vector<Emitted> tick_report(std::optional<std::int32_t> x, std::optional<std::int32_t> y) {
  std::vector<Emitted> out;
  if (x) out.push_back(sent(EV_REL, REL_X, *x));
  if (y) out.push_back(sent(EV_REL, REL_Y, *y));
  if (!out.empty()) out.push_back(syn());
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    VantorelTranscripts, SidePads,
    ::testing::Values(
        // Read with the joystick pad's layout, the Xbox pad's triggers were
        // its second stick, and 0 against that pad's centre ran the pointer
        // away on every tick.
        SideCase{"StandardTriggersPulledAndLetGoGiveNoMotion",
                 {kJoystickPad, kXboxPad},
                 {{kPad, EV_ABS, ABS_Z, 127},
                  {kPad, EV_ABS, ABS_RZ, 127},
                  {kOtherPad, EV_ABS, ABS_Z, 1023},
                  {kOtherPad, EV_ABS, ABS_RZ, 1023},
                  kTickStep,
                  {kOtherPad, EV_ABS, ABS_Z, 0},
                  {kOtherPad, EV_ABS, ABS_RZ, 0},
                  kTickStep,
                  kTickStep},
                 {}},
        SideCase{"StandardTriggersLeaveTheOtherPadsPointerAlone",
                 {kJoystickPad, kXboxPad},
                 {{kPad, EV_ABS, ABS_Z, 255},
                  kTickStep,
                  {kOtherPad, EV_ABS, ABS_Z, 1023},
                  {kOtherPad, EV_ABS, ABS_RZ, 1023},
                  kTickStep,
                  {kOtherPad, EV_ABS, ABS_Z, 0},
                  {kOtherPad, EV_ABS, ABS_RZ, 0},
                  kTickStep},
                 join({tick_report(9, {}), tick_report(9, {}), tick_report(9, {})})},
        // On each axis the pad that sent last moves the pointer, by its own
        // offset against its own range: -32768 on the Xbox pad is -10, not
        // thousands against the joystick pad's 0..255.
        SideCase{"EachSecondStickAgainstItsOwnCentreAndRange",
                 {kJoystickPad, kXboxPad},
                 {{kPad, EV_ABS, ABS_Z, 255},
                  kTickStep,
                  {kOtherPad, EV_ABS, ABS_RX, -32768},
                  kTickStep,
                  {kOtherPad, EV_ABS, ABS_RY, 32767},
                  kTickStep,
                  {kPad, EV_ABS, ABS_RZ, 0},
                  kTickStep,
                  {kOtherPad, EV_ABS, ABS_RX, 0},
                  kTickStep,
                  {kPad, EV_ABS, ABS_RZ, 127},
                  kTickStep},
                 join({tick_report(9, {}), tick_report(-10, {}), tick_report(-10, 9),
                       tick_report(-10, -9), tick_report({}, -9)})},
        // Two pads of the standard layout with their own ranges: the
        // PlayStation pad's stick rests one unit off its centre, whose
        // step is 0, as it is on that pad alone.
        SideCase{"TwoStandardPadsOfOtherRanges",
                 {{kPad, &standard_layout, kXboxStick, kXboxStick, kXboxStick, kXboxStick},
                  kPlayStationPad},
                 {{kPad, EV_ABS, ABS_RX, 32767},
                  kTickStep,
                  {kOtherPad, EV_ABS, ABS_RX, 255},
                  kTickStep,
                  {kOtherPad, EV_ABS, ABS_RX, 128},
                  kTickStep,
                  {kPad, EV_ABS, ABS_RX, 0},
                  kTickStep},
                 join({tick_report(9, {}), tick_report(9, {}), tick_report(0, {})})},
        // The first stick's offsets are shared, each measured against its own
        // pad's centre and with its own pad's threshold: 20000 is inside the
        // Xbox pad's centre zone (threshold 26214), however far out it is on
        // the joystick pad's 0..255.
        SideCase{"EachFirstStickAgainstItsOwnCentreAndThreshold",
                 {kJoystickPad, kXboxPad},
                 {{kOtherPad, EV_ABS, ABS_X, 20000},
                  {kOtherPad, EV_ABS, ABS_Y, 20000},
                  {kOtherPad, EV_ABS, ABS_X, 32767},
                  {kPad, EV_ABS, ABS_Y, 0},
                  {kPad, EV_ABS, ABS_X, 127}},
                 join({report(scrolled(-1)), report(scrolled(-2))})},
        // Two pads of one kind are one pad: on each axis the last record
        // counts, whichever pad sent it, and their buttons are one set.
        SideCase{
            "TwoJoystickPadsActAsOne",
            {kJoystickPad, kSecondJoystickPad},
            {{kPad, EV_ABS, ABS_Z, 255},
             kTickStep,
             {kOtherPad, EV_ABS, ABS_Z, 127},
             kTickStep,
             {kOtherPad, EV_ABS, ABS_RZ, 0},
             {kPad, EV_ABS, ABS_Z, 0},
             kTickStep,
             {kPad, EV_ABS, ABS_Y, 0},
             {kOtherPad, EV_ABS, ABS_X, 255},
             {kPad, EV_ABS, ABS_Y, 127},
             {kOtherPad, EV_KEY, BTN_PINKIE, 1},
             {kPad, EV_KEY, BTN_PINKIE, 0},
             {kOtherPad, EV_KEY, BTN_TRIGGER, 0}},
            join({tick_report(9, {}), tick_report(-9, -9), report(scrolled(1)), report(scrolled(1)),
                  key_report(BTN_LEFT, 1), key_report(BTN_LEFT, 0), ctrl_chord(KEY_W)})}),
    CaseName());

// ---- the choice of buttons ----

struct DetectionCase {
  std::string name;
  std::vector<std::uint16_t> keys;
  std::vector<std::uint16_t> axes;
  bool standard;
};

CapabilityBits bits_of(const DetectionCase& c) {
  CapabilityBits bits{};
  for (std::uint16_t key : c.keys) bits.keys[key / 8u] |= static_cast<std::uint8_t>(1u << key % 8u);
  for (std::uint16_t axis : c.axes) {
    bits.axes[axis / 8u] |= static_cast<std::uint8_t>(1u << axis % 8u);
  }
  return bits;
}

class Detection : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(Detection, ChoosesTheButtons) {
  const DetectionCase& c = GetParam();
  const Layout* expected = c.standard ? &standard_layout : &joystick_layout;
  EXPECT_EQ(&layout_for(bits_of(c)), expected);
}

const std::vector<std::uint16_t> kXpadButtons = {BTN_A,    BTN_B,      BTN_X,      BTN_Y,
                                                 BTN_TL,   BTN_TR,     BTN_SELECT, BTN_START,
                                                 BTN_MODE, BTN_THUMBL, BTN_THUMBR};

INSTANTIATE_TEST_SUITE_P(
    VantorelCapabilitySets, Detection,
    ::testing::Values(
        DetectionCase{"JoystickStyle",
                      {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP, BTN_TOP2, BTN_PINKIE, BTN_BASE,
                       BTN_BASE2, BTN_BASE3, BTN_BASE4},
                      {ABS_X, ABS_Y, ABS_Z, ABS_RZ, ABS_HAT0X, ABS_HAT0Y},
                      false},
        DetectionCase{"Xpad",
                      kXpadButtons,
                      {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_HAT0X, ABS_HAT0Y},
                      true},
        DetectionCase{"PlayStation",
                      {BTN_SOUTH, BTN_EAST, BTN_NORTH, BTN_WEST, BTN_TL, BTN_TR, BTN_TL2, BTN_TR2,
                       BTN_SELECT, BTN_START, BTN_MODE, BTN_THUMBL, BTN_THUMBR},
                      {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RY, ABS_RZ, ABS_HAT0X, ABS_HAT0Y},
                      true},
        // Only BTN_SOUTH counts: the axes play no part in the buttons.
        DetectionCase{"SouthAlone", {BTN_SOUTH}, {}, true},
        DetectionCase{"SouthWithoutRx", kXpadButtons, {ABS_X, ABS_Y, ABS_Z, ABS_RY, ABS_RZ}, true},
        DetectionCase{"SouthWithoutRy", kXpadButtons, {ABS_X, ABS_Y, ABS_Z, ABS_RX, ABS_RZ}, true},
        // A Game Pad whose second stick is on ABS_Z/ABS_RZ (Stadia, the
        // Xbox pads over Bluetooth, 8BitDo in D-input): named buttons.
        DetectionCase{"SouthWithSecondStickOnZ", kXpadButtons, {ABS_X, ABS_Y, ABS_Z, ABS_RZ}, true},
        DetectionCase{"RxRyWithoutSouth",
                      {BTN_TRIGGER, BTN_THUMB, BTN_EAST, BTN_NORTH},
                      {ABS_X, ABS_Y, ABS_RX, ABS_RY},
                      false},
        // BTN_EAST and up without BTN_SOUTH: the first code after the
        // joystick range that no Game Pad lacks.
        DetectionCase{"EastWithoutSouth", {BTN_EAST, BTN_NORTH, BTN_WEST}, {}, false},
        DetectionCase{"Neither", {KEY_A, BTN_LEFT}, {ABS_X, ABS_Y}, false},
        DetectionCase{"NothingDeclared", {}, {}, false}),
    CaseName());

// ---- the pointer's axes ----

// One axis of a pad as the kernel gives it: its limits and where it rests.
struct RestingAxis {
  std::uint16_t code;
  Limits limits;
  std::int32_t value;
};

struct PointerCase {
  std::string name;
  const Layout* layout;
  std::vector<RestingAxis> axes;
  std::optional<std::pair<int, int>> pointer;  // the codes along X and Y; none: undecided
};

StickAxes stick_axes(const std::vector<RestingAxis>& axes, StickValues* values) {
  StickAxes by_code{};
  *values = {};
  for (const RestingAxis& a : axes) {
    by_code[a.code] = calibrate_axis(a.limits.minimum, a.limits.maximum);
    (*values)[a.code] = a.value;
  }
  return by_code;
}

class PointerRule : public ::testing::TestWithParam<PointerCase> {};

TEST_P(PointerRule, TakesTheAxesThatRestAtTheirCentre) {
  const PointerCase& c = GetParam();
  StickValues values{};
  const StickAxes axes = stick_axes(c.axes, &values);
  const std::int32_t expected =
      c.pointer ? pointer_axes(c.pointer->first, c.pointer->second) : kPointerUndecided;
  EXPECT_EQ(pointer_axes_for(*c.layout, axes, values), expected);
}

constexpr Limits kWord{0, 65535};
const std::pair<int, int> kRxRy{ABS_RX, ABS_RY};
const std::pair<int, int> kZRz{ABS_Z, ABS_RZ};

// The pads the rule was made from, as their drivers give them, at rest;
// then the reports it cannot tell from, which wait for the next one.
INSTANTIATE_TEST_SUITE_P(
    VantorelPads, PointerRule,
    ::testing::Values(
        PointerCase{
            "DualSenseAndDualShock4",
            &standard_layout,
            {{ABS_RX, kByte, 128}, {ABS_RY, kByte, 128}, {ABS_Z, kByte, 0}, {ABS_RZ, kByte, 0}},
            kRxRy},
        PointerCase{"XpadSticksOffCentreTriggersAtZero",
                    &standard_layout,
                    {{ABS_RX, {-32768, 32767}, -310},
                     {ABS_RY, {-32768, 32767}, 190},
                     {ABS_Z, {0, 1023}, 0},
                     {ABS_RZ, {0, 1023}, 0}},
                    kRxRy},
        PointerCase{"SwitchProNoAnalogueTriggers",
                    &standard_layout,
                    {{ABS_RX, {-32767, 32767}, 120}, {ABS_RY, {-32767, 32767}, -80}},
                    kRxRy},
        PointerCase{"XboxOverBluetoothStickOnZRz",
                    &standard_layout,
                    {{ABS_Z, kWord, 32768}, {ABS_RZ, kWord, 32768}},
                    kZRz},
        PointerCase{"StadiaStickOnZRz",
                    &standard_layout,
                    {{ABS_Z, {1, 255}, 128}, {ABS_RZ, {1, 255}, 128}},
                    kZRz},
        PointerCase{
            "LunaTriggersOnRxRyAtZero",
            &standard_layout,
            {{ABS_RX, kByte, 0}, {ABS_RY, kByte, 0}, {ABS_Z, kByte, 128}, {ABS_RZ, kByte, 128}},
            kZRz},
        PointerCase{"XiaomiRxAtZeroAlone",
                    &standard_layout,
                    {{ABS_RX, kByte, 0}, {ABS_Z, kByte, 128}, {ABS_RZ, kByte, 128}},
                    kZRz},
        PointerCase{
            "TriggersThatRestAtTheTop",
            &standard_layout,
            {{ABS_RX, kByte, 255}, {ABS_RY, kByte, 255}, {ABS_Z, kByte, 127}, {ABS_RZ, kByte, 127}},
            kZRz},
        PointerCase{
            "DragonRise", &joystick_layout, {{ABS_Z, kByte, 127}, {ABS_RZ, kByte, 127}}, kZRz},
        // A pad made with every axis at its centre: the standard pair first.
        PointerCase{
            "BothPairsAtTheirCentre",
            &standard_layout,
            {{ABS_RX, kByte, 127}, {ABS_RY, kByte, 127}, {ABS_Z, kByte, 127}, {ABS_RZ, kByte, 127}},
            kRxRy},
        // A flight stick: its throttle at an end moves nothing, its twist
        // still moves the pointer, as on the joystick layout it always has.
        PointerCase{"FlightStickThrottleAtAnEnd",
                    &joystick_layout,
                    {{ABS_Z, kByte, 255}, {ABS_RZ, kByte, 128}},
                    std::pair<int, int>{kNoAxis, ABS_RZ}},
        PointerCase{"FlightStickThrottleAtTheOtherEnd",
                    &joystick_layout,
                    {{ABS_Z, kByte, 0}, {ABS_RZ, kByte, 128}},
                    std::pair<int, int>{kNoAxis, ABS_RZ}},
        // The band edges on 0..255 (centre 127, an eighth 31): up to 31
        // off is the centre, 96 off and more an end.
        PointerCase{
            "CentreBandEdge",
            &standard_layout,
            {{ABS_RX, kByte, 158}, {ABS_RY, kByte, 96}, {ABS_Z, kByte, 31}, {ABS_RZ, kByte, 223}},
            kRxRy},
        PointerCase{
            "JustOutsideTheCentreBand",
            &standard_layout,
            {{ABS_RX, kByte, 159}, {ABS_RY, kByte, 127}, {ABS_Z, kByte, 0}, {ABS_RZ, kByte, 0}},
            std::nullopt},
        PointerCase{
            "JustOutsideTheEndBand",
            &standard_layout,
            {{ABS_RX, kByte, 32}, {ABS_RY, kByte, 0}, {ABS_Z, kByte, 128}, {ABS_RZ, kByte, 128}},
            std::nullopt},
        // What a report made while the pad is held tells: nothing yet.
        PointerCase{
            "RightStickPushedAtTheFirstReport",
            &standard_layout,
            {{ABS_RX, kByte, 255}, {ABS_RY, kByte, 128}, {ABS_Z, kByte, 0}, {ABS_RZ, kByte, 0}},
            std::nullopt},
        PointerCase{
            "LunaStickPushedAtTheFirstReport",
            &standard_layout,
            {{ABS_RX, kByte, 0}, {ABS_RY, kByte, 0}, {ABS_Z, kByte, 255}, {ABS_RZ, kByte, 128}},
            std::nullopt},
        PointerCase{
            "LunaTriggerHalfPulled",
            &standard_layout,
            {{ABS_RX, kByte, 80}, {ABS_RY, kByte, 0}, {ABS_Z, kByte, 128}, {ABS_RZ, kByte, 128}},
            std::nullopt},
        PointerCase{"FlightStickThrottleHalfway",
                    &joystick_layout,
                    {{ABS_Z, kByte, 80}, {ABS_RZ, kByte, 128}},
                    std::nullopt},
        PointerCase{"OnlyTriggers",
                    &standard_layout,
                    {{ABS_Z, kByte, 0}, {ABS_RZ, kByte, 0}},
                    std::nullopt},
        PointerCase{"NoSecondStickAxes",
                    &joystick_layout,
                    {{ABS_X, kByte, 127}, {ABS_Y, kByte, 127}},
                    std::nullopt}),
    CaseName());

// A pad taken as init takes an event device, with what it prints meanwhile.
std::string take_opened(int fd, const Layout& layout, const std::vector<RestingAxis>& axes,
                        int number, bool first = true) {
  int err_pipe[2];
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  const int saved_stderr = dup(STDERR_FILENO);
  dup2(err_pipe[1], STDERR_FILENO);
  StickValues values{};
  const StickAxes by_code = stick_axes(axes, &values);
  if (first) reset_state(gamepad_state);
  take_opened_pad(gamepad_state, fd, layout, by_code, values, number);
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  close(err_pipe[1]);
  char text[512];
  const ssize_t got = read(err_pipe[0], text, sizeof text);
  close(err_pipe[0]);
  clear_emitted();
  return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

// What one record (or a SYN_REPORT) prints on standard error.
std::string said_by(std::uint16_t type, std::uint16_t code, std::int32_t value, int fd = kPad) {
  int err_pipe[2];
  EXPECT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);
  const int saved_stderr = dup(STDERR_FILENO);
  dup2(err_pipe[1], STDERR_FILENO);
  feed(type, code, value, fd);
  fflush(stderr);
  dup2(saved_stderr, STDERR_FILENO);
  close(saved_stderr);
  close(err_pipe[1]);
  char text[512];
  const ssize_t got = read(err_pipe[0], text, sizeof text);
  close(err_pipe[0]);
  return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

const std::vector<RestingAxis> kLunaBeforeItsFirstReport = {{ABS_X, kByte, 0},  {ABS_Y, kByte, 0},
                                                            {ABS_Z, kByte, 0},  {ABS_RX, kByte, 0},
                                                            {ABS_RY, kByte, 0}, {ABS_RZ, kByte, 0}};

// The fault this mends: a Luna's Rx/Ry triggers read as its second stick
// ran the pointer away once pulled and let go.  Before its first report
// its axes read 0, which tells nothing; at the report's SYN_REPORT its
// Z/Rz stick is found at its centre and its triggers at their end.
TEST(VantorelPointerAtTheFirstReport, ALunaGetsItsZRzStickAndItsTriggersMoveNothing) {
  EXPECT_EQ(take_opened(kPad, standard_layout, kLunaBeforeItsFirstReport, 1), "");
  EXPECT_EQ(pad_state().pointer.load(), kPointerUndecided);
  // Its first report: the sticks at 128, the triggers staying at 0 (the
  // kernel passes no value equal to the last one).
  for (int code : {ABS_X, ABS_Y, ABS_Z, ABS_RZ})
    feed(EV_ABS, static_cast<std::uint16_t>(code), 128);
  alarm_handler(SIGALRM);
  EXPECT_TRUE(emitted().empty()) << "nothing moves before the pointer is decided";
  EXPECT_EQ(said_by(EV_SYN, SYN_REPORT, 0),
            "vantorel: standard gamepad buttons: pointer on ABS_Z ABS_RZ\n");
  EXPECT_EQ(pad_state().pointer.load(), pointer_axes(ABS_Z, ABS_RZ));
  EXPECT_EQ(said_by(EV_SYN, SYN_REPORT, 0), "") << "one line a pad";
  // The triggers pulled and let go.
  for (std::int32_t v : {255, 0}) {
    feed(EV_ABS, ABS_RX, v);
    feed(EV_ABS, ABS_RY, v);
    feed(EV_SYN, SYN_REPORT, 0);
  }
  // Offsets of 1 at rest: each tick's step is 0.
  clear_emitted();
  alarm_handler(SIGALRM);
  EXPECT_EQ(emitted(),
            (std::vector<Emitted>{sent(EV_REL, REL_X, 0), sent(EV_REL, REL_Y, 0), syn()}));
  feed(EV_ABS, ABS_Z, 255);
  clear_emitted();
  alarm_handler(SIGALRM);
  EXPECT_EQ(emitted(),
            (std::vector<Emitted>{sent(EV_REL, REL_X, 9), sent(EV_REL, REL_Y, 0), syn()}));
  // Its buttons are the named ones.
  clear_emitted();
  feed(EV_KEY, BTN_SOUTH, 1);
  EXPECT_EQ(emitted(), key_report(BTN_LEFT, 1));
}

// A report made while the right stick is pushed tells nothing: the pointer
// stays still until a report finds the stick back at its centre.
TEST(VantorelPointerAtTheFirstReport, AStickPushedAtTheFirstReportWaitsForItsReturn) {
  EXPECT_EQ(take_opened(kPad, standard_layout, kLunaBeforeItsFirstReport, 1), "");
  for (auto [code, value] : {std::pair{ABS_X, 128}, {ABS_Y, 128}, {ABS_RX, 255}, {ABS_RY, 128}}) {
    feed(EV_ABS, static_cast<std::uint16_t>(code), value);
  }
  EXPECT_EQ(said_by(EV_SYN, SYN_REPORT, 0), "");
  alarm_handler(SIGALRM);
  EXPECT_TRUE(emitted().empty());
  feed(EV_ABS, ABS_RX, 128);
  EXPECT_EQ(said_by(EV_SYN, SYN_REPORT, 0),
            "vantorel: standard gamepad layout: pointer on ABS_RX ABS_RY\n");
  feed(EV_ABS, ABS_RX, 0);
  clear_emitted();
  alarm_handler(SIGALRM);
  EXPECT_EQ(emitted(),
            (std::vector<Emitted>{sent(EV_REL, REL_X, -9), sent(EV_REL, REL_Y, 0), syn()}));
}

// Values the kernel gives at open that are not 0 were reported: the pointer
// is decided at once, and a pad of another choice than the joystick
// layout's plain one says so then, later pads with their place.
TEST(VantorelPointerAtOpen, KnownValuesDecideAtOnceAndEachPadSaysWhatItIs) {
  EXPECT_EQ(
      take_opened(
          kPad, joystick_layout,
          {{ABS_X, kByte, 127}, {ABS_Y, kByte, 127}, {ABS_Z, kByte, 127}, {ABS_RZ, kByte, 127}}, 1),
      "");
  EXPECT_EQ(pad_state().pointer.load(), pointer_axes(ABS_Z, ABS_RZ));
  EXPECT_EQ(
      take_opened(
          kOtherPad, joystick_layout,
          {{ABS_X, kByte, 127}, {ABS_Y, kByte, 127}, {ABS_Z, kByte, 255}, {ABS_RZ, kByte, 127}}, 2,
          false),
      "vantorel: device 2: joystick layout: pointer on ABS_Z ABS_RZ; resting at an end, not "
      "read: ABS_Z\n");
  EXPECT_EQ(take_opened(kOtherPad, standard_layout,
                        {{ABS_X, kByte, 127}, {ABS_Z, kByte, 1}, {ABS_RZ, kByte, 127}}, 3, false),
            "");
  EXPECT_EQ(take_opened(kOtherPad, standard_layout,
                        {{ABS_X, kByte, 127}, {ABS_Z, kByte, 127}, {ABS_RZ, kByte, 127}}, 3, false),
            "vantorel: device 3: standard gamepad buttons: pointer on ABS_Z ABS_RZ; axes left out: "
            "ABS_Y\n");
  EXPECT_EQ(take_opened(kOtherPad, standard_layout,
                        {{ABS_RX, {-32768, 32767}, -1}, {ABS_RY, {-32768, 32767}, -1}}, 1, false),
            "vantorel: standard gamepad layout: pointer on ABS_RX ABS_RY\n");
  // Candidates that all read 0 may be no report's: undecided until a
  // report.  One away from 0 was reported.
  EXPECT_EQ(take_opened(
                kOtherPad, standard_layout,
                {{ABS_RX, {-32768, 32767}, 0}, {ABS_RY, {-32768, 32767}, 0}, {ABS_Z, {0, 1023}, 0}},
                1, false),
            "");
  EXPECT_EQ(pad_state(kOtherPad).pointer.load(), kPointerUndecided);
  // A DualSense before its first report: hid-playstation starts its sticks
  // at 128, its triggers at 0.
  EXPECT_EQ(take_opened(
                kOtherPad, standard_layout,
                {{ABS_RX, kByte, 128}, {ABS_RY, kByte, 128}, {ABS_Z, kByte, 0}, {ABS_RZ, kByte, 0}},
                1, false),
            "vantorel: standard gamepad layout: pointer on ABS_RX ABS_RY\n");
}

// A source that is no event device answers no capability request: the
// joystick layout, whatever a run before chose, and no line naming it.
TEST(VantorelLayoutAtInit, SourceWithoutCapabilitiesGetsTheJoystickLayout) {
  int source[2];
  ASSERT_EQ(pipe2(source, O_CLOEXEC), 0);
  reset_state(gamepad_state);
  take_pad(gamepad_state, source[0], standard_layout, calibrated(kByte, kByte, kByte, kByte));
  const std::string said = init_on_pipes({source[0]});
  finalize_event_hander(&gamepad_state);
  signal(SIGALRM, SIG_DFL);
  EXPECT_EQ(pad_state(source[0]).layout, &joystick_layout);
  EXPECT_EQ(said.find("layout"), std::string::npos) << said;
  close(source[0]);
  close(source[1]);
}

// A later source that is no event device tells nothing of itself either: it
// is read as the first pad is, with its layout and ranges, and says nothing.
// A source named twice is one pad.
TEST(VantorelLayoutAtInit, LaterSourceWithoutCapabilitiesIsReadAsTheFirst) {
  int first[2];
  int later[2];
  ASSERT_EQ(pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(later, O_CLOEXEC), 0);
  const std::string said = init_on_pipes({first[0], later[0], later[0]});
  finalize_event_hander(&gamepad_state);
  signal(SIGALRM, SIG_DFL);
  EXPECT_EQ(said,
            "vantorel: axes left out, missing or without range on the first device: "
            "ABS_X ABS_Y ABS_Z ABS_RZ\n");
  EXPECT_EQ(pad_state(later[0]).layout, pad_state(first[0]).layout);
  EXPECT_EQ(pad_state(later[0]).axes[3].range, 0);
  EXPECT_EQ(gamepad_state.z_pad, first[0]) << "the sticks rest on the first pad";
  for (int* p : {first, later}) {
    close(p[0]);
    close(p[1]);
  }
}

}  // namespace
