// treskel against evtest: the same paced burst from the same mouse, each
// inspector writing to a file, and the CPU each spends per event.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "bench.h"
#include "terminal.h"

namespace {

struct Inspector {
  const char* label;
  bool project;       // found in the build directory, else a peer (peer_path)
  const char* path;   // the program's name
  const char* rel_x;  // text of a line that shows a REL_X record
  const char* dropped;
};

constexpr std::array inspector_table{
    Inspector{"treskel", true, "treskel", "relative code 0x0 (X)", "sync code 0x3 "},
    Inspector{"evtest", false, "evtest", "(REL_X), value", "SYN_DROPPED"},
};
static_assert(inspector_table.size() == 2);

constexpr int kRecordsPerReport = 3;  // REL_X, REL_Y, SYN_REPORT

std::string path_of(const Options& options, const Inspector& inspector) {
  return inspector.project ? program_path(options, inspector.path)
                           : peer_path(options, inspector.path);
}

std::vector<std::string> environment_of(const Options& options, const Inspector& inspector) {
  return inspector.project ? std::vector<std::string>{} : peer_environment(options);
}

void write_motion(const harness::SourceDevice& mouse, int sign) {
  const harness::Record report[kRecordsPerReport] = {
      {EV_REL, REL_X, sign}, {EV_REL, REL_Y, -sign}, harness::kSyn};
  harness::inject(mouse, report);
}

// Writes `reports` reports at `rate` per second, each its own write as a
// device's interrupt would deliver it, paced on a 1 ms grid.  A tick that
// comes late is not made up for with a double batch, which would overflow
// the reader's queue through no fault of the reader's; the burst then takes
// a little longer.
void paced_burst(const harness::SourceDevice& mouse, int reports, int rate) {
  std::int64_t per_tick = (std::int64_t{rate} + 999) / 1000;
  std::int64_t due_ns = harness::monotonic_ns();
  std::int64_t owed = 0;  // reports due by the schedule, in thousandths
  int written = 0;
  while (written < reports) {
    owed += rate;
    auto batch = std::min<std::int64_t>({owed / 1000, per_tick, std::int64_t{reports - written}});
    owed -= batch * 1000;
    for (std::int64_t i = 0; i < batch; ++i, ++written)
      write_motion(mouse, written % 2 == 0 ? 1 : -1);
    due_ns += 1000000;
    std::int64_t now = harness::monotonic_ns();
    if (now > due_ns + 1000000) due_ns = now;  // late: start the grid again from here
    harness::sleep_until_ns(due_ns);
  }
}

// How long an inspector may take to come up or to catch up.
constexpr harness::milliseconds kReady{5000};

// The CPU time of the inspector once it has caught up: idle, by the
// harness's rule, having read and written all that was sent.
std::int64_t settled_cpu(harness::Program& program) {
  harness::wait_until_idle(program, kReady);
  return harness::cpu_time_ns(program.pid);
}

struct Burst {
  bool ran = false;
  double cpu_us_per_event = kNone;
  long rel_x_lines = 0;
  long dropped = 0;
  double peak_kib = kNone;
};

Burst burst(const Options& options, const Inspector& inspector, const harness::SourceDevice& mouse,
            int rate) {
  int reports = rate * options.inspect_seconds;
  Burst b;
  std::string out_path = std::string("/tmp/bench-") + inspector.label + ".out";
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "open: %s: %s\n", out_path.c_str(), std::strerror(errno));
    return b;
  }
  harness::Program program =
      harness::spawn({path_of(options, inspector), mouse.node},
                     {.environment = environment_of(options, inspector), .stdout_fd = out});
  close(out);
  harness::wait_until_idle(program, kReady);

  std::int64_t cpu0 = harness::cpu_time_ns(program.pid);
  paced_burst(mouse, reports, rate);
  std::int64_t cpu1 = settled_cpu(program);
  // Neither inspector flushes a file on SIGTERM, so a slow tail of wheel
  // reports pushes the burst's last lines out of their buffers first.
  for (int i = 0; i < 300; ++i) {
    harness::inject(mouse, {{EV_REL, REL_WHEEL, 1}, harness::kSyn});
    harness::sleep_ns(1000000);
  }
  settled_cpu(program);
  harness::stop(program, kReady);

  std::ifstream in(out_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(inspector.rel_x) != std::string::npos) ++b.rel_x_lines;
    if (line.find(inspector.dropped) != std::string::npos) ++b.dropped;
  }
  unlink(out_path.c_str());
  b.ran = true;
  b.cpu_us_per_event =
      static_cast<double>(cpu1 - cpu0) / 1e3 / (static_cast<double>(reports) * kRecordsPerReport);
  b.peak_kib = static_cast<double>(peak_kib(program));
  return b;
}

