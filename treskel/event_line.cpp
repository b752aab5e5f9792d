/*
 * Builds one dump line from an event in a single pass: labels come from the tables in names.cpp,
 * bare numbers fill in where a label is missing, and no state outlives the call.
 */
#include "event_line.h"

#include <cstdint>
#include <cstdio>

#include "names.h"

std::size_t format_event_line(const input_event& event, char* buffer, std::size_t size) {
  // A type without a label prints as its number, in the same words that the
  // labels of types 0x18-0x1e use.
  char unnamed_type[sizeof "unknown 0xffff"];
  const char* type = event_type_label(event.type);
  if (type == nullptr) {
    // Type 0x05, whose table entry is empty, becomes "unknown 0x05".
    std::snprintf(unnamed_type, sizeof unnamed_type, "unknown 0x%02hx", event.type);
    type = unnamed_type;
  }
  const long seconds = static_cast<long>(event.input_event_sec);
  const long microseconds = static_cast<long>(event.input_event_usec);
  const unsigned code = event.code;
  // A value of -1 therefore prints as 0xffffffff.
  const auto value = static_cast<std::uint32_t>(event.value);  // its 32-bit pattern
  const char* code_name = code_label(event.type, event.code);
  const int length = code_name != nullptr
                         ? std::snprintf(buffer, size, "%ld.%06ld: %s code 0x%x (%s) value 0x%x\n",
                                         seconds, microseconds, type, code, code_name, value)
                         : std::snprintf(buffer, size, "%ld.%06ld: %s code 0x%x value 0x%x\n",
                                         seconds, microseconds, type, code, value);
  // With size 0, the size - 1 below would wrap around to a huge length.
  if (length < 0 || size == 0) return 0;
  const auto written = static_cast<std::size_t>(length);
  // snprintf returns the length the full line needs, so a 40-character line cut to a 10-byte
  // buffer gives 9.
  return written < size ? written : size - 1;
}
