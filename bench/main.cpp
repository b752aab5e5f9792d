// input_bench: measures the three programs against the floor relay and their
// peers on the same source devices in one boot, and prints Markdown tables.
// Every comparison is a ratio taken within the run: the absolute times
// belong to this machine at this moment and mean little elsewhere.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench.h"

namespace {

// Reads the command line into an Options and a Stages, prints a header about the machine and the
// counts in use, then runs the chosen stages in a fixed order: relays, tick, inspectors. Results
// come back through two vectors that main owns: bench_relays gets both, the other two stages only
// the footprints. The footprint table is therefore printed after the last stage, since one row can
// draw on several of them, and the distribution lines follow when asked for.
void print_usage(std::FILE* out) {
  std::fputs(
      "Usage: input_bench [options]\n"
      "  --bin DIR              where quillane, vantorel, treskel and floor_relay are (.)\n"
      "  --peers DIR            where interception-tools and evtest are unpacked: DIR/bin,\n"
      "                         with the libraries they need in DIR/lib (/usr/bin)\n"
      "  --latency-reports N    reports sent one at a time through each relay (2000)\n"
      "  --throughput-reports N reports sent with a bounded number in flight (10000)\n"
      "  --in-flight N          the bound (8)\n"
      "  --rounds N             the relays take turns this often, sharing the counts (3)\n"
      "  --startups N           starts of each program for the start-up median (10)\n"
      "  --rest-seconds N       vantorel measured at rest (5)\n"
      "  --tick-seconds N       vantorel measured with the stick held (10)\n"
      "  --inspect-seconds N    length of each burst into the inspectors (3)\n"
      "  --inspect-repeats N    bursts per inspector and rate, taking turns (3)\n"
      "  --inspect-rates LIST   comma-separated reports per second, one burst each (1000,8000)\n"
      "  --only PARTS           comma-separated: relays,tick,inspect (all)\n"
      "  --cdf                  also print the latency distributions, for plotting\n"
      "  --counts               also the relays' wake-ups, reads and writes per report\n",
      out);
}

// Takes a whole word as a decimal number from 1 to 100000000. "12x" stops strtol at the x and
// fails, an empty word leaves end at text and fails, and a number too big for long comes back
// clamped, so the range check refuses it. The upper bound also keeps the cast to int exact. On
// failure value is left as it was.
bool parse_int(const char* text, int& value) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 100000000) return false;
  value = static_cast<int>(v);
  return true;
}

// The stages of the benchmark to run; --only picks some.
struct Stages {
  bool relays = true, tick = true, inspect = true;
};

// On false, options and stages may already be partly overwritten, so the caller must not go on
// with them. A flag given twice keeps its last value. A flag that needs a value but is the last
// word matches no branch and ends as unknown.
bool parse(int argc, char** argv, Options& options, Stages& stages) {
  struct Count {
    const char* flag;
    int* value;
  };
  // Each entry points into the caller's options, so one loop serves all the plain counts. A new
  // count needs an entry here and a line in print_usage.
  const Count counts[] = {
      {"--latency-reports", &options.latency_reports},
      {"--throughput-reports", &options.throughput_reports},
      {"--in-flight", &options.in_flight},
      {"--rounds", &options.rounds},
      {"--startups", &options.startups},
      {"--rest-seconds", &options.rest_seconds},
      {"--tick-seconds", &options.tick_seconds},
      {"--inspect-seconds", &options.inspect_seconds},
      {"--inspect-repeats", &options.inspect_repeats},
  };
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    bool has_value = i + 1 < argc;
    if (word == "--cdf") {
      options.cdf = true;
      continue;
    }
    if (word == "--counts") {
      options.counts = true;
      continue;
    }
    if (word == "--bin" && has_value) {
      options.bin_dir = argv[++i];
      continue;
    }
    if (word == "--peers" && has_value) {
      options.peers_dir = argv[++i];
      continue;
    }
    if (word == "--inspect-rates" && has_value) {
      // A given list replaces the default rates rather than adding to them.
      options.inspect_rates.clear();
      std::string list = argv[++i];
      // "1000,8000" gives "1000" (at 0, comma 4), then "8000" (at 5, comma clipped to the size 9),
      // then at is 10 and the loop ends. The <= lets an empty list or a trailing comma yield one
      // empty piece, which parse_int refuses.
      for (std::size_t at = 0; at <= list.size();) {
        std::size_t comma = std::min(list.find(',', at), list.size());
        int rate = 0;
        if (!parse_int(list.substr(at, comma - at).c_str(), rate)) return false;
        options.inspect_rates.push_back(rate);
        at = comma + 1;
      }
      continue;
    }
    if (word == "--only" && has_value) {
      std::string list = argv[++i];
      // Everything off first, so that only the stages named in the list run.
      stages = Stages{false, false, false};
      stages.relays = list.find("relays") != std::string::npos;
      stages.tick = list.find("tick") != std::string::npos;
      stages.inspect = list.find("inspect") != std::string::npos;
      continue;
    }
    bool known = false;
    for (const Count& c : counts) {
      if (word == c.flag && has_value) {
        // Stepping i here also keeps the outer loop from reading the value as a flag.
        if (!parse_int(argv[++i], *c.value)) return false;
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

// Processors each repeat their entry, so the first "model name" line is enough. Gives "unknown"
// when the file or such a line is not there.
std::string cpu_model() {
  FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown";
  char line[512];
  std::string model = "unknown";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "model name", 10) == 0) {
      const char* colon = std::strchr(line, ':');
      if (colon != nullptr) {
        model = colon + 2;
        if (!model.empty() && model.back() == '\n') model.pop_back();
      }
      break;
    }
  }
  std::fclose(f);
  return model;
}

