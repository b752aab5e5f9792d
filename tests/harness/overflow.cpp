/*
 * Reads which keys a device holds and forces the kernel to drop records under a relay. The
 * stopping helpers share one order: wait until the relay is idle, suspend it, act on the source,
 * resume it, and wait until it settles. The overflow is built on the plain stopped write, which
 * compares the relay's byte count before and after to tell how many records it took.
 */
#include "overflow.h"

#include <libevdev/libevdev.h>
#include <linux/input.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "failures.h"
#include "process_state.h"

namespace harness {

namespace {

// The multi-touch axes count once per slot, and the devices made here have
// none.
bool is_mt_axis(unsigned code) {
  return code >= ABS_MT_SLOT && code <= ABS_MT_TOOL_Y;
}

}  // namespace

KeyState keys_held(int fd) {
  KeyState held;
  libevdev* dev = nullptr;
  // A fresh handle is made for each question because libevdev keeps the key state it fetched when
  // the handle was set up.
  if (int err = libevdev_new_from_fd(fd, &dev); err < 0) {
    fail("libevdev_new_from_fd: " + system_text(-err));
    return held;
  }
  for (unsigned code = 0; code <= KEY_MAX; ++code) {
    if (libevdev_get_event_value(dev, EV_KEY, code) != 0) {
      held.insert(static_cast<std::uint16_t>(code));
    }
  }
  libevdev_free(dev);
  return held;
}

KeyState keys_held(const std::string& node) {
  OpenedDevice device = open_device(node);
  if (device.fd < 0) return {};
  return keys_held(device.fd);
}

std::string key_names(const KeyState& keys) {
  std::string text = "{";
  for (std::uint16_t code : keys) {
    const char* name = libevdev_event_code_get_name(EV_KEY, code);
    // The text is one character long only before the first name, so that name gets a blank and
    // later ones a comma. An empty set gives "{ }".
    text += (text.size() == 1 ? " " : ", ") +
            (name != nullptr ? std::string(name) : "key " + std::to_string(code));
  }
  return text + " }";
}

std::size_t evdev_queue_length(const SourceDevice& device) {
  const libevdev* dev = device.description;
  if (dev == nullptr) return 0;
  // As the input core estimates a report: the SYN_REPORT (no slots here),
  // an absolute axis each, a relative axis each, and room for keys and
  // scan codes.
  std::size_t per_report = 1;
  for (unsigned code = 0; code <= ABS_MAX; ++code) {
    if (!is_mt_axis(code) && libevdev_has_event_code(dev, EV_ABS, code)) ++per_report;
  }
  for (unsigned code = 0; code <= REL_MAX; ++code) {
    if (libevdev_has_event_code(dev, EV_REL, code)) ++per_report;
  }
  per_report += 7;
  constexpr std::size_t kReports = 8;
  constexpr std::size_t kLeast = 64;
  // A source with two relative axes has 1 + 2 + 7 = 10 records per report, and 8 * 10 = 80 rounds
  // up to 128. One without axes has 8 * 8 = 64, which stays 64.
  return std::bit_ceil(std::max(per_report * kReports, kLeast));
}

std::optional<std::size_t> write_while_stopped(Program& relay, const std::vector<Write>& writes) {
  if (!wait_until_idle(relay) || !suspend(relay)) return std::nullopt;
  // Taken while the relay is stopped, so the count cannot move between this look and the first
  // write.
  const std::int64_t before = bytes_read(relay.pid);
  bool written = true;
  for (const Write& write : writes) {
    written = written && inject(*write.source, write.records);
  }
  // resume comes first in the condition, so the relay is continued even when a write failed.
  if (!resume(relay) || !written || !wait_until_idle(relay)) return std::nullopt;
  const std::int64_t after = bytes_read(relay.pid);
  if (before < 0 || after < before) {
    fail("cannot tell how much " + relay.name + " read: /proc/" + std::to_string(relay.pid) +
         "/io");
    return std::nullopt;
  }
  return static_cast<std::size_t>(after - before) / sizeof(input_event);
}

bool unplug_while_stopped(Program& relay, SourceDevice& source) {
  if (!wait_until_idle(relay) || !suspend(relay)) return false;
  destroy_device(source);
  if (!resume(relay)) return false;
  bool ended = false;
  bool settled = wait_until([&] {
    // An ended relay can no longer become idle, so its end also finishes the wait.
    ended = wait_for_exit(relay, milliseconds{0}).has_value();
    return ended || idle(relay.pid);
  });
  if (!settled) fail(relay.name + " did not settle after the unplug: " + where_it_waits(relay.pid));
  return settled;
}

Overflow overflow_while_stopped(Program& relay, const SourceDevice& source,
                                std::span<const Record> records, std::span<const Record> filler) {
  Overflow overflow;
  // With a queue of 128 this is 512 records. Three records under test and a filler of two then
  // grow to 513, as only whole fillers are added. An empty filler would keep that loop going for
  // ever, hence the check below.
  const std::size_t least = 4 * evdev_queue_length(source);
  if (filler.empty() || least == 0) {
    fail("an overflow needs a filler and a source device");
    return overflow;
  }
  std::vector<Record> all(records.begin(), records.end());
  while (all.size() < least) all.insert(all.end(), filler.begin(), filler.end());
  std::optional<std::size_t> read = write_while_stopped(relay, {{&source, all}});
  if (!read) return overflow;
  overflow.written = all.size();
  overflow.read = *read;
  return overflow;
}

}  // namespace harness