// From the fork to the first event line, with a report written every 200 µs
// until one is printed.  The inspector writes to a pseudo-terminal, so that
// its output is line-buffered and its first event line shows the moment it
// is ready.
double startup_ms(const Options& options, const Inspector& inspector,
                  const harness::SourceDevice& mouse) {
  std::optional<harness::Terminal> terminal = harness::open_terminal();
  if (!terminal) return kNone;
  harness::Program program = harness::spawn(
      {path_of(options, inspector), mouse.node},
      {.environment = environment_of(options, inspector), .stdout_fd = terminal->held});
  // The inspector alone holds the terminal's side now, so its end is the
  // end of what the master reads.
  close(terminal->held);
  terminal->held = -1;
  const int leader = terminal->master;
  std::string seen;
  double ms = kNone;
  char text[4096];
  while (harness::monotonic_ns() - program.started_ns < 5000000000) {
    pollfd p{leader, POLLIN, 0};
    timespec wait{0, 200000};
    if (ppoll(&p, 1, &wait, nullptr) > 0) {
      ssize_t got = read(leader, text, sizeof text);
      if (got <= 0) break;
      seen.append(text, static_cast<std::size_t>(got));
      if (seen.find(inspector.rel_x) != std::string::npos) {
        ms = static_cast<double>(harness::monotonic_ns() - program.started_ns) / 1e6;
        break;
      }
    } else {
      harness::inject(mouse, {{EV_REL, REL_X, 1}, harness::kSyn});
    }
  }
  harness::stop(program, kReady);
  harness::close_terminal(*terminal);
  return ms;
}

}  // namespace

void bench_inspectors(const Options& options, std::vector<Footprint>& footprints) {
  harness::SourceDevice mouse = harness::create_device(bench_mouse());
  if (mouse.node.empty()) return;
  Table table;
  table.heading = "treskel and evtest, " + std::to_string(options.inspect_repeats) +
                  " bursts each of " + std::to_string(options.inspect_seconds) +
                  " s of reports of 3 records, output to a file";
  table.columns = {"treskel", "evtest"};
  table.ratios = {{0, 1}};
  std::array<double, inspector_table.size()> peak{kNone, kNone};
  for (int rate : options.inspect_rates) {
    // The inspectors take turns burst by burst; the CPU figure is the median
    // burst's, the counts are over all bursts.
    struct Sum {
      bool ran = false;
      std::vector<double> cpu;
      long rel_x_lines = 0, dropped = 0;
    };
    std::array<Sum, inspector_table.size()> sums;
    for (int repeat = 0; repeat < options.inspect_repeats; ++repeat) {
      for (std::size_t i = 0; i < inspector_table.size(); ++i) {
        if (!is_executable(path_of(options, inspector_table[i]))) continue;
        Burst b = burst(options, inspector_table[i], mouse, rate);
        if (!b.ran) continue;
        sums[i].ran = true;
        sums[i].cpu.push_back(b.cpu_us_per_event);
        sums[i].rel_x_lines += b.rel_x_lines;
        sums[i].dropped += b.dropped;
        if (!(b.peak_kib <= peak[i])) peak[i] = b.peak_kib;
      }
    }
    auto each = [&](auto pick) {
      std::vector<double> v;
      for (const Sum& s : sums) v.push_back(s.ran ? pick(s) : kNone);
      return v;
    };
    const Sum& mine = sums[0];
    std::string at = " at " + std::to_string(rate) + " reports/s";
    Row cpu{"CPU per event" + at, "µs", each([](const Sum& s) { return median(s.cpu); }),
            "≤ evtest", ""};
    if (mine.ran && sums[1].ran) cpu.met = met(cpu.values[0] <= cpu.values[1]);
    table.rows.push_back(cpu);
    long sent = long{rate} * options.inspect_seconds * options.inspect_repeats;
    table.rows.push_back({"REL_X records printed, of " + std::to_string(sent) + at, "",
                          each([](const Sum& s) { return static_cast<double>(s.rel_x_lines); }),
                          "all", mine.ran ? met(mine.rel_x_lines == sent) : ""});
    table.rows.push_back({"SYN_DROPPED printed" + at, "",
                          each([](const Sum& s) { return static_cast<double>(s.dropped); }), "0",
                          mine.ran ? met(mine.dropped == 0) : "", false});
  }
  for (std::size_t i = 0; i < inspector_table.size(); ++i) {
    const Inspector& inspector = inspector_table[i];
    if (!is_executable(path_of(options, inspector))) continue;
    std::vector<double> times;
    for (int r = 0; r < options.startups; ++r) {
      double ms = startup_ms(options, inspector, mouse);
      if (!std::isnan(ms)) times.push_back(ms);
    }
    footprints.push_back({inspector.label, times.empty() ? kNone : median(times), peak[i]});
  }
  harness::destroy_device(mouse);
  print_table(table);
}
