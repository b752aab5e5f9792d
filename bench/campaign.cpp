// reliability_campaign: each relay ended by SIGTERM, or by the unplugging of
// its first source, at random moments while a feeder keeps records coming,
// many runs over; a long flood of records through quillane; and random
// presses and releases on both sources of each relay, each sequence with an
// overflow of one source's queue at a random point.  The runs
// and their checks are the reliability cases' own (tests/harness/reliability.h);
// here they are repeated and counted, and the figures printed as the
// Markdown tables of docs/reliability.md.  Exit status 1 when any run was
// not clean: a finding, listed after the tables.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "failures.h"
#include "files.h"
#include "pacing.h"
#include "process_state.h"
#include "reading.h"
#include "reliability.h"

namespace {

using reliability::Ending;
using reliability::RelayKind;
using reliability::RelayRun;

// Runs up to four parts in a fixed order, SIGTERM, unplug, flood and overflow, and gathers what
// went wrong in one list of findings that decides the exit status. In the first two, campaign()
// starts a fresh relay for each run, a Feeder thread keeps writing to its first source, the run is
// ended at a random moment and Tally::add files the result. Harness failures arrive through
// count_failure in a counter shared by all parts, so each part takes a snapshot beforehand and
// compares it afterwards. The parts that need chance draw from one seeded generator, so skipping a
// part changes the moments the later ones get.
struct Options {
  long signal_runs = 200;
  long unplug_runs = 100;
  long flood_records = 1000000;
  long overflow_sequences = 500;  // per relay
  long most_ms = 300;             // the latest moment of a signal or unplug
  long crowded_most_ms = 5;       // the latest moment when the runs are crowded into set-up
  unsigned seed = 0;              // 0: from the clock
  bool signals = true, unplug = true, flood = true, overflow = true;
};

void print_usage(std::FILE* out) {
  std::fputs(
      "Usage: reliability_campaign [options]\n"
      "  --signal-runs N     runs per relay and spread of the SIGTERM campaign (200)\n"
      "  --unplug-runs N     runs per relay and spread of the unplug campaign (100)\n"
      "  --flood-records N   records through quillane in the flood (1000000)\n"
      "  --overflow-sequences N  sequences per relay of the overflow round (500)\n"
      "  --most-ms N         latest moment of a signal or an unplug (300)\n"
      "  --crowded-most-ms N the same for the runs crowded into set-up (5)\n"
      "  --seed N            seed of the random moments (from the clock)\n"
      "  --only PARTS        comma-separated: signals,unplug,flood,overflow (all)\n",
      out);
}

// Arguments are read in pairs, so a flag at the very end without a value makes the whole parse
// fail, and main then prints the usage. No arguments at all is valid and leaves the defaults in
// place.
bool parse(int argc, char** argv, Options& options) {
  struct Count {
    const char* flag;
    long* value;
  };
  // The seed is read as a long like the other numbers and narrowed at the end. Without --seed it
  // stays 0, which main takes as a request for a seed from the clock.
  long seed = 0;
  const Count counts[] = {
      {"--signal-runs", &options.signal_runs},
      {"--unplug-runs", &options.unplug_runs},
      {"--flood-records", &options.flood_records},
      {"--most-ms", &options.most_ms},
      {"--overflow-sequences", &options.overflow_sequences},
      {"--crowded-most-ms", &options.crowded_most_ms},
      {"--seed", &seed},
  };
  for (int i = 1; i < argc; ++i) {
    if (i + 1 >= argc) return false;
    std::string word = argv[i];
    const char* value = argv[++i];
    // One --only assigns all four switches by looking for each name in the list: "signals,flood"
    // turns signals and flood on and the other two off. With several --only options the last one
    // counts.
    if (word == "--only") {
      std::string list = value;
      options.signals = list.find("signals") != std::string::npos;
      options.unplug = list.find("unplug") != std::string::npos;
      options.flood = list.find("flood") != std::string::npos;
      options.overflow = list.find("overflow") != std::string::npos;
      continue;
    }
    bool known = false;
    for (const Count& c : counts) {
      if (word != c.flag) continue;
      char* end = nullptr;
      *c.value = std::strtol(value, &end, 10);
      // Refuses a value without digits (end has not moved), one with trailing text such as "10x",
      // and a negative number. Zero is accepted.
      if (end == value || *end != '\0' || *c.value < 0) return false;
      known = true;
    }
    if (!known) return false;
  }
  options.seed = static_cast<unsigned>(seed);
  return true;
}

// The harness's failures during a run make it unclean, like its faults.
std::atomic<long> harness_failures{0};
static_assert(std::atomic<long>::is_always_lock_free);

// Installed in main as the harness's failure sink. It counts and prints but returns, so one failed
// step does not end the campaign; the part under way notices it by comparing the counter with its
// snapshot.
void count_failure(const std::string& what) {
  ++harness_failures;
  std::fprintf(stderr, "campaign: %s\n", what.c_str());
}

// Writes the relay's feed to its first source every half millisecond from a
// thread of its own, until stopped or, given a moment, until it unplugs the
// source at that moment.
struct Feeder {
  // Atomic because stop() clears it from the main thread while the feeding thread reads it.
  // Nothing sets it back to true, so a Feeder serves for one start.
  std::atomic<bool> feeding{true};
  std::thread thread;

