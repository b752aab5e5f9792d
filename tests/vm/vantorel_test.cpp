// vantorel against the real evdev and uinput drivers: a libevdev gamepad
// feeds it, and its virtual device "vantorel" is read back as the desktop
// would read it, report by report.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <pthread.h>
#include <signal.h>

#include <string>
#include <vector>

#include "reliability.h"
#include "vm_case.h"

namespace {

using harness::kSyn;
using harness::Record;

constexpr const char kVirtualName[] = "vantorel";

// A tick of the second stick held fully right on a 0..255 pad.
const std::vector<Record> kTick = {{EV_REL, REL_X, 9}, kSyn};

class Vantorel : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(harness::device_exists(kVirtualName))
        << "a virtual device is left from an earlier case";
    log_path_ = harness::scratch_directory() + "/calls";
  }

  // Starts vantorel on the pad (and on `clock` after it, when given), with
  // call_log showing how it sets its timer; returns once it is ready.
  void start(const harness::SourceDevice& pad, const harness::SourceDevice* clock = nullptr) {
    std::vector<std::string> argv = {VANTOREL_PATH, pad.node};
    if (clock != nullptr) argv.push_back(clock->node);
    relay_ = harness::start_relay(
        argv, kVirtualName,
        {.environment = reliability::call_log_environment(VM_CALL_LOG_PATH, log_path_)});
    ASSERT_GE(relay_.output.fd, 0);
  }

  // Counts `ticks` of vantorel's timer off by what only a tick writes: the
  // second stick of `clock` is held fully out on one axis (ABS_Z or ABS_RZ),
  // and every tick moves the pointer a step on it.  Any other record on the
  // way fails the case, so the rest of what vantorel holds, the other axis
  // at rest among it, is judged over exactly that many ticks.  The stick
  // then rests again, and what follows its return is at most the steps of
  // the ticks that were on their way.
  void expect_only_ticks(const harness::SourceDevice& clock, std::uint16_t axis, int ticks) {
    const std::uint16_t moved = axis == ABS_Z ? REL_X : REL_Y;
    const std::vector<Record> step = {{EV_REL, moved, 9}, kSyn};
    ASSERT_TRUE(harness::inject(clock, harness::reports_of({{EV_ABS, axis, 255}})));
    bool counted = harness::read_ticks(
                       relay_.output.fd, ticks, [&](const Record& r) { return r == step[0]; },
                       [&](const Record& r) { return r == step[0] || r == kSyn; })
                       .has_value();
    EXPECT_TRUE(counted);
    // The last tick's report ends with its sync.
    if (counted) {
      EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, 1)),
                std::vector<Record>{kSyn});
    }
    ASSERT_TRUE(harness::inject(clock, harness::reports_of({{EV_ABS, axis, 127}})));
    ASSERT_TRUE(harness::wait_until_idle(relay_.program));
    for (const auto& report : harness::split_reports(harness::queued(relay_.output))) {
      EXPECT_EQ(report, step) << "after the stick came back to rest";
    }
  }

  void expect_nothing_queued() {
    EXPECT_EQ(harness::queued(relay_.output), std::vector<Record>{}) << "unexpected records";
  }

  std::string log_path_;
  harness::Relay relay_;
};

TEST_F(Vantorel, DeclaresExactlyItsCapabilities) {
  harness::SourceDevice pad = harness::create_device(harness::eight_button_pad("vm gamepad"));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  harness::expect_relay_device(relay_.output.evdev, kVirtualName, harness::kVantorelDeclared);

  // A pad with all four axes leaves none out, and an axis at rest writes
  // nothing on any tick.
  expect_only_ticks(pad, ABS_Z, 3);
  EXPECT_EQ(harness::standard_error(relay_.program), "");
}

TEST_F(Vantorel, FullCircleScrollsEightStepsEachInItsOwnReport) {
  harness::SourceDevice pad = harness::create_device(harness::eight_button_pad("vm gamepad"));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  harness::play(
      relay_, {&pad},
      {{"at rest", 0, harness::at_rest(127), {}},
       {"one clockwise turn", 0, harness::clockwise_turn(), harness::clockwise_turn_scrolled()}});
}

// The rate is the timer's: one interval timer of 50 ms, which the kernel
// fires no more often.  How close a loaded machine comes to it is measured
// by the benchmark, beside a bare timer of the same kind.
TEST_F(Vantorel, HeldSecondStickMovesThePointerEveryTickUntilItRests) {
  harness::SourceDevice pad = harness::create_device(harness::eight_button_pad("vm gamepad"));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  EXPECT_EQ(harness::lines_of(harness::read_file(log_path_)),
            std::vector<std::string>{"timer 50000"});

  harness::play(relay_, {&pad},
                {{"held right", 0, harness::reports_of({{EV_ABS, ABS_Z, 255}}),
                  harness::repeated(kTick, 5), kTick},
                 // A tick may already be on its way.
                 {"at rest", 0, harness::reports_of({{EV_ABS, ABS_Z, 127}}), {}, kTick}});
  // Back at rest, the axis moves nothing more, tick after tick.
  expect_only_ticks(pad, ABS_RZ, 3);
}

