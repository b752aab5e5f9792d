// A recording stand-in for the framework's emit operations.  Handler tests
// link a handler with this file instead of the virtual device, drive its
// entry points directly and compare what it emitted with a transcript.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

struct Emitted {
  bool scroll;  // true when it came through report_scroll
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;  // as it would be written: report_scroll's amount negated

  bool operator==(const Emitted&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Emitted& e);

// What was emitted since the last clear, in order.
std::vector<Emitted> emitted();
void clear_emitted();

// Shorthands for transcripts: a record written by send_event, or by report_scroll.
inline Emitted sent(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  return {false, type, code, value};
}
inline Emitted scrolled(std::int32_t amount) {
  return {true, 2 /* EV_REL */, 8 /* REL_WHEEL */,
          static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(amount))};
}