std::string first_line(const char* path) {
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return "unknown";
  char line[256] = {};
  std::string text = std::fgets(line, sizeof line, f) != nullptr ? line : "unknown";
  std::fclose(f);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Each program beside the floor of its kind and its peer.  vantorel has no
// program that does its job; the peer that turns one event device into a
// virtual one is the nearest.
void print_footprints(const std::vector<Footprint>& footprints) {
  // Gives a copy of the first footprint with that name, or a default one when no stage recorded
  // it.
  auto find = [&](const char* program) {
    for (const Footprint& f : footprints)
      if (f.program == program) return f;
    return Footprint{};
  };
  Table table;
  table.heading = "Start-up (fork to ready) and peak resident memory";
  table.columns = {"program", "floor", "peer"};
  table.ratios = {{0, 1}, {0, 2}};
  struct Trio {
    const char* program;
    const char* floor;  // null: none
    const char* peer;
  };
  // These names are lookup keys: they must equal the labels the stages record, such as "floor
  // relay" and "interception-tools" in the relay benchmark's setup table.
  constexpr std::array trios{
      Trio{"quillane", "floor relay", "interception-tools"},
      Trio{"vantorel", "floor tick", "interception-tools"},
      Trio{"treskel", nullptr, "evtest"},
  };
  for (const Trio& trio : trios) {
    Footprint mine = find(trio.program), theirs = find(trio.peer);
    Footprint least = trio.floor != nullptr ? find(trio.floor) : Footprint{};
    // Gives "quillane (floor relay; interception-tools)", or "treskel (evtest)" where there is no
    // floor.
    std::string who = std::string(trio.program) + " (" +
                      (trio.floor != nullptr ? std::string(trio.floor) + "; " : "") + trio.peer +
                      ")";
    table.rows.push_back(
        {who + " start-up", "ms", {mine.startup_ms, least.startup_ms, theirs.startup_ms}, "", ""});
    Row memory{who + " peak memory",
               "KiB",
               {mine.peak_kib, least.peak_kib, theirs.peak_kib},
               "≤ peer",
               ""};
    // A comparison with NaN is false and would read as a missed target, so the verdict stays empty
    // unless both sides were measured.
    if (!std::isnan(mine.peak_kib) && !std::isnan(theirs.peak_kib))
      memory.met = met(mine.peak_kib <= theirs.peak_kib);
    table.rows.push_back(memory);
  }
  print_table(table);
}

// Prints 200 tab-separated points per label, from q = 0.005 to 1.000 in steps of 0.005; i = 100 is
// the median. The samples are sorted once for all the points. The "cdf" prefix lets a script pick
// these lines out of the Markdown.
void print_distributions(const std::vector<Latencies>& distributions) {
  std::printf("\n");
  for (const Latencies& d : distributions) {
    std::vector<double> sorted = sorted_copy(d.us);
    for (int i = 1; i <= 200; ++i) {
      double q = i / 200.0;
      std::printf("cdf\t%s\t%.3f\t%.1f\n", d.label.c_str(), q, quantile(sorted, q));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  Stages stages;
  if (!parse(argc, argv, options, stages)) {
    print_usage(stderr);
    return 1;
  }
  utsname host{};
  uname(&host);
  std::printf(
      "## input_bench: %ld vCPU, Linux %s, %s, clock source %s\n", sysconf(_SC_NPROCESSORS_ONLN),
      host.release, cpu_model().c_str(),
      first_line("/sys/devices/system/clocksource/clocksource0/current_clocksource").c_str());
  std::printf(
      "\nlatency: %d reports one at a time; throughput: %d reports, at most %d in flight; "
      "relays in %d rounds; start-up: median of %d starts\n",
      options.latency_reports, options.throughput_reports, options.in_flight, options.rounds,
      options.startups);
  // Stdout is fully buffered when it goes to a file or pipe; the flush shows the header before the
  // long measurements begin.
  std::fflush(stdout);

  std::vector<Latencies> distributions;
  std::vector<Footprint> footprints;
  if (stages.relays) bench_relays(options, distributions, footprints);
  if (stages.tick) bench_tick(options, footprints);
  if (stages.inspect) bench_inspectors(options, footprints);
  print_footprints(footprints);
  if (options.cdf) print_distributions(distributions);
  std::printf("\ninput_bench: done\n");
  // Zero means the run reached its end, not that the targets were met: the stages return no
  // status.
  return 0;
}
