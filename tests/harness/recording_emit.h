// A recording stand-in for the framework's emit operations.  Handler tests
// link a handler with this file instead of the virtual device, drive its
// entry points directly and compare what it emitted with a transcript.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

struct Emitted {
  bool scroll;  // true when it came through report_scroll
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;  // send_event's value, or report_scroll's amount as given

  bool operator==(const Emitted&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Emitted& e);

// What virtual_device_exists answers: true unless a test says there is no
// device.  clear_emitted does not change it.
void set_virtual_device_exists(bool exists);

// What was emitted since the last clear, in order.
std::vector<Emitted> emitted();
void clear_emitted();

// Shorthand for transcripts: a record written by send_event.
inline Emitted sent(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  return {false, type, code, value};
}

// Whether the record is the SYN_REPORT that ends a report.
inline bool is_report(const Emitted& e) {
  return e == sent(EV_SYN, SYN_REPORT, 0);
}
