// What a relay holds against what its sources hold, and the kernel dropping
// a source's records under a relay that does not read them: the key state of
// a device, the length of an evdev reader's queue, and an overflow made
// certain by stopping the relay while its source is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "devices.h"
#include "programs.h"

namespace harness {

// The key and button codes a device holds down now: its key state as
// EVIOCGKEY reports it, read through libevdev, which asks the kernel afresh.
using KeyState = std::set<std::uint16_t>;
KeyState keys_held(int fd);
// The same for the device at `node`, opened for the question.
KeyState keys_held(const std::string& node);
// "{ BTN_LEFT, KEY_HOME }", for messages.
std::string key_names(const KeyState& keys);

// How many records evdev queues for each reader of the device before it
// drops them all for a SYN_DROPPED: eight reports of the size the input core
// estimates from the device's codes (a SYN_REPORT, one per absolute and
// relative axis, seven for keys and the like), at least 64, rounded up to a
// power of two.  The queue overflows at that many unread records.  A mouse
// with a few axes comes to 128, a keyboard to 64.
std::size_t evdev_queue_length(const SourceDevice& device);

// Records for one source, written as inject writes them.
struct Write {
  const SourceDevice* source;
  std::vector<Record> records;
};

// Lets the relay handle what it was given (until it is idle), stops it
// (SIGSTOP, until /proc shows it stopped), makes the writes in their order,
// and continues it (SIGCONT); returns once the relay is idle again, having
// handled all it found queued.  So the relay finds every write of the
// backlog queued at once, each stamped in the order it was made.  Gives the
// number of records the relay read after it went on; nothing, and a
// failure, when a step failed.
std::optional<std::size_t> write_while_stopped(Program& relay, const std::vector<Write>& writes);

// Unplugs the source while the relay is stopped, and returns once the relay,
// continued, is idle again or has ended.  As a device goes, the kernel
// queues the release of every key it held for each reader, but a read of a
// device that has gone fails at once (ENODEV) and leaves that queue unread;
// a relay that is scheduled at once mostly reads the releases first, one
// that is not never does.  Stopped, it never does: it learns of the leave
// from the failed read alone.
bool unplug_while_stopped(Program& relay, SourceDevice& source);

// An overflow of a source under a stopped relay, as the relay saw it.
struct Overflow {
  std::size_t written = 0;  // records written into the source while the relay was stopped
  std::size_t read = 0;     // records the relay read once it went on, SYN_DROPPED included
  // The kernel dropped records: the relay read fewer than were written.
  bool seen() const { return read < written; }
};

// By write_while_stopped: `records` and then `filler` over and over,
// written into the source as inject writes them, until at least four times
// the source's queue length has been written.  The filler should be whole
// reports that change nothing the relay keeps (a scan code and its
// SYN_REPORT), so that the records under test are among those the kernel
// drops.  Gives what the relay read of it; a failed step is a failure and
// an Overflow of nothing written.
Overflow overflow_while_stopped(Program& relay, const SourceDevice& source,
                                std::span<const Record> records, std::span<const Record> filler);

}  // namespace harness
