// The queries of a source's event node that keep the framework's view of
// it.  Only an event node answers them; for a pipe, a file or a terminal
// they fail, and that is expected: such a source has no readable state.
#include <sys/ioctl.h>
#include <time.h>

#include <cstring>

#include "source_state.h"

namespace {

// The axes whose one value means something on its own: the multitouch axes
// from ABS_MT_SLOT on describe the slot chosen last, and a difference in
// them says nothing without the slot protocol.
constexpr std::size_t kPlainAxes = ABS_MT_SLOT;

bool read_keys(int fd, std::uint8_t* keys) {
  return ioctl(fd, EVIOCGKEY(kKeyBytes), keys) >= 0;
}

}  // namespace

void watch_source(SourceState& source, int fd) {
  std::memset(&source, 0, sizeof source);
  source.fd = fd;
  // Asked first because it only reads: a node that does not answer it is no
  // event node, and is sent no other request, whatever its driver might
  // make of the numbers.
  int version = 0;
  if (ioctl(fd, EVIOCGVERSION, &version) < 0) return;
  int clock = CLOCK_MONOTONIC;
  // A kernel without EVIOCSCLOCKID keeps wall-clock stamps: the merge then
  // orders by those, as before.
  ioctl(fd, EVIOCSCLOCKID, &clock);

  std::uint8_t axes[kAxisBytes] = {};
  if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof axes), axes) >= 0) {
    for (std::size_t code = 0; code < kPlainAxes; ++code) {
      if (!bit_set(axes, code)) continue;
      input_absinfo info{};
      if (ioctl(fd, EVIOCGABS(code), &info) < 0) continue;
      source.axes[code / 8] = static_cast<std::uint8_t>(source.axes[code / 8] | 1u << (code % 8));
      source.axis_value[code] = info.value;
      source.axis_rest[code] =
          static_cast<std::int32_t>((static_cast<std::int64_t>(info.minimum) + info.maximum) / 2);
    }
  }
  source.readable_state = read_keys(fd, source.keys_down.data());
  if (!source.readable_state) source.keys_down = {};
}

bool read_present_state(const SourceState& source, PresentState* now) {
  if (!read_keys(source.fd, now->keys_down.data())) return false;
  for (std::size_t code = 0; code < kPlainAxes; ++code) {
    if (!bit_set(source.axes.data(), code)) continue;
    input_absinfo info{};
    if (ioctl(source.fd, EVIOCGABS(code), &info) < 0) return false;
    now->axis_value[code] = info.value;
  }
  return true;
}