  // The thread holds this Feeder and the run by reference, so both must stay alive and in place
  // until stop() has joined it. Destroying the Feeder with the thread still joinable would
  // terminate the program.
  void start(RelayRun& run, std::optional<long> unplug_after_us) {
    thread = std::thread([this, &run, unplug_after_us] {
      // The moment is counted from the thread's own start and turned from microseconds into
      // nanoseconds. Without a moment the result is not used, since the test below asks for
      // unplug_after_us first.
      const std::int64_t unplug_at = harness::monotonic_ns() + unplug_after_us.value_or(0) * 1000;
      // The feed is repeated from its beginning when it runs out: with three entries, round 4
      // writes entry 1 again. The modulo needs a feed that is not empty.
      for (std::size_t round = 0; feeding; ++round) {
        // Tested before each write, so the source goes at the first round on or after the moment,
        // and no write follows its removal. The thread then ends by itself but still has to be
        // joined.
        if (unplug_after_us && harness::monotonic_ns() >= unplug_at) {
          harness::destroy_device(run.sources[0]);
          return;
        }
        // A source whose relay has gone may refuse nothing; a failed write
        // is no failure of the run's.
        const auto& records = run.kind->feed[round % run.kind->feed.size()];
        if (run.sources[0].uinput != nullptr) harness::inject(run.sources[0], records);
        harness::sleep_ns(500000);
      }
    });
  }
  // Once the join returns, no other thread touches the run, so its ending can be examined. The
  // joinable test lets this also be called when the thread was never started or is already joined.
  void stop() {
    feeding = false;
    if (thread.joinable()) thread.join();
  }
};

// The counts of one campaign for one relay.
struct Tally {
  long runs = 0, clean = 0, initialised = 0, before_loop = 0, by_read = 0, by_open = 0;
  // Runs per sixth of the moments' range, so the table shows how evenly the random moments fell.
  std::vector<long> by_band = std::vector<long>(6);
  double most_cpu_s = 0;
  std::vector<std::string> findings;

  // Called once per run, after the relay has ended. most_ms must be the value the moment was drawn
  // with, or the band is wrong; failures_before is the counter's value from before the run was
  // started.
  void add(const RelayRun& run, const Ending& ending, long moment_us, long most_ms,
           long failures_before) {
    ++runs;
    // Clean takes both: no fault found in the ending, and no harness failure counted since the run
    // began.
    bool ok = ending.faults.empty() && harness_failures == failures_before;
    if (ok) ++clean;
    if (ending.initialised) ++initialised;
    (ending.by_read ? by_read : by_open)++;
    // Scales the moment to bands 0 to 5. With most_ms 300, 50000 us gives 300000 / 300001 = 0 and
    // 50001 us gives 1, while the latest moment, 300000 us, gives 5. The added 1 keeps that last
    // moment out of a seventh band and avoids dividing by zero when most_ms is 0.
    long band = std::min<long>(5, moment_us * 6 / (most_ms * 1000 + 1));
    ++by_band[static_cast<std::size_t>(band)];
    double cpu = static_cast<double>(harness::life_cpu_ns(run.program)) / 1e9;
    most_cpu_s = std::max(most_cpu_s, cpu);
    // With records coming every half millisecond, a run whose handler saw
    // none was stopped in set-up, in the opening of its sources, in init or
    // in its first wait; only relay_probe's log shows it.
    if (run.kind->call_log.empty() &&
        harness::count_starting(reliability::calls(run), "event ") == 0) {
      ++before_loop;
    }
    // Each fault becomes a finding of its own, so one unclean run can add several. The moment is
    // cut to whole milliseconds: 4999 us is shown as 4 ms.
    for (const std::string& fault : ending.faults) {
      findings.push_back(run.kind->title + ", moment " + std::to_string(moment_us / 1000) +
                         " ms: " + fault);
    }
    // Without this, a run that is unclean only through a harness failure would lower the clean
    // count and yet leave no finding, and the exit status would not show it.
    if (!ok && ending.faults.empty()) {
      findings.push_back(run.kind->title + ", moment " + std::to_string(moment_us / 1000) +
                         " ms: a step of the run failed (above)");
    }
  }

