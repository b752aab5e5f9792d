// quillane falling behind its sources, against the real drivers: records of
// the mouse and the keyboard that wait together must still be handled in
// the order they happened, or a Muhenkan press made before a click would be
// handled after it and the click go out as BTN_LEFT instead of Home.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "vm_case.h"

namespace {

using harness::kSyn;
using harness::Record;

constexpr const char kVirtualName[] = "quillane";

// Returns once CLOCK_REALTIME has moved on to another microsecond, so a
// frame written after this carries a later stamp than every frame before.
void next_microsecond() {
  std::int64_t now_us = harness::realtime_ns() / 1000;
  while (harness::realtime_ns() / 1000 == now_us) {
  }
}

TEST(QuillaneOrder, RecordsWaitingOnBothSourcesAreHandledInTheOrderTheyHappened) {
  ASSERT_FALSE(harness::device_exists(kVirtualName))
      << "a virtual device is left from an earlier case";
  harness::SourceDevice mouse =
      harness::create_device(harness::mouse("order mouse", {BTN_LEFT}, {REL_X}));
  harness::SourceDevice keyboard =
      harness::create_device(harness::keyboard("order keyboard", {KEY_MUHENKAN}));
  ASSERT_FALSE(mouse.node.empty());
  ASSERT_FALSE(keyboard.node.empty());

  // The mouse is listed first: read in list order, its clicks would all be
  // handled before the keyboard's Muhenkan.  Ready means idle in its wait,
  // with both sources open and the mouse grabbed.
  harness::Relay relay =
      harness::start_relay({QUILLANE_PATH, mouse.node, keyboard.node}, kVirtualName);
  ASSERT_GE(relay.output.fd, 0);
  harness::Program& program = relay.program;

  // Stopped, quillane reads nothing: everything injected now waits on both
  // sources at once, as it does whenever the relay falls behind.
  ASSERT_TRUE(harness::send_signal(program, SIGSTOP));
  ASSERT_TRUE(harness::wait_until([&] { return harness::state_of(program.pid) == 'T'; }))
      << "state " << harness::state_of(program.pid);
  const std::vector<std::pair<const harness::SourceDevice*, std::vector<Record>>> frames = {
      {&keyboard, {{EV_KEY, KEY_MUHENKAN, 1}, kSyn}},
      {&mouse, {{EV_KEY, BTN_LEFT, 1}, kSyn}},
      {&mouse, {{EV_KEY, BTN_LEFT, 0}, kSyn}},
      {&keyboard, {{EV_KEY, KEY_MUHENKAN, 0}, kSyn}},
      {&mouse, {{EV_KEY, BTN_LEFT, 1}, kSyn}},
      {&mouse, {{EV_KEY, BTN_LEFT, 0}, kSyn}},
  };
  for (const auto& [source, records] : frames) {
    next_microsecond();
    ASSERT_TRUE(harness::inject(*source, records));
  }
  // Still stopped, and nothing has come out.  The kernel hands a record to
  // every open reader of a node within the write that injected it, so all
  // of them are queued on quillane's descriptors of the two sources.
  EXPECT_EQ(harness::state_of(program.pid), 'T');
  input_event early{};
  EXPECT_LT(read(relay.output.fd, &early, sizeof early), 0);  // the node is non-blocking
  EXPECT_EQ(errno, EAGAIN);

  ASSERT_TRUE(harness::send_signal(program, SIGCONT));
  const std::vector<Record> expected = {
      {EV_KEY, BTN_SIDE, 1}, kSyn, {EV_KEY, KEY_HOME, 1}, kSyn, {EV_KEY, KEY_HOME, 0}, kSyn,
      {EV_KEY, BTN_SIDE, 0}, kSyn, {EV_KEY, BTN_LEFT, 1}, kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn,
  };
  EXPECT_EQ(harness::records_of(harness::read_events(relay.output.fd, expected.size())), expected);
  // Once quillane is idle again, all it made of the records has come.
  ASSERT_TRUE(harness::wait_until_idle(program));
  EXPECT_EQ(harness::queued(relay.output), std::vector<Record>{});
  EXPECT_EQ(harness::standard_error(program), "");
}

}  // namespace
