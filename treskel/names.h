// The inspector's vocabulary: a label for each event type and code it names
// and a phrase for each bus it knows.  Everything here is constant data fixed
// when the program is built; nothing is allocated or changed at run time.
#pragma once

#include <linux/input.h>

#include <array>
#include <cstdint>
#include <span>

// Types 0x00-0x1e have entries in the per-type tables; 0x1f and above have none.
inline constexpr int kEventTypeCount = 31;

// A code name table: entry c is the label of code c, for every code below the
// table's size, which is its bound.  A code without a name of its own carries
// the placeholder label "Unknown 0x%02x" of its number; a code at or above the
// bound has no label at all.  Each bound but that of syn_table is the
// kernel's largest code of its type, so that code itself has no label.
extern const std::array<const char*, 2> syn_table;
extern const std::array<const char*, KEY_MAX> key_table;
extern const std::array<const char*, REL_MAX> rel_table;
extern const std::array<const char*, ABS_MAX> abs_table;
extern const std::array<const char*, MSC_MAX> msc_table;
extern const std::array<const char*, LED_MAX> led_table;
extern const std::array<const char*, SND_MAX> snd_table;
extern const std::array<const char*, REP_MAX> rep_table;

// By type value: the type's label, or "" for a type without one.
extern const std::array<const char*, kEventTypeCount> event_name_table;

// By type value: the type's code name table, whose size is its bound, or an
// empty one.  The table and its bound are one entry, so they cannot drift.
using CodeNames = std::span<const char* const>;
extern const std::array<CodeNames, kEventTypeCount> code_name_table;

// How the device report lists the codes of a type it declares.
enum class Listing : std::uint8_t {
  none,   // the type's line alone
  codes,  // one line of the labels of its declared codes
  axes,   // one line per declared axis, with the axis's record
};

// By type value: what the report prints after "Event type 0x%02x " and what
// follows.  A type without text is printed as " (Unknown: 0x%02hx)".
struct TypeReport {
  const char* text;
  Listing listing;
};
extern const std::array<TypeReport, kEventTypeCount> type_report_table;

struct BusName {
  std::uint16_t bus;
  const char* phrase;  // article and bus name, completing "... is on "
};
extern const std::array<BusName, 15> bus_name_list;

// The three lookups.  Each gives nullptr where there is no label or phrase.
const char* code_label(int type, int code);
const char* event_type_label(int type);
const char* bus_phrase(int bus);
