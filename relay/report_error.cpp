// The framework's error reporter: one line on standard error per failure,
// built on the stack and written with one call.
#include "report_error.h"

#include <unistd.h>

#include <cstddef>
#include <cstring>

// runs in signal context: no allocation, no stdio, one write per message.
// Builds "step: object: text\n" (object may be null) on the stack and writes
// it to standard error in one call, so messages from the timer tick and the
// main flow never interleave mid-line.
void report_error(const char* step, const char* object, const char* text) {
  char line[512];
  std::size_t used = 0;
  auto append = [&](const char* piece, std::size_t len) {
    if (len > sizeof line - used) len = sizeof line - used;
    std::memcpy(line + used, piece, len);
    used += len;
  };
  constexpr char kCut[] = "...";
  std::size_t step_len = std::strlen(step);
  std::size_t text_len = std::strlen(text);
  append(step, step_len);
  append(": ", 2);
  if (object != nullptr) {
    // The step, the system's text and the newline always go out whole.  An
    // object too long for the rest of the line (a path may be 4095 bytes)
    // is shown by its end, which names the file, after "...".
    std::size_t object_len = std::strlen(object);
    std::size_t fixed = step_len + 2 + 2 + text_len + 1;
    std::size_t room = fixed < sizeof line ? sizeof line - fixed : 0;
    if (object_len > room && room > sizeof kCut - 1) {
      append(kCut, sizeof kCut - 1);
      std::size_t shown = room - (sizeof kCut - 1);
      append(object + object_len - shown, shown);
    } else {
      append(object, object_len);
    }
    append(": ", 2);
  }
  // Room for the newline is kept even should the texts alone be too long.
  if (used > sizeof line - 1) used = sizeof line - 1;
  std::size_t text_room = sizeof line - 1 - used;
  append(text, text_len < text_room ? text_len : text_room);
  append("\n", 1);
  // A failed diagnostic has nowhere left to be reported.
  ssize_t ignored = write(STDERR_FILENO, line, used);
  (void)ignored;
}

// runs in signal context: strerrordesc_np reads a constant table, unlike strerror.
void report_errno(const char* step, const char* object, int err) {
  const char* text = strerrordesc_np(err);
  report_error(step, object, text != nullptr ? text : "Unknown error");
}
