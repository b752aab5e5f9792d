// The inspector's vocabulary and its dump line.  Codes are written with the
// kernel's own names where it has them, so a label that drifted to the wrong
// code shows up against an independent numbering.
#include <gtest/gtest.h>
#include <linux/input.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "event_line.h"
#include "names.h"

namespace {

// nullptr stands for "no label".
std::string shown(const char* label) {
  return label == nullptr ? "(none)" : "\"" + std::string(label) + "\"";
}

std::string placeholder(int code) {
  char text[32];
  std::snprintf(text, sizeof text, "Unknown 0x%02x", static_cast<unsigned>(code));
  return text;
}

struct CodeCase {
  int type;
  int code;
  const char* label;
};

TEST(CodeLabel, BoundariesOfEveryTable) {
  const CodeCase cases[] = {
      // The key table: runs, placeholders between them, the bound.
      {EV_KEY, KEY_RESERVED, "Reserved"},
      {EV_KEY, KEY_KPDOT, "Keypad Dot"},
      {EV_KEY, 0x054, "Unknown 0x54"},
      {EV_KEY, KEY_ZENKAKUHANKAKU, "Zenkakuhankaku"},
      {EV_KEY, KEY_MUHENKAN, "Muhenkan"},
      {EV_KEY, KEY_PAUSE, "Pause"},
      {EV_KEY, KEY_KPCOMMA, "Keypad Comma"},
      {EV_KEY, KEY_KPLEFTPAREN, "Keypad Left Parenthesis"},
      {EV_KEY, KEY_KPRIGHTPAREN, "keyapd Right Parenthesis"},
      {EV_KEY, 0x0b5, "Unknown 0xb5"},
      {EV_KEY, KEY_F13, "F13"},
      {EV_KEY, KEY_F24, "F24"},
      {EV_KEY, KEY_PROG4, "Program 4"},
      {EV_KEY, 0x0cc, "Unknown 0xcc"},
      {EV_KEY, KEY_SUSPEND, "Suspend"},
      {EV_KEY, KEY_MEDIA, "Media"},
      {EV_KEY, 0x0e3, "Unknown 0xe3"},
      {EV_KEY, 0x0ef, "Unknown 0xef"},
      {EV_KEY, KEY_UNKNOWN, "Unknown Key"},
      {EV_KEY, 0x0f1, "Unknown 0xf1"},
      {EV_KEY, BTN_0, "Button 0"},
      {EV_KEY, BTN_9, "Button 9"},
      {EV_KEY, 0x10a, "Unknown 0x10a"},
      {EV_KEY, BTN_LEFT, "Mouse Button Left"},
      {EV_KEY, BTN_TASK, "Mouse Button Task"},
      {EV_KEY, BTN_TRIGGER, "Joystick Trigger"},
      {EV_KEY, BTN_THUMB, "Joystick Thumb"},
      {EV_KEY, BTN_BASE6, "Joystick Base 6"},
      {EV_KEY, BTN_DEAD, "Joystick Dead"},
      {EV_KEY, BTN_THUMBR, "Gamepad Thumb R"},
      {EV_KEY, 0x13f, "Unknown 0x13f"},
      {EV_KEY, BTN_TOOL_PEN, "Tool Pen"},
      {EV_KEY, BTN_TOOL_LENS, "Tool Lens"},
      {EV_KEY, BTN_TOUCH, "Touch"},
      {EV_KEY, BTN_TOOL_TRIPLETAP, "Tool Triple Tap"},
      {EV_KEY, BTN_GEAR_UP, "Gear Up"},
      {EV_KEY, KEY_OK, "Ok"},
      {EV_KEY, KEY_SELECT, "Select "},
      {EV_KEY, KEY_TWEN, "Twen"},
      {EV_KEY, 0x1a0, "Unknown 0x1a0"},
      {EV_KEY, KEY_DEL_EOL, "Delete EOL"},
      {EV_KEY, KEY_DEL_LINE, "Delete Line"},
      {EV_KEY, KEY_FN, "Fn"},
      {EV_KEY, KEY_FN_B, "Fn B"},
      {EV_KEY, 0x1e5, "Unknown 0x1e5"},
      {EV_KEY, 0x1fe, "Unknown 0x1fe"},
      {EV_KEY, 0x1ff, nullptr},
      {EV_KEY, 0x200, nullptr},
      {EV_KEY, -1, nullptr},
      // Absolute axes.
      {EV_ABS, ABS_X, "X"},
      {EV_ABS, ABS_BRAKE, "Brake"},
      {EV_ABS, ABS_HAT0X, "Hat0 X"},
      {EV_ABS, ABS_TOOL_WIDTH, "Tool Width"},
      {EV_ABS, ABS_VOLUME, "Volume"},
      {EV_ABS, 0x26, "Unknown 0x26"},
      {EV_ABS, ABS_MISC, "Miscellaneous"},
      {EV_ABS, 0x30, "Unknown 0x30"},
      {EV_ABS, 0x3e, "Unknown 0x3e"},
      {EV_ABS, 0x3f, nullptr},
      // The short tables.
      {EV_REL, REL_WHEEL, "Wheel"},
      {EV_REL, REL_MISC, "Miscellaneous"},
      {EV_REL, 0x0e, "Unknown 0x0e"},
      {EV_REL, 0x0f, nullptr},
      {EV_MSC, MSC_SCAN, "Scan"},
      {EV_MSC, 0x06, "Unknown 0x06"},
      {EV_MSC, 0x07, nullptr},
      {EV_LED, LED_CHARGING, "Charging"},
      {EV_LED, 0x0e, "Unknown 0x0e"},
      {EV_LED, 0x0f, nullptr},
      {EV_SND, SND_TONE, "Tone"},
      {EV_SND, 0x06, "Unknown 0x06"},
      {EV_SND, 0x07, nullptr},
      {EV_REP, REP_DELAY, "DelayPeriod"},
      {EV_REP, REP_PERIOD, nullptr},
      {EV_SYN, SYN_REPORT, "Report"},
      {EV_SYN, SYN_CONFIG, "Config"},
      {EV_SYN, 0x02, nullptr},
      // Types with no code names, named or not.
      {EV_FF, 0, nullptr},
      {EV_PWR, 0, nullptr},
      {EV_FF_STATUS, 0, nullptr},
      {0x05, 0, nullptr},
      {0x13, 0, nullptr},
      {0x18, 0, nullptr},
      {0x1f, 0, nullptr},
      {0x100, 0, nullptr},
      {-1, 0, nullptr},
  };
  for (const CodeCase& c : cases) {
    EXPECT_EQ(shown(code_label(c.type, c.code)), shown(c.label))
        << "type 0x" << std::hex << c.type << " code 0x" << c.code;
  }
}

TEST(EventTypeLabel, NamedEmptyAndBeyondTheTable) {
  const std::pair<int, const char*> cases[] = {
      {EV_SYN, "sync"},
      {EV_MSC, "miscellaneous"},
      {0x05, nullptr},
      {0x10, nullptr},
      {EV_LED, "led"},
      {EV_SND, "sound"},
      {0x13, nullptr},
      {EV_REP, "repeat"},
      {EV_FF, "force feedback"},
      {EV_PWR, "power"},
      {EV_FF_STATUS, "force feedback status"},
      {0x18, "unknown 0x18"},
      {0x1e, "unknown 0x1e"},
      {0x1f, nullptr},
      {0xffff, nullptr},
      {-1, nullptr},
  };
  for (const auto& [type, label] : cases) {
    EXPECT_EQ(shown(event_type_label(type)), shown(label)) << "type 0x" << std::hex << type;
  }
}

TEST(BusPhrase, KnownBusesAndTheGapsBetween) {
  const std::pair<int, const char*> cases[] = {
      {0x00, nullptr},           {BUS_PCI, "a PCI"},
      {BUS_ISAPNP, "an ISAPNP"}, {BUS_BLUETOOTH, "a BLUETOOTH"},
      {0x06, nullptr},           {0x0f, nullptr},
      {BUS_ISA, "an ISA"},       {BUS_XTKBD, "a XTKBD"},
      {BUS_AMIGA, "an AMIGA"},   {BUS_HOST, "a HOST"},
      {0x1a, nullptr},           {0xffff, nullptr},
  };
  for (const auto& [bus, phrase] : cases) {
    EXPECT_EQ(shown(bus_phrase(bus)), shown(phrase)) << "bus 0x" << std::hex << bus;
  }
}

// The per-type tables must point each type at its own table and give that
// table's size as the bound; every other type has neither.
TEST(PerTypeTables, EachTableSizeIsItsBound) {
  struct Expected {
    const char* const* table;
    std::size_t size;
    int bound;
  };
  const std::pair<int, Expected> typed[] = {
      {EV_SYN, {syn_table.data(), syn_table.size(), 2}},
      {EV_KEY, {key_table.data(), key_table.size(), 511}},
      {EV_REL, {rel_table.data(), rel_table.size(), 15}},
      {EV_ABS, {abs_table.data(), abs_table.size(), 63}},
      {EV_MSC, {msc_table.data(), msc_table.size(), 7}},
      {EV_LED, {led_table.data(), led_table.size(), 15}},
      {EV_SND, {snd_table.data(), snd_table.size(), 7}},
      {EV_REP, {rep_table.data(), rep_table.size(), 1}},
  };
  std::set<int> with_table;
  for (const auto& [type, expected] : typed) {
    const auto t = static_cast<std::size_t>(type);
    EXPECT_EQ(code_name_table[t], expected.table) << "type 0x" << std::hex << type;
    EXPECT_EQ(code_max_table[t], expected.bound) << "type 0x" << std::hex << type;
    EXPECT_EQ(expected.size, static_cast<std::size_t>(expected.bound))
        << "type 0x" << std::hex << type;
    with_table.insert(type);
  }
  for (int type = 0; type < kEventTypeCount; ++type) {
    if (with_table.count(type)) continue;
    const auto t = static_cast<std::size_t>(type);
    EXPECT_EQ(code_name_table[t], nullptr) << "type 0x" << std::hex << type;
    EXPECT_EQ(code_max_table[t], 0) << "type 0x" << std::hex << type;
  }
}

// Which codes carry placeholders, code by code: a name lost or doubled in a
// run moves the first placeholder after it.
TEST(Placeholders, ExactlyTheCodesWithoutNames) {
  struct Table {
    const char* name;
    const char* const* labels;
    int bound;
    std::vector<std::pair<int, int>> unnamed;  // inclusive ranges
    int named;
  };
  const Table tables[] = {
      {"key",
       key_table.data(),
       511,
       {{0x054, 0x054},
        {0x078, 0x078},
        {0x0b5, 0x0b6},
        {0x0c3, 0x0c7},
        {0x0cc, 0x0cc},
        {0x0e3, 0x0ef},
        {0x0f1, 0x0ff},
        {0x10a, 0x10f},
        {0x118, 0x11f},
        {0x12c, 0x12e},
        {0x13f, 0x13f},
        {0x148, 0x149},
        {0x14f, 0x14f},
        {0x152, 0x15f},
        {0x1a0, 0x1bf},
        {0x1c4, 0x1cf},
        {0x1e5, 0x1fe}},
       368},
      {"abs", abs_table.data(), 63, {{0x0b, 0x0f}, {0x1d, 0x1f}, {0x21, 0x27}, {0x29, 0x3e}}, 26},
      {"rel", rel_table.data(), 15, {{0x0a, 0x0e}}, 10},
      {"msc", msc_table.data(), 7, {{0x05, 0x06}}, 5},
      {"led", led_table.data(), 15, {{0x0b, 0x0e}}, 11},
      {"snd", snd_table.data(), 7, {{0x03, 0x06}}, 3},
      {"syn", syn_table.data(), 2, {}, 2},
      {"rep", rep_table.data(), 1, {}, 1},
  };
  for (const Table& t : tables) {
    int named = 0;
    for (int code = 0; code < t.bound; ++code) {
      bool unnamed = false;
      for (const auto& [first, last] : t.unnamed) unnamed |= code >= first && code <= last;
      const std::string label = t.labels[code];
      if (unnamed) {
        EXPECT_EQ(label, placeholder(code)) << t.name << " code 0x" << std::hex << code;
      } else {
        ++named;
        EXPECT_NE(label.rfind("Unknown 0x", 0), 0u) << t.name << " code 0x" << std::hex << code;
        EXPECT_FALSE(label.empty()) << t.name << " code 0x" << std::hex << code;
      }
    }
    EXPECT_EQ(named, t.named) << t.name;
  }
}

// The axis listing pads labels to 13 columns; a longer one would push its
// numbers out of line.
TEST(AxisLabels, FitTheNameColumn) {
  std::size_t widest = 0;
  for (const char* label : abs_table) widest = std::max(widest, std::strlen(label));
  EXPECT_EQ(widest, 13u);
}

struct LineCase {
  long seconds;
  long microseconds;
  int type;
  int code;
  std::int32_t value;
  const char* line;
};

input_event record(const LineCase& c) {
  input_event event{};
  event.input_event_sec = c.seconds;
  event.input_event_usec = c.microseconds;
  event.type = static_cast<std::uint16_t>(c.type);
  event.code = static_cast<std::uint16_t>(c.code);
  event.value = c.value;
  return event;
}

TEST(EventLine, NumbersNamesAndValuePatterns) {
  const LineCase cases[] = {
      {12, 5, EV_KEY, KEY_A, 1, "12.000005: key code 0x1e (A) value 0x1\n"},
      {12, 5, EV_SYN, SYN_REPORT, 0, "12.000005: sync code 0x0 (Report) value 0x0\n"},
      {12, 250000, 0x05, 0, 1, "12.250000: unknown 0x05 code 0x0 value 0x1\n"},
      {12, 260000, EV_REL, REL_X, -2, "12.260000: relative code 0x0 (X) value 0xfffffffe\n"},
      {0, 0, 0x13, 0x7, 0, "0.000000: unknown 0x13 code 0x7 value 0x0\n"},
      {1, 1, 0x20, 0, 0, "1.000001: unknown 0x20 code 0x0 value 0x0\n"},
      {1, 1, 0x100, 0, 0, "1.000001: unknown 0x100 code 0x0 value 0x0\n"},
      {1, 1, 0xffff, 0xffff, 0, "1.000001: unknown 0xffff code 0xffff value 0x0\n"},
      {1, 1, 0x18, 0, 0, "1.000001: unknown 0x18 code 0x0 value 0x0\n"},
      {1, 1, EV_FF, 0, 1, "1.000001: force feedback code 0x0 value 0x1\n"},
      {1, 1, EV_FF_STATUS, 1, 1, "1.000001: force feedback status code 0x1 value 0x1\n"},
      {1, 1, EV_KEY, 0x1ff, 1, "1.000001: key code 0x1ff value 0x1\n"},
      {1, 1, EV_KEY, 0x0cc, 1, "1.000001: key code 0xcc (Unknown 0xcc) value 0x1\n"},
      {1, 1, EV_KEY, KEY_SUSPEND, 1, "1.000001: key code 0xcd (Suspend) value 0x1\n"},
      {1, 1, EV_KEY, KEY_SELECT, 2, "1.000001: key code 0x161 (Select ) value 0x2\n"},
      {1, 1, EV_ABS, 0x3f, 7, "1.000001: absolute code 0x3f value 0x7\n"},
      {1, 1, EV_ABS, ABS_MISC, 7, "1.000001: absolute code 0x28 (Miscellaneous) value 0x7\n"},
      {1, 1, EV_SYN, 0x02, 0, "1.000001: sync code 0x2 value 0x0\n"},
      {1, 1, EV_REP, REP_DELAY, 250, "1.000001: repeat code 0x0 (DelayPeriod) value 0xfa\n"},
      {1, 1, EV_REP, REP_PERIOD, 33, "1.000001: repeat code 0x1 value 0x21\n"},
      {1, 1, EV_MSC, MSC_SCAN, -1, "1.000001: miscellaneous code 0x4 (Scan) value 0xffffffff\n"},
      {1, 1, EV_ABS, ABS_X, INT32_MIN, "1.000001: absolute code 0x0 (X) value 0x80000000\n"},
      {1700000000, 999999, EV_LED, LED_CAPSL, 1,
       "1700000000.999999: led code 0x1 (Caps Lock) value 0x1\n"},
      // The widest line there can be must still fit the line buffer.
      {LONG_MIN, LONG_MIN, EV_KEY, KEY_KPRIGHTPAREN, INT32_MIN,
       "-9223372036854775808.-9223372036854775808: key code 0xb4 (keyapd Right Parenthesis) "
       "value 0x80000000\n"},
      {LONG_MAX, 0, EV_FF_STATUS, 0xffff, -1,
       "9223372036854775807.000000: force feedback status code 0xffff value 0xffffffff\n"},
  };
  for (const LineCase& c : cases) {
    char line[kEventLineSize];
    const std::size_t length = format_event_line(record(c), line, sizeof line);
    EXPECT_EQ(std::string(line, length), c.line);
    EXPECT_EQ(length, std::strlen(line));
  }
}

TEST(EventLine, ShortBufferIsCutAndTerminated) {
  const input_event event = record({12, 5, EV_KEY, KEY_A, 1, ""});
  char line[11];
  std::memset(line, 'x', sizeof line);
  EXPECT_EQ(format_event_line(event, line, sizeof line), 10u);
  EXPECT_STREQ(line, "12.000005:");
}

}  // namespace