  std::string bands(long most_ms) const {
    std::string text;
    for (std::size_t i = 0; i < by_band.size(); ++i) {
      text += (i == 0 ? "" : ", ") + std::to_string(by_band[i]);
    }
    char width[32];
    // Three significant digits suit both spreads: 300 ms gives bands of 50 ms, 5 ms gives bands of
    // 0.833 ms.
    std::snprintf(width, sizeof width, "%.3g", static_cast<double>(most_ms) / 6);
    return text + " in the six " + width + " ms bands";
  }
};

enum class Ender { sigterm, unplug };

// Starts, ends and tallies one relay after another, so at most one run is under way. An unclean
// run does not stop the series; the caller gets the counts and findings of all of them.
Tally campaign(const RelayKind& kind, Ender ender, long runs, long most_ms, std::mt19937& random) {
  Tally tally;
  // Both ends are included, and the unit is microseconds, so a spread of 300 ms has 300001
  // possible moments.
  std::uniform_int_distribution<long> pick(0, most_ms * 1000);
  for (long i = 0; i < runs; ++i) {
    // Taken before the look for a leftover device, so that a failure while waiting for it or while
    // starting the relay counts against this run.
    long failures_before = harness_failures;
    // A device still there under this name could be taken for the new relay's. It is recorded as a
    // finding, outside the run's own clean count, and given the chance to go before the next relay
    // starts.
    if (harness::device_exists(kind.virtual_name)) {
      tally.findings.push_back(kind.title + ": a virtual device was left from an earlier run");
      harness::wait_for_device_gone(kind.virtual_name);
    }
    RelayRun run = reliability::start_run(kind);
    // Copied while the source still exists, because in an unplug run the feeder destroys it before
    // unplug_ending asks for its node.
    const std::string node = run.sources[0].node;
    // Drawn even if the relay turns out not to be ready, so a failed run does not shift the
    // moments of the runs after it.
    long moment = pick(random);
    Ending ending;
    // Before a handler is installed SIGTERM would simply kill the process, which says nothing
    // about the relay's own shutdown. A run that does not get this far is still tallied, with the
    // ending left at its defaults.
    if (reliability::wait_until_sigterm_is_caught(run)) {
      Feeder feeder;
      if (ender == Ender::sigterm) {
        feeder.start(run, std::nullopt);
        harness::sleep_ns(moment * 1000);
        harness::send_signal(run.program, SIGTERM);
        harness::wait_for_exit(run.program);
        // Stopped only after the exit, so records keep coming while the relay shuts down.
        feeder.stop();
        ending = reliability::sigterm_ending(run);
      } else {
        // No signal is sent here: the feeder removes the source at the moment and the relay has to
        // end because of it.
        feeder.start(run, moment);
        harness::wait_for_exit(run.program);
        feeder.stop();
        ending = reliability::unplug_ending(run, node);
      }
    }
    tally.add(run, ending, moment, most_ms, failures_before);
  }
  return tally;
}

// One row of a campaign's table: the moments' spread, the relay, its counts.
void print_row(Ender ender, const std::string& spread, const RelayKind& kind, const Tally& t,
               long most_ms) {
  // The cells must match the table_head that main pairs with the same Ender. The bands are printed
  // for SIGTERM only, the split between failed read and failed open for unplugging only.
  if (ender == Ender::sigterm) {
    std::string moments = t.bands(most_ms);
    if (kind.call_log.empty()) {
      moments += "; " + std::to_string(t.before_loop) + " stopped before the loop handled a record";
    }
    std::printf("| %s | %s | %ld | %ld | %ld | %s | %.2f s |\n", spread.c_str(), kind.title.c_str(),
                t.runs, t.clean, t.initialised, moments.c_str(), t.most_cpu_s);
  } else {
    std::printf("| %s | %s | %ld | %ld | %ld / %ld | %ld | %.2f s |\n", spread.c_str(),
                kind.title.c_str(), t.runs, t.clean, t.by_read, t.by_open, t.initialised,
                t.most_cpu_s);
  }
}

std::string spread_of(long most_ms) {
  return "0-" + std::to_string(most_ms) + " ms";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    print_usage(stderr);
    return 1;
  }
  harness::set_failure_sink(count_failure);
  unsigned seed =
      options.seed != 0 ? options.seed : static_cast<unsigned>(harness::realtime_ns() & 0x7fffffff);
  std::mt19937 random(seed);
  const std::vector<RelayKind> kinds =
      reliability::relay_kinds({RELAY_PROBE_PATH, QUILLANE_PATH, VANTOREL_PATH, VM_CALL_LOG_PATH});
  std::vector<std::string> findings;
  std::printf("## reliability_campaign: seed %u\n", seed);

