// The inspector's dump line and name lookups over arbitrary records.  The
// input is a run of whole input_event records (time stamps, types, codes and
// values of any bit pattern).  For each one the target parses the line back
// by its grammar and finds the record's own numbers in it, the type and
// code words being those the lookups give; formats into every short buffer
// size at the edges (exact-size heap blocks, so an overrun is a sanitizer
// finding); and asks the lookups about the record's numbers taken as any
// type, code and bus: labels are short printable text, each type's labelled
// codes run from 0 without a gap, and a placeholder label names its code.
#include <linux/input.h>

#include <cstdint>
#include <cstring>
#include <memory>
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

// Takes a word off the front of `text` if it is there.
bool take(std::string_view& text, std::string_view word) {
  if (text.substr(0, word.size()) != word) return false;
  text.remove_prefix(word.size());
  return true;
}

// Takes lower-case hexadecimal digits off the front of `text`, at least
// `width` of them and no leading zero beyond that width, as printf's "%0*x"
// writes them; false if they are not there or do not fit in 32 bits.
bool take_hex(std::string_view& text, std::size_t width, std::uint32_t* number) {
  std::size_t n = 0;
  std::uint64_t value = 0;
  while (n < text.size() &&
         ((text[n] >= '0' && text[n] <= '9') || (text[n] >= 'a' && text[n] <= 'f'))) {
    value = value * 16 +
            static_cast<std::uint64_t>(text[n] <= '9' ? text[n] - '0' : text[n] - 'a' + 10);
    if (value > UINT32_MAX) return false;
    ++n;
  }
  if (n < width || (n > width && n > 1 && text[0] == '0')) return false;
  *number = static_cast<std::uint32_t>(value);
  text.remove_prefix(n);
  return true;
}

// Takes a signed decimal number off the front of `text`: an optional minus
// sign, then digits, at least `width` characters in all, as "%0*ld" writes
// it; false if it is not there.
bool take_decimal(std::string_view& text, std::size_t width, long* number) {
  bool negative = !text.empty() && text[0] == '-';
  std::size_t n = negative ? 1 : 0;
  std::uint64_t magnitude = 0;
  std::size_t first = n;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
    if (n - first == 19) return false;  // beyond any 64-bit number
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[n] - '0');
    ++n;
  }
  if (n == first || n < width) return false;
  if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
  if (n - first > 1 && text[first] == '0' && n > width) return false;  // padded beyond the width
  if (!negative && magnitude > INT64_MAX) return false;
  *number = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
  text.remove_prefix(n);
  return true;
}

// Reads the line back by its grammar,
//   <sec>.<usec, 6 digits at least>: <type> code 0x<code> [(<label>) ]value 0x<value>\n
// where <type> is the type's label or "unknown 0x" and its number in two
// digits at least, and finds the record in it.
void check_line(const input_event& ev, std::string_view line) {
  check(!line.empty() && line.back() == '\n');
  check(line.find('\n') == line.size() - 1);
  line.remove_suffix(1);

  long seconds = 0;
  long microseconds = 0;
  check(take_decimal(line, 1, &seconds) && take(line, "."));
  check(take_decimal(line, 6, &microseconds) && take(line, ": "));
  check(seconds == static_cast<long>(ev.input_event_sec));
  check(microseconds == static_cast<long>(ev.input_event_usec));

  if (const char* label = event_type_label(ev.type)) {
    check(take(line, label));
  } else {
    std::uint32_t type = 0;
    check(take(line, "unknown 0x") && take_hex(line, 2, &type) && type == ev.type);
  }
  std::uint32_t code = 0;
  check(take(line, " code 0x") && take_hex(line, 1, &code) && code == ev.code);
  check(take(line, " "));

  if (const char* label = code_label(ev.type, ev.code)) {
    check(take(line, "(") && take(line, label) && take(line, ") "));
  }
  std::uint32_t value = 0;
  check(take(line, "value 0x") && take_hex(line, 1, &value));
  check(value == static_cast<std::uint32_t>(ev.value));
  check(line.empty());
}

void check_lookups(int type, int code) {
  const char* type_label = event_type_label(type);
  const char* label = code_label(type, code);
  check_label(type_label);
  check_label(label);
  check_label(bus_phrase(code));
  if (type < 0 || type >= kEventTypeCount) check(type_label == nullptr);
  if (label != nullptr) {
    // Only a named type names codes, and its labelled codes run from 0 to
    // a bound without a gap.
    check(type_label != nullptr && code >= 0);
    check(code_label(type, 0) != nullptr);
    if (code > 0) check(code_label(type, code - 1) != nullptr);
    check(code_label(type, code / 2) != nullptr);
    // A code without a name of its own carries its number.
    std::string_view text(label);
    if (take(text, "Unknown 0x")) {
      std::uint32_t number = 0;
      check(take_hex(text, 2, &number) && text.empty());
      check(number == static_cast<std::uint32_t>(code));
    }
  }
  if (const char* phrase = bus_phrase(code)) {
    std::string_view p(phrase);
    check(p.substr(0, 2) == "a " || p.substr(0, 3) == "an ");
  }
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
