// Reading an event node: what arrives within a time-out, what is queued
// right now, the records and time stamps of what was read, and, for the
// benchmark, reading a node until it falls quiet.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "devices.h"
#include "waiting.h"

namespace harness {

// Reads until `count` records have arrived or `patience` has passed, and
// returns what arrived (fewer records means the time ran out).
std::vector<input_event> read_events(int fd, std::size_t count, milliseconds patience = kPatience);

// Whatever is queued on a non-blocking reader right now.  The kernel hands
// a record to every reader of a node within the write that made it, so once
// an injection has returned, a reader that no grab shuts out already holds
// its copy; and once a relay is idle, what it wrote is queued here.
std::vector<input_event> queued_events(int fd);
std::vector<Record> queued(const OpenedDevice& reader);

// Reads and drops what arrives until nothing has for `quiet`: for a
// benchmark between two measures, where a straggler of the one would only
// blur the next.  A quiet spell proves nothing, so no case judges by it.
void drain(int fd, milliseconds quiet);
// Reads one record at a time until one for which `wanted` holds has come,
// which ends the read, and gives the records before it; nothing, and a
// failure naming what came, when it does not come within the patience.
std::optional<std::vector<Record>> read_until(int fd,
                                              const std::function<bool(const Record&)>& wanted,
                                              milliseconds patience = kPatience);
// Reads until `marker` has come and then the SYN_REPORT after it, and
// gives every other record read on the way: what came before the marker
// (what the records before a marker click caused) and between it and its
// sync (a tick that fell inside the marker's report).  Nothing when the
// marker does not come; without the sync, what came up to the marker.
// Either failure names what came.
std::optional<std::vector<Record>> read_through(int fd, const Record& marker);

// Reads until `ticks` records for which `is_tick` holds have come (a tick of
// vantorel's clock, say), and gives everything read on the way; nothing, and
// a failure naming what came, at the first record that `allowed` refuses or
// when the ticks stop coming.  Counting ticks, not waiting a while, is how a
// case shows that nothing else came for a span of the relay's own time.
std::optional<std::vector<Record>> read_ticks(int fd, int ticks,
                                              const std::function<bool(const Record&)>& is_tick,
                                              const std::function<bool(const Record&)>& allowed);

std::vector<Record> records_of(const std::vector<input_event>& events);
// Nanoseconds of the record's time stamp on the clock the reader chose
// (CLOCK_REALTIME unless it asked for another).
std::int64_t timestamp_ns(const input_event& event);

}  // namespace harness
