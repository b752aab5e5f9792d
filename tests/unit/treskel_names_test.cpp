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
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "event_line.h"
#include "names.h"

namespace {

// nullptr stands for "no label".
std::string shown(const char* label) {
  return label == nullptr ? "(none)" : std::string("\"") + label + '"';
}

// Builds the expected text independently of the tables. "%02x" sets a minimum of two digits, not a
// maximum: 0x0e gives "Unknown 0x0e", while 0x1ff gives "Unknown 0x1ff". Even eight hex digits fit
// the 32 bytes, at 18 characters and the terminator.
std::string placeholder(int code) {
  char text[32];
  std::snprintf(text, sizeof text, "Unknown 0x%02x", static_cast<unsigned>(code));
  return text;
}

// Type and code are plain ints, wider than the 16-bit fields of an input record, so that negative
// and oversized arguments can be tried as well. A null label means that the lookup must answer
// null.
struct CodeCase {
  int type;
  int code;
  const char* label;
};

// A lookup has three outcomes here: a name, a placeholder for a gap inside the table, or null
// outside it. The cases sit on both sides of such changes. For absolute axes, 0x3e is the last
// code with a placeholder, and 0x3f already gives null.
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
      // The old bound: 0x1ff gained its placeholder, the runs after it their names.
      {EV_KEY, 0x1fe, "Unknown 0x1fe"},
      {EV_KEY, 0x1ff, "Unknown 0x1ff"},
      {EV_KEY, KEY_NUMERIC_0, "Numeric 0"},
      {EV_KEY, KEY_NUMERIC_D, "Numeric D"},
      {EV_KEY, KEY_LIGHTS_TOGGLE, "Lights Toggle"},
      {EV_KEY, 0x21f, "Unknown 0x21f"},
      {EV_KEY, BTN_DPAD_UP, "Dpad Up"},
      {EV_KEY, BTN_DPAD_RIGHT, "Dpad Right"},
      {EV_KEY, 0x224, "Unknown 0x224"},
      {EV_KEY, KEY_ALS_TOGGLE, "ALS Toggle"},
      {EV_KEY, KEY_REFRESH_RATE_TOGGLE, "Refresh Rate Toggle"},
      {EV_KEY, KEY_BUTTONCONFIG, "Button Config"},
      {EV_KEY, KEY_DICTATE, "Dictate"},
      {EV_KEY, 0x24b, "Unknown 0x24b"},
      {EV_KEY, KEY_BRIGHTNESS_MIN, "Brightness Min"},
      {EV_KEY, KEY_BRIGHTNESS_MAX, "Brightness Max"},
      {EV_KEY, KEY_KBDINPUTASSIST_PREV, "Keyboard Input Assist Previous"},
      {EV_KEY, KEY_3D_MODE, "3D Mode"},
      {EV_KEY, KEY_BRIGHTNESS_MENU, "Brightness Menu"},
      {EV_KEY, 0x28a, "Unknown 0x28a"},
      {EV_KEY, KEY_MACRO1, "Macro 1"},
      {EV_KEY, KEY_MACRO30, "Macro 30"},
      {EV_KEY, KEY_MACRO_RECORD_START, "Macro Record Start"},
      {EV_KEY, KEY_MACRO_PRESET3, "Macro Preset 3"},
      {EV_KEY, KEY_KBD_LCD_MENU1, "Keyboard LCD Menu 1"},
      {EV_KEY, KEY_KBD_LCD_MENU5, "Keyboard LCD Menu 5"},
      {EV_KEY, 0x2bf, "Unknown 0x2bf"},
      {EV_KEY, BTN_TRIGGER_HAPPY1, "Trigger Happy 1"},
      {EV_KEY, BTN_TRIGGER_HAPPY13, "Trigger Happy 13"},
      {EV_KEY, BTN_TRIGGER_HAPPY40, "Trigger Happy 40"},
      {EV_KEY, 0x2e8, "Unknown 0x2e8"},
      // Today's bound: the kernel's largest key code has no label.
      {EV_KEY, 0x2fe, "Unknown 0x2fe"},
      {EV_KEY, 0x2ff, nullptr},
      {EV_KEY, 0x300, nullptr},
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
    // Comparing the raw pointers would test addresses, so both sides go through shown(), which
    // also copes with null. std::hex stays in force for the rest of the message, so type and code
    // both print in hex and -1 appears as ffffffff.
    EXPECT_EQ(shown(code_label(c.type, c.code)), shown(c.label))
        << "type 0x" << std::hex << c.type << " code 0x" << c.code;
  }
}

