// The inspector's vocabulary: a label for each event type and code it names
// and a phrase for each bus it knows.  Everything here is constant data fixed
// when the program is built; nothing is allocated or changed at run time.
#pragma once

#include <array>
#include <cstdint>

// Types 0x00-0x1e have entries in the per-type tables; 0x1f and above have none.
inline constexpr int kEventTypeCount = 31;

// A code name table: entry c is the label of code c, for every code below the
// table's size, which is its bound.  A code without a name of its own carries
// the placeholder label "Unknown 0x%02x" of its number; a code at or above the
// bound has no label at all.
extern const std::array<const char*, 2> syn_table;
extern const std::array<const char*, 511> key_table;
extern const std::array<const char*, 15> rel_table;
extern const std::array<const char*, 63> abs_table;
extern const std::array<const char*, 7> msc_table;
extern const std::array<const char*, 15> led_table;
extern const std::array<const char*, 7> snd_table;
extern const std::array<const char*, 1> rep_table;

// By type value: the type's label, or "" for a type without one.
extern const std::array<const char*, kEventTypeCount> event_name_table;

// By type value: the type's code name table (nullptr for none) and that
// table's bound (0 for none).
extern const std::array<const char* const*, kEventTypeCount> code_name_table;
extern const std::array<int, kEventTypeCount> code_max_table;

struct BusName {
  std::uint16_t bus;
  const char* phrase;  // article and bus name, completing "... is on "
};
extern const std::array<BusName, 15> bus_name_list;

// The three lookups.  Each gives nullptr where there is no label or phrase.
const char* code_label(int type, int code);
const char* event_type_label(int type);
const char* bus_phrase(int bus);
