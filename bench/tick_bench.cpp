// vantorel's timed pointer motion: the spacing and count of REL_X records
// while the second stick is held, and the CPU the program spends at rest and
// while ticking, beside the floor tick (a bare 50 ms timer writing one
// record), which is the kernel's own limit for such a tick.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>

#include "bench.h"

namespace {

constexpr double kIdealMs = 50.0;

// How long a program may take to come up before its column stays empty.
constexpr harness::milliseconds kReady{5000};

struct Launched {
  harness::Program program;
  harness::OpenedDevice out;  // its device, with CLOCK_MONOTONIC stamps
  double startup_ms = kNone;
};

// Starts a program and waits for its virtual device; a relay (`relay`) also
// until it is ready by the harness's rule.  The floor tick reads nothing: it
// sleeps in pause() between its signals, and its device is all there is.
Launched launch(const std::vector<std::string>& args, const char* device, bool relay) {
  Launched l;
  l.program = harness::spawn(args);
  std::optional<std::string> node = harness::wait_for_device(device, kReady);
  if (!node) return l;
  std::int64_t seen = harness::monotonic_ns();
  if (relay && !harness::wait_until_idle(l.program, kReady)) return l;
  l.out = open_output(*node);
  l.startup_ms = static_cast<double>(seen - l.program.started_ns) / 1e6;
  return l;
}

double startup_median(const Options& options, const std::vector<std::string>& args,
                      const char* device, bool relay) {
  std::vector<double> startups;
  for (int i = 0; i < options.startups; ++i) {
    Launched again = launch(args, device, relay);
    if (!std::isnan(again.startup_ms)) startups.push_back(again.startup_ms);
    harness::stop(again.program, kReady);
  }
  return startups.empty() ? kNone : median(startups);
}

// Collects the time stamps of REL_X records until the deadline; counts the
// rest of the records too, since a still stick must write nothing.
std::vector<std::int64_t> rel_x_stamps(int out, std::int64_t deadline, long& others) {
  std::vector<std::int64_t> stamps;
  input_event batch[64];
  for (;;) {
    std::int64_t left = deadline - harness::monotonic_ns();
    if (left <= 0) return stamps;
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left / 1000000 + 1)) <= 0) continue;
    ssize_t got = read(out, batch, sizeof batch);
    if (got <= 0) return stamps;
    auto count = static_cast<std::size_t>(got) / sizeof(input_event);
    for (std::size_t i = 0; i < count; ++i) {
      if (batch[i].type == EV_REL && batch[i].code == REL_X)
        stamps.push_back(harness::timestamp_ns(batch[i]));
      else if (batch[i].type != EV_SYN)
        ++others;
    }
  }
}

double per_s(std::int64_t cpu, std::int64_t wall) {
  return wall > 0 ? static_cast<double>(cpu) / 1e6 / (static_cast<double>(wall) / 1e9) : kNone;
}

// The figures of one ticking program.
struct Ticks {
  bool ran = false;
  std::vector<std::int64_t> stamps;           // of the REL_X records
  long at_rest = 0, others = 0;               // records that should not be there
  double rest_cpu = kNone, tick_cpu = kNone;  // ms per s
  double peak_kib = kNone;
};

// vantorel: at rest first, then with ABS_Z held at its maximum.
Ticks vantorel_ticks(const Options& options, const harness::SourceDevice& gamepad) {
  Ticks t;
  Launched run = launch({program_path(options, "vantorel"), gamepad.node}, "vantorel", true);
  if (run.out.fd < 0) {
    harness::stop(run.program, kReady);
    return t;
  }
  const int out = run.out.fd;
  const pid_t pid = run.program.pid;

  std::int64_t cpu0 = harness::cpu_time_ns(pid), t0 = harness::monotonic_ns();
  rel_x_stamps(out, t0 + std::int64_t{options.rest_seconds} * 1000000000, t.at_rest);
  std::int64_t cpu1 = harness::cpu_time_ns(pid), t1 = harness::monotonic_ns();
  t.rest_cpu = per_s(cpu1 - cpu0, t1 - t0);

  std::int64_t pushed = harness::monotonic_ns();
  harness::inject(gamepad, {{EV_ABS, ABS_Z, 255}, harness::kSyn});
  std::int64_t window = std::int64_t{options.tick_seconds} * 1000000000;
  t.stamps = rel_x_stamps(out, pushed + window, t.others);
  t.tick_cpu = per_s(harness::cpu_time_ns(pid) - cpu1, harness::monotonic_ns() - pushed);
  harness::inject(gamepad, {{EV_ABS, ABS_Z, 127}, harness::kSyn});
  run.out = harness::OpenedDevice{};
  harness::stop(run.program, kReady);
  t.peak_kib = static_cast<double>(peak_kib(run.program));
  t.ran = true;
  return t;
}

