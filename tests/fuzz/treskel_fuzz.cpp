// The inspector's dump line and name lookups over arbitrary records.  The
// input is a run of whole input_event records (time stamps, types, codes and
// values of any bit pattern).  For each one the target reads the line back
// and finds the record's own numbers in it, checks the type and code words
// against the lookups, formats into every short buffer size at the edges
// (exact-size heap blocks, so an overrun is a sanitizer finding), and asks
// the lookups about the record's numbers taken as any type, code and bus.
#include <linux/input.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "event_line.h"
#include "fuzz_target.h"
#include "names.h"

namespace {

// A label is printable text of its own, short enough for any line.
void check_label(const char* label) {
  if (label == nullptr) return;
  std::size_t length = std::strlen(label);
  check(length > 0 && length < 64);
  for (std::size_t i = 0; i < length; ++i) {
    check(label[i] >= 0x20 && label[i] < 0x7f);
  }
}

void check_lookups(int type, int code) {
  const char* type_label = event_type_label(type);
  check_label(type_label);
  check_label(code_label(type, code));
  check_label(bus_phrase(code));
  if (type < 0 || type >= kEventTypeCount) {
    check(type_label == nullptr && code_label(type, code) == nullptr);
  } else {
    auto index = static_cast<std::size_t>(type);
    bool within = code >= 0 && static_cast<std::size_t>(code) < code_name_table[index].size();
    check((code_label(type, code) != nullptr) == within);
  }
  if (const char* phrase = bus_phrase(code)) {
    std::string_view p(phrase);
    check(p.substr(0, 2) == "a " || p.substr(0, 3) == "an ");
  }
}

// Reads the line back: "<sec>.<usec>: <type> code 0x<code> [(<label>) ]value 0x<value>\n".
void check_line(const input_event& ev, std::string_view line) {
  check(!line.empty() && line.back() == '\n');
  check(line.find('\n') == line.size() - 1);

  char expected_time[64];
  int time_length = std::snprintf(expected_time, sizeof expected_time,
                                  "%ld.%06ld: ", static_cast<long>(ev.input_event_sec),
                                  static_cast<long>(ev.input_event_usec));
  check(line.substr(0, static_cast<std::size_t>(time_length)) == expected_time);
  line.remove_prefix(static_cast<std::size_t>(time_length));

  std::string type_word;
  if (const char* label = event_type_label(ev.type)) {
    type_word = label;
  } else {
    char unnamed[32];
    std::snprintf(unnamed, sizeof unnamed, "unknown 0x%02x", static_cast<unsigned>(ev.type));
    type_word = unnamed;
  }
  type_word += " code 0x";
  check(line.substr(0, type_word.size()) == type_word);
  line.remove_prefix(type_word.size());

  unsigned code = 0;
  int used = 0;
  std::string rest(line);
  check(std::sscanf(rest.c_str(), "%x%n", &code, &used) == 1 && code == ev.code);
  line.remove_prefix(static_cast<std::size_t>(used));

  std::string label_part = " ";
  if (const char* label = code_label(ev.type, ev.code)) {
    label_part = std::string(" (") + label + ") ";
  }
  check(line.substr(0, label_part.size()) == label_part);
  line.remove_prefix(label_part.size());

  char value_part[32];
  std::snprintf(value_part, sizeof value_part, "value 0x%" PRIx32 "\n",
                static_cast<std::uint32_t>(ev.value));
  check(line == value_part);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t at = 0; at + sizeof(input_event) <= size; at += sizeof(input_event)) {
    input_event ev;
    std::memcpy(&ev, data + at, sizeof ev);

    char line[kEventLineSize];
    std::size_t length = format_event_line(ev, line, sizeof line);
    check(length > 0 && length < kEventLineSize);  // the whole line fits
    check(line[length] == '\0' && std::strlen(line) == length);
    check_line(ev, std::string_view(line, length));

    // A shorter buffer holds as much of the same line as fits, terminated.
    for (std::size_t room : {std::size_t{1}, std::size_t{2}, length / 2, length, length + 1}) {
      auto small = std::make_unique<char[]>(room);
      std::size_t got = format_event_line(ev, small.get(), room);
      check(got == (length < room ? length : room - 1));
      check(small[got] == '\0' && std::memcmp(small.get(), line, got) == 0);
    }
    check(format_event_line(ev, nullptr, 0) == 0);

    check_lookups(ev.type, ev.code);
    check_lookups(static_cast<int>(ev.code), static_cast<int>(ev.type));
    check_lookups(ev.value, ev.value);
    check_lookups(ev.value, ev.code);
  }
  return 0;
}