// The gaps in the type table are of two kinds: 0x05, 0x10 and 0x13 give null, while 0x18 and 0x1e
// give a lower-case "unknown" text with their number. From 0x1f on, and for a negative type, the
// answer is null again.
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

// The phrase carries its own article, "a" or "an", so that a caller can put it into a sentence as
// it is. A change to a bus name may therefore need a change of article too. A bus number without a
// phrase gives null.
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

// The per-type table must point each type at its own table, which is its
// bound; every other type has neither.  The bounds are the kernel's largest
// codes of today's header, written out here as numbers.
TEST(PerTypeTables, EachTypeHasItsOwnTableAndBound) {
  // The bound is the number of entries, and so the first code that has none: a table with bound
  // 0x0f ends at code 0x0e.
  struct Expected {
    const char* const* table;
    std::size_t bound;
  };
  // EV_REP has a bound of 1, so only REP_DELAY, code 0, has an entry. That is why CodeLabel
  // expects null for REP_PERIOD, code 1.
  const std::pair<int, Expected> typed[] = {
      {EV_SYN, {syn_table.data(), 2}},    {EV_KEY, {key_table.data(), 0x2ff}},
      {EV_REL, {rel_table.data(), 0x0f}}, {EV_ABS, {abs_table.data(), 0x3f}},
      {EV_MSC, {msc_table.data(), 0x07}}, {EV_LED, {led_table.data(), 0x0f}},
      {EV_SND, {snd_table.data(), 0x07}}, {EV_REP, {rep_table.data(), 0x01}},
  };
  // Remembers which types were checked against a table, so that the second loop can demand an
  // empty entry for the others without a second list to maintain.
  std::set<int> with_table;
  for (const auto& [type, expected] : typed) {
    const auto t = static_cast<std::size_t>(type);
    // This compares addresses, not texts: an entry that points at another type's table fails even
    // if the labels there happen to look alike.
    EXPECT_EQ(code_name_table[t].data(), expected.table) << "type 0x" << std::hex << type;
    EXPECT_EQ(code_name_table[t].size(), expected.bound) << "type 0x" << std::hex << type;
    with_table.insert(type);
  }
  for (int type = 0; type < kEventTypeCount; ++type) {
    if (with_table.count(type)) continue;
    // An empty entry has size zero, so a loop over its codes, such as the one in LongestLabelFits,
    // simply does nothing for that type.
    EXPECT_TRUE(code_name_table[static_cast<std::size_t>(type)].empty())
        << "type 0x" << std::hex << type;
  }
}

