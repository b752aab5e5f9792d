// Each relay against the real kernel, ended by SIGTERM or by the unplugging
// of its first source at each stage of a run, observed rather than timed:
// as soon as it can catch the signal (in set-up), while it waits for input,
// and with records still in flight; and a flood of records through
// quillane; and random presses and releases with an overflow among them.
// The same runs at random moments, many times over, with their
// figures, are the reliability campaign's (bench/reliability).
#include "reliability.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "vm_case.h"

namespace {

using reliability::Ending;
using reliability::RelayKind;
using reliability::RelayRun;

std::vector<RelayKind> kinds() {
  return reliability::relay_kinds(
      {RELAY_PROBE_PATH, QUILLANE_PATH, VANTOREL_PATH, VM_CALL_LOG_PATH});
}

// A stage of a run, reached by what it shows.
struct Stage {
  const char* title;
  std::function<bool(RelayRun&)> reach;
};

// Every round of the relay's feed at once: more than one batch is still to
// be read when the stage is reached, and for vantorel the stick is held.
bool feed_all(RelayRun& run) {
  std::vector<harness::Record> all;
  for (const auto& round : run.kind->feed) all.insert(all.end(), round.begin(), round.end());
  for (int i = 0; i < 4; ++i) {
    if (!harness::inject(run.sources[0], all)) return false;
  }
  return true;
}

const std::vector<Stage> kStages = {
    {"as soon as it catches SIGTERM", reliability::wait_until_sigterm_is_caught},
    {"while it waits for input",
     [](RelayRun& run) { return harness::wait_until_idle(run.program); }},
    {"with records in flight",
     [](RelayRun& run) { return harness::wait_until_idle(run.program) && feed_all(run); }},
};

void expect_clean(const Ending& ending) {
  EXPECT_EQ(ending.faults, std::vector<std::string>{});
}

TEST(ReliabilitySignals, SigtermAtEachStageEndsEveryRelayCleanly) {
  for (const RelayKind& kind : kinds()) {
    for (const Stage& stage : kStages) {
      SCOPED_TRACE(kind.title + ", " + stage.title);
      ASSERT_FALSE(harness::device_exists(kind.virtual_name)) << "left from an earlier run";
      RelayRun run = reliability::start_run(kind);
      ASSERT_TRUE(stage.reach(run));
      ASSERT_TRUE(harness::send_signal(run.program, SIGTERM));
      expect_clean(reliability::sigterm_ending(run));
    }
  }
}

TEST(ReliabilityUnplug, UnplugAtEachStageEndsEveryRelayWithTheStatusOfADeviceGone) {
  for (const RelayKind& kind : kinds()) {
    for (const Stage& stage : kStages) {
      SCOPED_TRACE(kind.title + ", " + stage.title);
      ASSERT_FALSE(harness::device_exists(kind.virtual_name)) << "left from an earlier run";
      RelayRun run = reliability::start_run(kind);
      const std::string node = run.sources[0].node;
      ASSERT_TRUE(stage.reach(run));
      harness::destroy_device(run.sources[0]);
      expect_clean(reliability::unplug_ending(run, node));
    }
  }
}

// The race the unplug campaign found, made certain: the primary source is
// unplugged before the relay starts.  The kernel hands a freed event node
// to the next device made, and a relay that made its own device before it
// opened its sources would read (and grab) its own output, waiting on it for
// ever.  The relay opens its sources first: the node is simply not there.
TEST(ReliabilityUnplug, ASourceUnpluggedBeforeTheStartIsNotThereAndNeverTheRelaysOwnDevice) {
  for (const RelayKind& kind : kinds()) {
    SCOPED_TRACE(kind.title);
    std::vector<harness::SourceDevice> sources;
    for (const harness::DeviceDescription& described : kind.sources) {
      sources.push_back(harness::create_device(described));
    }
    std::vector<std::string> argv{kind.path};
    for (const harness::SourceDevice& s : sources) argv.push_back(s.node);
    std::string node = sources[0].node;
    harness::destroy_device(sources[0]);

    harness::Program program = harness::spawn(argv);
    EXPECT_EQ(harness::exit_status(program), 66) << harness::where_it_waits(program.pid);
    EXPECT_EQ(harness::standard_error(program), "open: " + node + ": No such file or directory\n");
    EXPECT_TRUE(harness::wait_for_device_gone(kind.virtual_name));
  }
}

TEST(ReliabilityFlood, TwentyThousandRecordsThroughQuillaneArriveInOrderInFlatMemory) {
  ASSERT_FALSE(harness::device_exists("quillane"));
  reliability::Flood flood = reliability::flood_quillane(QUILLANE_PATH, 20000);
  const reliability::FloodOutcome& outcome = flood.outcome;
  EXPECT_EQ(outcome.sent, 20000);
  EXPECT_EQ(outcome.received, outcome.sent) << outcome.first_wrong;
  EXPECT_EQ(outcome.status, 0);
  // Memory is flat once the loop runs: no allocation per record.  Only the
  // samples' growth is judged, never their size or the flood's time.
  const std::vector<long>& memory_kib = flood.figures.memory_kib;
  ASSERT_FALSE(memory_kib.empty());
  long most = *std::max_element(memory_kib.begin(), memory_kib.end());
  EXPECT_LE(most - memory_kib.front(), 8) << "KiB grown: " << testing::PrintToString(memory_kib);
}

// Random presses and releases on both sources of each relay, each sequence
// with an overflow of one source at a random point (stopped, flooded,
// continued), judged by the virtual device's key state against the
// sources'.  A fixed seed, so a failure repeats; the campaign runs many more.
TEST(ReliabilityOverflow, RandomSequencesWithAnOverflowLeaveNothingHeld) {
  std::mt19937 random(20);
  for (const reliability::OverflowKind& kind : reliability::overflow_kinds(
           {RELAY_PROBE_PATH, QUILLANE_PATH, VANTOREL_PATH, VM_CALL_LOG_PATH})) {
    SCOPED_TRACE(kind.title);
    ASSERT_FALSE(harness::device_exists(kind.virtual_name)) << "left from an earlier run";
    reliability::OverflowTally tally;
    reliability::overflow_sequences(kind, 12, 6, random, tally);
    EXPECT_EQ(tally.sequences, 12);
    EXPECT_EQ(tally.overflows_seen, tally.sequences);
    EXPECT_EQ(tally.left_held, 0);
    EXPECT_EQ(tally.lost, 0);
    EXPECT_EQ(tally.faults, std::vector<std::string>{});
  }
}

}  // namespace
