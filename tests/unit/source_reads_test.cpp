// The queries of a source's event node, with the node's answers scripted:
// ioctl is the test's own, so that an answer can be an interruption or a
// failure the kernel gives only now and then.  drain_source is tried on a
// pipe, which it must empty without waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "preload_shim.h"
#include "source_state.h"

namespace {

// The errors the next requests of each kind answer, in turn; after them
// each answers as the node below.
std::vector<int> version_errors;
std::vector<int> key_errors;
std::vector<int> axis_errors;
int key_requests = 0;
int axis_requests = 0;

// The node: one absolute axis, 0 to 255 at 10, and one button held.
constexpr std::uint16_t kAxis = ABS_X;
std::int32_t axis_value = 10;
constexpr std::uint16_t kHeld = BTN_RIGHT;

bool fails(std::vector<int>& errors) {
  if (errors.empty()) return false;
  errno = errors.front();
  errors.erase(errors.begin());
  return true;
}

// The node's answer to every ioctl of this program.
int answer_node(int, unsigned long request, void* answer) {
  if (request == EVIOCGVERSION) {
    if (fails(version_errors)) return -1;
    *static_cast<int*>(answer) = EV_VERSION;
    return 0;
  }
  if (request == EVIOCSCLOCKID) return 0;
  if (request == EVIOCGBIT(EV_ABS, kAxisBytes)) {
    auto* bits = static_cast<std::uint8_t*>(answer);
    std::memset(bits, 0, kAxisBytes);
    bits[kAxis / 8] = static_cast<std::uint8_t>(1u << (kAxis % 8));
    return 0;
  }
  if (request == EVIOCGABS(kAxis)) {
    ++axis_requests;
    if (fails(axis_errors)) return -1;
    input_absinfo info{};
    info.value = axis_value;
    info.maximum = 255;
    std::memcpy(answer, &info, sizeof info);
    return 0;
  }
  if (request == EVIOCGKEY(kKeyBytes)) {
    ++key_requests;
    if (fails(key_errors)) return -1;
    auto* bits = static_cast<std::uint8_t*>(answer);
    std::memset(bits, 0, kKeyBytes);
    bits[kHeld / 8] = static_cast<std::uint8_t>(1u << (kHeld % 8));
    return 0;
  }
  errno = EINVAL;
  return -1;
}

}  // namespace

SHIM_DEFINE_IOCTL(answer_node)

namespace {

void reset_node() {
  version_errors.clear();
  key_errors.clear();
  axis_errors.clear();
  key_requests = 0;
  axis_requests = 0;
  axis_value = 10;
}

// evdev takes its lock interruptibly, and SA_RESTART does not restart what
// that lock returns: an interrupted request is asked again.
TEST(SourceReads, AnInterruptedRequestIsAskedAgain) {
  reset_node();
  SourceState source{};
  version_errors = {EINTR};
  key_errors = {EINTR, EINTR};
  watch_source(source, 3);
  EXPECT_TRUE(source.readable_state);
  EXPECT_EQ(source.clock, CLOCK_MONOTONIC);
  EXPECT_TRUE(bit_set(source.keys_down.data(), kHeld));
  EXPECT_TRUE(bit_set(source.axes.data(), kAxis));
  EXPECT_EQ(source.axis_rest[kAxis], 127);
  EXPECT_EQ(key_requests, 3);

  axis_value = 200;
  key_errors = {EINTR};
  axis_errors = {EINTR, EINTR, EINTR};
  key_requests = 0;
  axis_requests = 0;
  PresentState now{};
  EXPECT_EQ(read_present_state(source, &now), 0);
  EXPECT_TRUE(bit_set(now.keys_down.data(), kHeld));
  EXPECT_EQ(now.axis_value[kAxis], 200);
  EXPECT_EQ(key_requests, 2);
  EXPECT_EQ(axis_requests, 4);
}

// Any other failure is said, by its errno, to the caller, which decides:
// ENODEV is a source that leaves, anything else a sync still needed.
TEST(SourceReads, AFailedQueryIsAnsweredWithItsErrno) {
  reset_node();
  SourceState source{};
  watch_source(source, 3);
  struct Case {
    const char* title;
    std::vector<int> key_errors;
    std::vector<int> axis_errors;
    int expected;
  };
  const std::vector<Case> cases = {
      {"the device is gone", {ENODEV}, {}, ENODEV},
      {"no memory for the key bits", {ENOMEM}, {}, ENOMEM},
      {"an axis fails after the keys", {}, {EIO}, EIO},
      {"interrupted, then gone", {EINTR, ENODEV}, {}, ENODEV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    key_errors = c.key_errors;
    axis_errors = c.axis_errors;
    PresentState now{};
    EXPECT_EQ(read_present_state(source, &now), c.expected);
  }
}

// The descriptor stays blocking for the loop, yet the drain must never
// wait: it reads what is queued and stops when nothing is.
TEST(SourceReads, TheDrainEmptiesTheQueueWithoutWaiting) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::vector<input_event> queued(100);
  std::size_t bytes = queued.size() * sizeof(input_event);
  ASSERT_EQ(write(ends[1], queued.data(), bytes), static_cast<ssize_t>(bytes));
  SourceState source{};
  source.fd = ends[0];
  drain_source(source);  // the writer stays open: a read of an empty pipe would wait
  pollfd left{ends[0], POLLIN, 0};
  EXPECT_EQ(poll(&left, 1, 0), 0);
  EXPECT_EQ(fcntl(ends[0], F_GETFL) & O_NONBLOCK, 0);
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