// What the report prints for each type, at the edges of the table: the
// listed types, the three named ones without a listing, and the unnamed.
TEST(TypeReport, TextsAndListings) {
  // Text and listing are checked separately because one does not follow from the other: EV_FF has
  // a text but Listing::none, and EV_ABS is the one case here that uses Listing::axes.
  struct Case {
    int type;
    const char* text;
    Listing listing;
  };
  // The texts include their leading blanks and parentheses, and the comparison is exact, so a
  // change in spacing shows up here as well as a change in wording.
  const Case cases[] = {
      {EV_SYN, " (Sync Events)", Listing::codes},
      {EV_KEY, " (Keys or Buttons)", Listing::codes},
      {EV_REL, " (Relative Axes)", Listing::codes},
      {EV_ABS, " (Absolute Axes)", Listing::axes},
      {EV_MSC, " (Miscellaneous)", Listing::codes},
      {0x05, nullptr, Listing::none},
      {0x10, nullptr, Listing::none},
      {EV_LED, " (LEDs)", Listing::codes},
      {EV_SND, " (Sounds)", Listing::codes},
      {0x13, nullptr, Listing::none},
      {EV_REP, " (Repeat)", Listing::codes},
      {EV_FF, " (Force Feedback)", Listing::none},
      {EV_PWR, "  (Power)", Listing::none},
      {EV_FF_STATUS, "  (Force Feedback Status)", Listing::none},
      {0x18, nullptr, Listing::none},
      {0x1e, nullptr, Listing::none},
  };
  for (const Case& c : cases) {
    // The type is used directly as an index with no range check, so a case added above must name a
    // type that lies inside the table. Negative types, which CodeLabel can try, have no place
    // here.
    const TypeReport& got = type_report_table[static_cast<std::size_t>(c.type)];
    EXPECT_EQ(shown(got.text), shown(c.text)) << "type 0x" << std::hex << c.type;
    EXPECT_EQ(got.listing, c.listing) << "type 0x" << std::hex << c.type;
  }
}

// Which codes carry placeholders, code by code: a name lost or doubled in a
// run moves the first placeholder after it.
TEST(Placeholders, ExactlyTheCodesWithoutNames) {
  // One table under test, with its gaps written as ranges and the number of names it should hold.
  // For the key table the ranges cover 225 of 767 codes, which leaves 542 names.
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
       0x2ff,
       {{0x054, 0x054}, {0x078, 0x078}, {0x0b5, 0x0b6}, {0x0c3, 0x0c7}, {0x0cc, 0x0cc},
        {0x0e3, 0x0ef}, {0x0f1, 0x0ff}, {0x10a, 0x10f}, {0x118, 0x11f}, {0x12c, 0x12e},
        {0x13f, 0x13f}, {0x148, 0x149}, {0x14f, 0x14f}, {0x152, 0x15f}, {0x1a0, 0x1bf},
        {0x1c4, 0x1cf}, {0x1e5, 0x1ff}, {0x21f, 0x21f}, {0x224, 0x22f}, {0x233, 0x23f},
        {0x24b, 0x24f}, {0x252, 0x25f}, {0x28a, 0x28f}, {0x2ae, 0x2af}, {0x2b6, 0x2b7},
        {0x2bd, 0x2bf}, {0x2e8, 0x2fe}},
       542},
      {"abs", abs_table.data(), 63, {{0x0b, 0x0f}, {0x1d, 0x1f}, {0x21, 0x27}, {0x29, 0x3e}}, 26},
      {"rel", rel_table.data(), 15, {{0x0a, 0x0e}}, 10},
      {"msc", msc_table.data(), 7, {{0x05, 0x06}}, 5},
      {"led", led_table.data(), 15, {{0x0b, 0x0e}}, 11},
      {"snd", snd_table.data(), 7, {{0x03, 0x06}}, 3},
      {"syn", syn_table.data(), 2, {}, 2},
      {"rep", rep_table.data(), 1, {}, 1},
  };
  for (const Table& t : tables) {
    // Counts the codes outside the listed ranges. The count depends on the bound and the ranges,
    // not on the labels, so it guards the expectations themselves against a mistyped or missing
    // range.
    int named = 0;
    for (int code = 0; code < t.bound; ++code) {
      bool unnamed = false;
      // Both ends of a range belong to it, so a single code is written with the same number twice,
      // as in {0x054, 0x054}.
      for (const auto& [first, last] : t.unnamed) unnamed |= code >= first && code <= last;
      // Building a string from the entry requires that it is not null: below the bound, a code
      // without a name must hold a placeholder.
      const std::string label = t.labels[code];
      if (unnamed) {
        // The placeholder must show the code of its own position. One that slid by a single entry
        // still looks like a placeholder but carries the wrong number, and fails.
        EXPECT_EQ(label, placeholder(code)) << t.name << " code 0x" << std::hex << code;
      } else {
        ++named;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The prefix includes "0x" on purpose: "Unknown Key" at code 0x0f0 is a real
        // name and must pass.
        EXPECT_NE(label.rfind("Unknown 0x", 0), 0u) << t.name << " code 0x" << std::hex << code;
        EXPECT_FALSE(label.empty()) << t.name << " code 0x" << std::hex << code;
      }
    }
    EXPECT_EQ(named, t.named) << t.name;
  }
}

