#include "recording_emit.h"

#include <array>
#include <atomic>

#include "handler.h"

namespace {

// Fixed storage and an atomic count, because a handler's timer tick may emit
// from a signal handler while a test runs.
constexpr std::size_t kCapacity = 1 << 16;
std::array<Emitted, kCapacity> records;
std::atomic<std::size_t> used{0};

std::atomic<bool> device_exists{true};

void record(const Emitted& e) {
  std::size_t slot = used.fetch_add(1);
  if (slot < kCapacity) records[slot] = e;
}

}  // namespace

void send_event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  record({false, type, code, value});
}

// The amount as the handler gave it: turning it into the wheel's sign is the
// virtual device's work, and its own unit tests that.
void report_scroll(std::int32_t amount) {
  record({true, EV_REL, REL_WHEEL, amount});
}

bool virtual_device_exists() {
  return device_exists.load();
}

void set_virtual_device_exists(bool exists) {
  device_exists.store(exists);
}

std::vector<Emitted> emitted() {
  std::size_t n = used.load();
  if (n > kCapacity) n = kCapacity;
  return {records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n)};
}

void clear_emitted() {
  used.store(0);
}

std::ostream& operator<<(std::ostream& out, const Emitted& e) {
  return out << (e.scroll ? "scroll(" : "send(") << e.type << ", 0x" << std::hex << e.code
             << std::dec << ", " << e.value << ")";
}