  // A round of the campaign: every relay ended one way, many times over,
  // with a table of its own.
  struct Round {
    Ender ender;
    bool wanted;
    long runs;
    const char* table_head;
  };
  const Round rounds[] = {
      {Ender::sigterm, options.signals, options.signal_runs,
       "\n### SIGTERM at random moments\n\n"
       "| moments | relay | runs | exit 0, finalized once, no device left, source given back "
       "| handler started | moments by band | most CPU time of a run |\n"
       "|---|---|--:|--:|--:|---|--:|\n"},
      {Ender::unplug, options.unplug, options.unplug_runs,
       "\n### The first source unplugged at random moments\n\n"
       "| moments | relay | runs | ended cleanly | by failed read or query / failed open "
       "| handler started | most CPU time of a run |\n"
       "|---|---|--:|--:|--:|--:|--:|\n"},
  };
  for (const Round& round : rounds) {
    if (!round.wanted) continue;
    std::fputs(round.table_head, stdout);
    for (long most : {options.most_ms, options.crowded_most_ms}) {
      for (const RelayKind& kind : kinds) {
        Tally tally = campaign(kind, round.ender, round.runs, most, random);
        print_row(round.ender, spread_of(most), kind, tally, most);
        std::fflush(stdout);
        findings.insert(findings.end(), tally.findings.begin(), tally.findings.end());
      }
    }
  }
  if (options.flood) {
    long failures_before = harness_failures;
    reliability::Flood flood = reliability::flood_quillane(QUILLANE_PATH, options.flood_records);
    const reliability::FloodOutcome& outcome = flood.outcome;
    const reliability::FloodFigures& figures = flood.figures;
    long least = figures.memory_kib.empty()
                     ? -1
                     : *std::min_element(figures.memory_kib.begin(), figures.memory_kib.end());
    long most = figures.memory_kib.empty()
                    ? -1
                    : *std::max_element(figures.memory_kib.begin(), figures.memory_kib.end());
    std::printf(
        "\n### A flood through quillane\n\n"
        "| records | arrived in order | time | rate | resident memory, %zu samples |\n"
        "|--:|--:|--:|--:|---|\n"
        "| %ld | %ld | %.1f s | %.0f records/s | %ld-%ld KiB |\n",
        figures.memory_kib.size(), outcome.sent, outcome.received, figures.seconds,
        figures.seconds > 0 ? static_cast<double>(outcome.received) / figures.seconds : 0.0, least,
        most);
    if (outcome.received != outcome.sent || outcome.sent != options.flood_records ||
        outcome.status != 0 || harness_failures != failures_before) {
      findings.push_back("flood: " + std::to_string(outcome.received) + " of " +
                         std::to_string(outcome.sent) + " in order, quillane's status " +
                         std::to_string(outcome.status) + " " + outcome.first_wrong);
    }
  }

  if (options.overflow) {
    // A fresh relay on fresh sources every 25 sequences.
    constexpr long kPerRun = 25;
    std::printf(
        "\n### Presses and releases with an overflow among them\n\n"
        "| relay | sources | sequences | overflows seen | codes left held | presses lost "
        "| judged wrong |\n"
        "|---|---|--:|--:|--:|--:|--:|\n");
    for (const reliability::OverflowKind& kind : reliability::overflow_kinds(
             {RELAY_PROBE_PATH, QUILLANE_PATH, VANTOREL_PATH, VM_CALL_LOG_PATH})) {
      long failures_before = harness_failures;
      reliability::OverflowTally tally;
      reliability::overflow_sequences(kind, options.overflow_sequences, kPerRun, random, tally);
      std::string sources;
      for (const harness::DeviceDescription& source : kind.sources) {
        sources += (sources.empty() ? "" : ", ") + source.name;
      }
      std::printf("| %s | %s | %ld | %ld | %ld | %ld | %zu |\n", kind.title.c_str(),
                  sources.c_str(), tally.sequences, tally.overflows_seen, tally.left_held,
                  tally.lost, tally.faults.size());
      std::fflush(stdout);
      for (const std::string& fault : tally.faults) findings.push_back("overflow: " + fault);
      if (tally.sequences != options.overflow_sequences ||
          tally.overflows_seen != tally.sequences || harness_failures != failures_before) {
        findings.push_back(
            "overflow, " + kind.title + ": " + std::to_string(tally.sequences) +
            " sequences run, " + std::to_string(tally.overflows_seen) + " overflows seen, " +
            std::to_string(harness_failures - failures_before) + " failed steps (above)");
      }
    }
  }

  std::printf("\n%zu findings\n", findings.size());
  for (const std::string& finding : findings) std::printf("- %s\n", finding.c_str());
  std::printf("\nreliability_campaign: done\n");
  return findings.empty() ? 0 : 1;
}
