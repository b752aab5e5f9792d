// A datagram socket standing for the virtual device: each read of its other
// end returns exactly one write, so what it received shows how the records
// were grouped into writes.
#pragma once

#include <linux/input.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <vector>

inline std::int32_t code_of(const input_event& ev) {
  return ev.code;
}

inline std::int32_t value_of(const input_event& ev) {
  return ev.value;
}

// One field of every record of each write received so far on `fd`, the
// socket's other end: one entry per write.  Reads without waiting.
inline std::vector<std::vector<std::int32_t>> writes_received(
    int fd, std::int32_t (*field)(const input_event&)) {
  std::vector<std::vector<std::int32_t>> writes;
  input_event records[1024];  // more than any one write of the relay holds
  for (;;) {
    ssize_t got = recv(fd, records, sizeof records, MSG_DONTWAIT);
    if (got < 0) return writes;
    std::vector<std::int32_t> fields;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof records[0]; ++i) {
      fields.push_back(field(records[i]));
    }
    writes.push_back(fields);
  }
}