// The floor tick writes from its first expiry on; it has no rest.
Ticks floor_ticks(const Options& options) {
  Ticks t;
  Launched run = launch({program_path(options, "floor_tick")}, "floor tick", false);
  if (run.out.fd < 0) {
    harness::stop(run.program, kReady);
    return t;
  }
  const pid_t pid = run.program.pid;
  std::int64_t cpu0 = harness::cpu_time_ns(pid), t0 = harness::monotonic_ns();
  std::int64_t window = std::int64_t{options.tick_seconds} * 1000000000;
  t.stamps = rel_x_stamps(run.out.fd, t0 + window, t.others);
  t.tick_cpu = per_s(harness::cpu_time_ns(pid) - cpu0, harness::monotonic_ns() - t0);
  run.out = harness::OpenedDevice{};
  harness::stop(run.program, kReady);
  t.peak_kib = static_cast<double>(peak_kib(run.program));
  t.ran = true;
  return t;
}

struct Figures {
  std::vector<double> sorted;  // intervals, ms
  double count = kNone, drift_ms = kNone;
};

Figures figures(const Ticks& t) {
  Figures f;
  if (!t.ran) return f;
  const std::vector<std::int64_t>& s = t.stamps;
  std::vector<double> intervals;
  for (std::size_t k = 1; k < s.size(); ++k)
    intervals.push_back(static_cast<double>(s[k] - s[k - 1]) / 1e6);
  f.sorted = sorted_copy(intervals);
  f.count = static_cast<double>(s.size());
  if (s.size() >= 2)
    f.drift_ms = static_cast<double>(s.back() - s.front()) / 1e6 -
                 static_cast<double>(s.size() - 1) * kIdealMs;
  return f;
}

}  // namespace

void bench_tick(const Options& options, std::vector<Footprint>& footprints) {
  std::string vantorel = program_path(options, "vantorel");
  std::string floor = program_path(options, "floor_tick");
  if (!is_executable(vantorel)) return;
  bool have_floor = is_executable(floor);
  harness::SourceDevice gamepad =
      harness::create_device(harness::eight_button_pad("bench gamepad"));
  if (gamepad.node.empty()) return;
  Ticks mine = vantorel_ticks(options, gamepad);
  Ticks least = have_floor ? floor_ticks(options) : Ticks{};
  double mine_startup = startup_median(options, {vantorel, gamepad.node}, "vantorel", true);
  double least_startup = have_floor ? startup_median(options, {floor}, "floor tick", false) : kNone;
  harness::destroy_device(gamepad);

  Figures m = figures(mine), l = figures(least);
  auto q = [](const Figures& f, double p) { return quantile(f.sorted, p); };
  double med = q(m, 0.5);
  double ideal_count = static_cast<double>(options.tick_seconds) * 1000.0 / kIdealMs;

  Table table;
  table.heading = "vantorel's tick, ABS_Z held";
  table.columns = {"vantorel", "floor tick", "ideal"};
  table.ratios = {{0, 1}, {0, 2}};
  table.rows.push_back({"tick interval median",
                        "ms",
                        {med, q(l, 0.5), kIdealMs},
                        "within 1 % of 50 ms",
                        met(!std::isnan(med) && std::fabs(med - kIdealMs) <= 0.01 * kIdealMs)});
  table.rows.push_back({"tick interval p99", "ms", {q(m, 0.99), q(l, 0.99), kIdealMs}, "", ""});
  table.rows.push_back({"tick interval max", "ms", {q(m, 1.0), q(l, 1.0), kIdealMs}, "", ""});
  bool no_drift = std::fabs(m.count - ideal_count) <= 1 && !std::isnan(m.drift_ms) &&
                  std::fabs(m.drift_ms) <= 1.0;
  table.rows.push_back({"REL_X records in " + std::to_string(options.tick_seconds) + " s",
                        "",
                        {m.count, l.count, ideal_count},
                        "no drift",
                        mine.ran ? met(no_drift) : ""});
  table.rows.push_back(
      {"cumulative drift, first to last", "ms", {m.drift_ms, l.drift_ms, 0.0}, "", "", false});
  table.rows.push_back({"other records (at rest and ticking)",
                        "",
                        {mine.ran ? static_cast<double>(mine.at_rest + mine.others) : kNone,
                         least.ran ? static_cast<double>(least.others) : kNone, 0.0},
                        "",
                        "",
                        false});
  table.rows.push_back({"CPU at rest", "ms/s", {mine.rest_cpu, kNone, kNone}, "", ""});
  table.rows.push_back(
      {"CPU while ticking", "ms/s", {mine.tick_cpu, least.tick_cpu, kNone}, "", ""});
  print_table(table);

  footprints.push_back({"vantorel", mine_startup, mine.peak_kib});
  footprints.push_back({"floor tick", least_startup, least.peak_kib});
}
