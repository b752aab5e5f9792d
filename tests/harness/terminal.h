// A pseudo-terminal to name where a program must not write: a terminal given
// by mistake as a node (as root, -u /dev/tty1 is one slip away) must get not
// one byte.  The terminal's side is held open here, so that the master reads
// "nothing yet" rather than the terminal's end once the program has closed
// its own descriptor of it.  The benchmark gives a program the terminal's
// side instead, so that its output is line-buffered, and lets go of it.
#pragma once

#include <optional>
#include <string>

namespace harness {

struct Terminal {
  int master = -1;
  int held = -1;     // the terminal's side, held open
  std::string path;  // the terminal's node, /dev/pts/N
};

// A new terminal, or nothing (and a failure said) when none can be had.
std::optional<Terminal> open_terminal();
// Whether nothing at all has been written to the terminal so far.
bool received_nothing(const Terminal& terminal);
void close_terminal(Terminal& terminal);

}  // namespace harness