// Every key and button code that the build's kernel header defines past the
// first 511 has a name of its own, and every code there that it does not
// define carries its placeholder: the header is read here as the kernel's
// own list, apart from the table written out from it.
TEST(KeyTable, NamesWhatTheKernelHeaderDefines) {
  std::ifstream header(INPUT_EVENT_CODES_PATH);
  ASSERT_TRUE(header) << INPUT_EVENT_CODES_PATH;
  // Only definitions with a literal number match, hex or decimal. One whose value is another
  // macro's name or an expression is skipped, which loses nothing when the code it stands for is
  // defined by number elsewhere.
  const std::regex define(R"(^#define\s+(KEY|BTN)_\w+\s+(0x[0-9a-fA-F]+|[0-9]+)\b)");
  std::set<int> defined;
  for (std::string line; std::getline(header, line);) {
    std::smatch match;
    if (std::regex_search(line, match, define)) {
      // Base 0 lets the text decide: "0x160" is read as hex and "30" as decimal. Several names for
      // one code fall together in the set.
      defined.insert(std::stoi(match[2].str(), nullptr, 0));
    }
  }
  // Two codes from the range under test must have been found. Without this check, a file that
  // opens but yields no matches would make the loop below report the named codes as wrong, hiding
  // the real cause.
  ASSERT_TRUE(defined.count(BTN_TRIGGER_HAPPY40) && defined.count(KEY_NUMERIC_0))
      << "the header's key codes were not found";
  // Starts at 0x1ff, which is 511. KEY_MAX is left out because the table's bound is the largest
  // code itself, which has no entry.
  for (int code = 0x1ff; code < KEY_MAX; ++code) {
    const std::string label = key_table[static_cast<std::size_t>(code)];
    if (defined.count(code)) {
      EXPECT_NE(label, placeholder(code)) << "code 0x" << std::hex << code << " has no name";
    } else {
      EXPECT_EQ(label, placeholder(code)) << "code 0x" << std::hex << code;
    }
  }
}

// The axis listing pads labels to 13 columns; a longer one would push its
// numbers out of line.
TEST(AxisLabels, FitTheNameColumn) {
  std::size_t widest = 0;
  for (const char* label : abs_table) widest = std::max(widest, std::strlen(label));
  // An exact match rather than an upper limit: "Miscellaneous" has 13 characters and fills the
  // column, so the test also notices when the widest label becomes shorter and the column could
  // shrink.
  EXPECT_EQ(widest, 13u);
}

// One record and the complete line expected for it, final newline included. Type and code are ints
// here and are narrowed by record().
struct LineCase {
  long seconds;
  long microseconds;
  int type;
  int code;
  std::int32_t value;
  const char* line;
};

// Starts from a zeroed record and fills in the fields. Type and code are cut to 16 bits, so 0xffff
// is the largest value that a case can carry through unchanged.
input_event record(const LineCase& c) {
  input_event event{};
  event.input_event_sec = c.seconds;
  event.input_event_usec = c.microseconds;
  event.type = static_cast<std::uint16_t>(c.type);
  event.code = static_cast<std::uint16_t>(c.code);
  event.value = c.value;
  return event;
}