// A launcher may hand a blocked SIGALRM on (the signal mask survives fork
// and exec), and the tick must come all the same.  This process is that
// launcher: the program spawn starts inherits its mask.
TEST_F(Vantorel, StartedWithSigalrmBlockedMovesThePointerAllTheSame) {
  harness::SourceDevice pad = harness::create_device(harness::eight_button_pad("vm gamepad"));
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarm, &before), 0);
  start(pad);
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
  ASSERT_FALSE(HasFatalFailure());

  harness::play(relay_, {&pad},
                {{"held right", 0, harness::reports_of({{EV_ABS, ABS_Z, 255}}),
                  harness::repeated(kTick, 3), kTick},
                 {"at rest", 0, harness::reports_of({{EV_ABS, ABS_Z, 127}}), {}, kTick}});
  EXPECT_EQ(harness::standard_error(relay_.program), "");
}

TEST_F(Vantorel, SignedAxesKeepTheirUnevenExtremes) {
  harness::SourceDevice pad = harness::create_device(harness::gamepad(
      "vm signed gamepad", harness::kEightButtons,
      {{ABS_X, -128, 127}, {ABS_Y, -128, 127}, {ABS_Z, -128, 127}, {ABS_RZ, -128, 127}}));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  ASSERT_TRUE(harness::inject(pad, {{EV_ABS, ABS_Z, -128}, {EV_ABS, ABS_RZ, 127}, kSyn}));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));

  // A tick may come between the two axis records, and write X alone; every
  // tick after both were handled carries both, X first, in one report.
  const std::vector<Record> tick = {{EV_REL, REL_X, -10}, {EV_REL, REL_Y, 9}, kSyn};
  std::vector<std::vector<Record>> early = harness::split_reports(harness::queued(relay_.output));
  for (std::size_t i = 0; i < early.size(); ++i) {
    if (i == 0 && early[i] == std::vector<Record>{{EV_REL, REL_X, -10}, kSyn}) continue;
    EXPECT_EQ(early[i], tick) << "report " << i;
  }
  std::vector<std::vector<Record>> later = harness::split_reports(
      harness::records_of(harness::read_events(relay_.output.fd, 3 * tick.size())));
  ASSERT_EQ(later.size(), 3u);
  for (const auto& report : later) EXPECT_EQ(report, tick);
}

// With the second stick at rest nothing else would push held-back records
// out, so each report must be out as soon as vantorel has handled the
// release: the moment it sleeps in its wait again.
TEST_F(Vantorel, TriggerReleaseTypesCtrlWAsFourPromptReports) {
  harness::SourceDevice pad = harness::create_device(harness::eight_button_pad("vm gamepad"));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  ASSERT_TRUE(harness::inject(pad, harness::reports_of({{EV_KEY, BTN_TRIGGER, 1}})));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  expect_nothing_queued();

  ASSERT_TRUE(harness::inject(pad, harness::reports_of({{EV_KEY, BTN_TRIGGER, 0}})));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  EXPECT_EQ(harness::queued(relay_.output), harness::ctrl_chord(KEY_W));
  // And nothing more of the trigger comes, tick after tick.
  expect_only_ticks(pad, ABS_Z, 3);
}

// The second pad's stick, held down, is the clock that counts the ticks:
// the tick reads the second stick of the pad that sent last on each axis,
// so the first pad's missing one stays the tick's on X.
TEST_F(Vantorel, PadWithoutSecondStickWarnsOnceAndStillScrollsAndClicks) {
  harness::SourceDevice pad = harness::create_device(harness::gamepad(
      "vm one-stick gamepad", harness::kEightButtons, {{ABS_X, 0, 255}, {ABS_Y, 0, 255}}));
  harness::SourceDevice clock = harness::create_device(harness::eight_button_pad("vm clock pad"));
  ASSERT_NO_FATAL_FAILURE(start(pad, &clock));

  // The warning comes from init, which has run once vantorel is ready.
  const std::string warning =
      "vantorel: axes left out, missing or without range on the first device: ABS_Z ABS_RZ\n";
  EXPECT_EQ(harness::standard_error(relay_.program), warning);

  harness::play(
      relay_, {&pad},
      {{"at rest", 0, harness::at_rest(127), {}},
       {"one clockwise turn", 0, harness::clockwise_turn(), harness::clockwise_turn_scrolled()},
       {"button 6 pressed and let go", 0,
        harness::reports_of({{EV_KEY, BTN_PINKIE, 1}, {EV_KEY, BTN_PINKIE, 0}}),
        harness::reports_of({{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}})}});
  // The missing axis writes nothing on any tick.
  expect_only_ticks(clock, ABS_RZ, 3);
  EXPECT_EQ(harness::standard_error(relay_.program), warning) << "warned once only";
}

}  // namespace
