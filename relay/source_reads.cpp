// The queries of a source's event node that keep the framework's view of
// it.  Only an event node answers them; for a pipe, a file or a terminal
// they fail, and that is expected: such a source has no readable state.
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "source_state.h"

namespace {

// The axes whose one value means something on its own: the multitouch axes
// from ABS_MT_SLOT on describe the slot chosen last, and a difference in
// them says nothing without the slot protocol.
constexpr std::size_t kPlainAxes = ABS_MT_SLOT;

// At most this many reads empty a queue: a device that keeps filling it as
// fast as it is read must not keep the loop here.  What is left is read as
// usual after the sync.
constexpr int kDrainReads = 64;

// One request, asked again while it is interrupted: evdev takes its lock
// interruptibly, and SA_RESTART does not restart what that lock returns.
// 0, or the errno of the failure.
int ask(int fd, unsigned long request, void* answer) {
  for (;;) {
    if (ioctl(fd, request, answer) >= 0) return 0;
    int err = errno;
    if (err != EINTR) return err;
  }
}

}  // namespace

void watch_source(SourceState& source, int fd) {
  std::memset(&source, 0, sizeof source);
  source.fd = fd;
  source.clock = CLOCK_REALTIME;
  // Asked first because it only reads: a node that does not answer it is no
  // event node, and is sent no other request, whatever its driver might
  // make of the numbers.
  int version = 0;
  if (ask(fd, EVIOCGVERSION, &version) != 0) return;
  int clock = CLOCK_MONOTONIC;
  // A kernel without EVIOCSCLOCKID keeps wall-clock stamps: the merge then
  // orders by those, and a sync takes its time from that clock.
  if (ask(fd, EVIOCSCLOCKID, &clock) == 0) source.clock = CLOCK_MONOTONIC;

  std::uint8_t axes[kAxisBytes] = {};
  if (ask(fd, EVIOCGBIT(EV_ABS, sizeof axes), axes) == 0) {
    for (std::size_t code = 0; code < kPlainAxes; ++code) {
      if (!bit_set(axes, code)) continue;
      input_absinfo info{};
      if (ask(fd, EVIOCGABS(code), &info) != 0) continue;
      source.axes[code / 8] = static_cast<std::uint8_t>(source.axes[code / 8] | 1u << (code % 8));
      source.axis_value[code] = info.value;
      source.axis_rest[code] =
          static_cast<std::int32_t>((static_cast<std::int64_t>(info.minimum) + info.maximum) / 2);
    }
  }
  source.readable_state = ask(fd, EVIOCGKEY(kKeyBytes), source.keys_down.data()) == 0;
  if (!source.readable_state) source.keys_down = {};
}

// The descriptor stays blocking for the loop: each read is made only when
// poll says records are queued, and a read of an event node then returns at
// once.  A failure is left to the query that follows, or to the loop's next
// read, which report it.
void drain_source(const SourceState& source) {
  input_event scratch[64];
  for (int reads = 0; reads < kDrainReads; ++reads) {
    pollfd queued{source.fd, POLLIN, 0};
    int ready = poll(&queued, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (queued.revents & POLLIN) == 0) return;
    if (read(source.fd, scratch, sizeof scratch) <= 0) return;
  }
}

int read_present_state(const SourceState& source, PresentState* now) {
  // EVIOCGKEY also takes every key record still queued out of the queue:
  // what it answers and what is read after it never overlap.
  if (int err = ask(source.fd, EVIOCGKEY(kKeyBytes), now->keys_down.data()); err != 0) return err;
  for (std::size_t code = 0; code < kPlainAxes; ++code) {
    if (!bit_set(source.axes.data(), code)) continue;
    input_absinfo info{};
    if (int err = ask(source.fd, EVIOCGABS(code), &info); err != 0) return err;
    now->axis_value[code] = info.value;
  }
  return 0;
}