// The cases fix the format: microseconds padded to six digits, code and value in hex without
// padding, and the value taken as unsigned 32 bits, so -2 prints as 0xfffffffe. The parenthesised
// name is left out when the code has no label. The two cases with extreme times need a 64-bit
// long.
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
      {1, 1, EV_KEY, 0x1ff, 1, "1.000001: key code 0x1ff (Unknown 0x1ff) value 0x1\n"},
      {1, 1, EV_KEY, BTN_TRIGGER_HAPPY1, 1,
       "1.000001: key code 0x2c0 (Trigger Happy 1) value 0x1\n"},
      {1, 1, EV_KEY, 0x2ff, 1, "1.000001: key code 0x2ff value 0x1\n"},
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
      {LONG_MIN, LONG_MIN, EV_KEY, KEY_KBDINPUTASSIST_PREVGROUP, INT32_MIN,
       "-9223372036854775808.-9223372036854775808: key code 0x262 (Keyboard Input Assist "
       "Previous Group) value 0x80000000\n"},
      {LONG_MAX, 0, EV_FF_STATUS, 0xffff, -1,
       "9223372036854775807.000000: force feedback status code 0xffff value 0xffffffff\n"},
  };
  for (const LineCase& c : cases) {
    char line[kEventLineSize];
    const std::size_t length = format_event_line(record(c), line, sizeof line);
    // The string is built from the returned length rather than up to the terminator, so a wrong
    // length fails even when the text in the buffer is right.
    EXPECT_EQ(std::string(line, length), c.line);
    // The terminator must stand exactly at the returned length, with no earlier zero byte inside
    // the line.
    EXPECT_EQ(length, std::strlen(line));
  }
}

// The longest label of any table, in the widest line there can be, still
// fits the line buffer whole.
TEST(EventLine, LongestLabelFits) {
  // The search runs over the tables themselves, so a longer label added later is picked up without
  // touching this test.
  int longest_type = 0;
  int longest_code = 0;
  std::size_t longest = 0;
  for (int type = 0; type < kEventTypeCount; ++type) {
    const CodeNames table = code_name_table[static_cast<std::size_t>(type)];
    for (std::size_t code = 0; code < table.size(); ++code) {
      // On a tie the earlier label stays, which is enough because only the length matters here.
      if (std::strlen(table[code]) <= longest) continue;
      longest = std::strlen(table[code]);
      longest_type = type;
      longest_code = static_cast<int>(code);
    }
  }
  // LONG_MIN gives both time fields their widest form, a sign and 19 digits, and INT32_MIN gives
  // the value eight hex digits. The empty last member is the expected line, which record() does
  // not read.
  const input_event event = record({LONG_MIN, LONG_MIN, longest_type, longest_code, INT32_MIN, ""});
  char line[kEventLineSize];
  const std::size_t length = format_event_line(event, line, sizeof line);
  // A cut line returns the buffer size less one, as ShortBufferIsCutAndTerminated shows, so only a
  // smaller length proves that nothing was lost.
  EXPECT_LT(length, sizeof line - 1);
  EXPECT_EQ(line[length - 1], '\n');
  // Looks for the label as a whole, since a line of the right length could still contain a
  // shortened name. The code came from the table, so the lookup has a label to return.
  EXPECT_NE(std::string(line).find(code_label(longest_type, longest_code)), std::string::npos);
}

TEST(EventLine, ShortBufferIsCutAndTerminated) {
  const input_event event = record({12, 5, EV_KEY, KEY_A, 1, ""});
  // Eleven bytes hold ten characters and the terminator, so the line is cut just after the colon
  // of "12.000005:".
  char line[11];
  // Filling the buffer with a non-zero byte makes a missing terminator visible, which a buffer
  // that happened to hold zeros would hide.
  std::memset(line, 'x', sizeof line);
  // The result is the number of characters stored, not the length the full line would have had, as
  // snprintf would return. Callers can therefore use it directly as the count of bytes to write.
  EXPECT_EQ(format_event_line(event, line, sizeof line), 10u);
  EXPECT_STREQ(line, "12.000005:");
}

}  // namespace
