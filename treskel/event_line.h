// One line of the event dump, formed in a buffer the caller owns, so the dump
// loop, the unit tests and a fuzzer all drive the same code.
#pragma once

#include <linux/input.h>

#include <cstddef>

// Room for the longest line: a 20-character second and microsecond count
// each, the longest type and code labels and the widest code and value.
inline constexpr std::size_t kEventLineSize = 160;

// Writes the dump line of `event`, newline included, zero-terminated, into
// `buffer` of `size` bytes and gives its length without the zero.  A buffer
// of kEventLineSize bytes always holds the whole line.
std::size_t format_event_line(const input_event& event, char* buffer, std::size_t size);
