/*
 * Reads input_event records from a descriptor the caller owns and keeps no state between calls.
 * read_events bounds its wait by polling against a deadline before each read. read_until and
 * read_ticks ask it for one record at a time, so whatever follows the record that ends them stays
 * queued for the next reader call; read_through relies on this to run two searches back to back.
 * queued_events and drain read in batches until nothing is left or the node falls quiet.
 */
#include "reading.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "failures.h"

namespace harness {

std::vector<input_event> read_events(int fd, std::size_t count, milliseconds patience) {
  std::vector<input_event> events;
  const std::int64_t deadline = monotonic_ns() + patience.count() * 1'000'000;
  while (events.size() < count) {
    // Rounded up, so a last fraction of a millisecond still gets a poll of 1 ms: 400'000 ns left
    // gives 1, and only a deadline reached gives 0.
    std::int64_t left_ms = (deadline - monotonic_ns() + 999'999) / 1'000'000;
    if (left_ms <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    int got = poll(&ready, 1, static_cast<int>(left_ms));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fail("poll: " + system_text(errno));
      break;
    }
    if (got == 0) break;
    input_event batch[64];
    // Asks for no more than is still missing, so later records stay queued: a count of 100 reads
    // at most 64, then the rest.
    std::size_t wanted = std::min(count - events.size(), std::size(batch));
    ssize_t bytes = read(fd, batch, wanted * sizeof(input_event));
    if (bytes < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (bytes < 0) {
      fail("read: " + system_text(errno));
      break;
    }
    if (bytes == 0) break;
    auto whole = static_cast<std::size_t>(bytes) / sizeof(input_event);
    events.insert(events.end(), batch, batch + whole);
  }
  return events;
}

std::vector<input_event> queued_events(int fd) {
  std::vector<input_event> events;
  input_event batch[64];
  for (;;) {
    ssize_t bytes = read(fd, batch, sizeof batch);
    // An empty queue ends the loop through EAGAIN, which needs a non-blocking descriptor; a
    // blocking one would sleep here.
    if (bytes <= 0) break;
    events.insert(events.end(), batch, batch + static_cast<std::size_t>(bytes) / sizeof batch[0]);
  }
  return events;
}

void drain(int fd, milliseconds quiet) {
  pollfd ready{fd, POLLIN, 0};
  input_event batch[64];
  while (poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
    if (read(fd, batch, sizeof batch) <= 0) return;
  }
}

std::vector<Record> queued(const OpenedDevice& reader) {
  return records_of(queued_events(reader.fd));
}

std::optional<std::vector<Record>> read_until(int fd,
                                              const std::function<bool(const Record&)>& wanted,
                                              milliseconds patience) {
  std::vector<Record> before;
  const std::int64_t deadline = monotonic_ns() + patience.count() * 1'000'000;
  for (;;) {
    // One deadline covers the whole search, however many records pass by.
    const std::int64_t left_ms = (deadline - monotonic_ns()) / 1'000'000;
    std::vector<input_event> one =
        left_ms > 0 ? read_events(fd, 1, milliseconds{left_ms}) : std::vector<input_event>{};
    if (one.empty()) break;
    const Record record{one[0].type, one[0].code, one[0].value};
    if (wanted(record)) return before;
    before.push_back(record);
  }
  fail("the record waited for did not come; before it: " + text_of(before));
  return std::nullopt;
}

std::optional<std::vector<Record>> read_through(int fd, const Record& marker) {
  std::optional<std::vector<Record>> before =
      read_until(fd, [&](const Record& r) { return r == marker; });
  if (!before) return std::nullopt;
  // This search has a patience of its own. If it fails, read_until has already reported it, and
  // the records before the marker are still returned.
  std::optional<std::vector<Record>> after =
      read_until(fd, [](const Record& r) { return r == kSyn; });
  if (after) append(*before, *after);
  return before;
}

std::optional<std::vector<Record>> read_ticks(int fd, int ticks,
                                              const std::function<bool(const Record&)>& is_tick,
                                              const std::function<bool(const Record&)>& allowed) {
  std::vector<Record> seen;
  int counted = 0;
  while (counted < ticks) {
    // The patience starts anew for each record, so it limits the gap between records, not the
    // whole run.
    std::vector<Record> got = records_of(read_events(fd, 1));
    if (got.empty()) {
      fail("the ticks stopped after " + std::to_string(counted) + " of " + std::to_string(ticks) +
           ": " + text_of(seen));
      return std::nullopt;
    }
    // Stored before the check, so the failure text includes the refused record.
    seen.push_back(got[0]);
    if (!allowed(got[0])) {
      fail("beside the ticks: " + text_of(seen));
      return std::nullopt;
    }
    if (is_tick(got[0])) ++counted;
  }
  return seen;
}

std::vector<Record> records_of(const std::vector<input_event>& events) {
  std::vector<Record> records;
  for (const input_event& event : events) records.push_back({event.type, event.code, event.value});
  return records;
}

std::int64_t timestamp_ns(const input_event& event) {
  // Widened before multiplying; 2 s and 5 µs give 2'000'005'000.
  return static_cast<std::int64_t>(event.input_event_sec) * 1'000'000'000 +
         static_cast<std::int64_t>(event.input_event_usec) * 1000;
}

}  // namespace harness
