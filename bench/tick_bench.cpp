// vantorel's timed pointer motion: the spacing and count of REL_X records
// while the second stick is held, and the CPU the program spends at rest and
// while ticking.
#include <poll.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "bench.h"

namespace {

constexpr double kIdealMs = 50.0;

struct Launched {
  Program program;
  std::string node;
  double startup_ms = kNone;
};

Launched launch(const Options& options, const Source& gamepad) {
  Launched l;
  std::vector<std::string> before = event_nodes();
  int watch = watch_input_dir();
  l.program = start({{program_path(options, "vantorel"), gamepad.node}});
  Appeared appeared = wait_for_device(watch, before, "vantorel", 5000);
  close(watch);
  if (appeared.node.empty()) {
    std::fprintf(stderr, "bench: no device \"vantorel\" appeared\n");
    return l;
  }
  l.node = appeared.node;
  l.startup_ms = static_cast<double>(appeared.seen_ns - l.program.started_ns) / 1e6;
  return l;
}

std::int64_t stamp_ns(const input_event& e) {
  return std::int64_t{e.input_event_sec} * 1000000000 + std::int64_t{e.input_event_usec} * 1000;
}

// Collects the time stamps of REL_X records until the deadline; counts the
// rest of the records too, since a still stick must write nothing.
std::vector<std::int64_t> rel_x_stamps(int out, std::int64_t deadline, long& others) {
  std::vector<std::int64_t> stamps;
  input_event batch[64];
  for (;;) {
    std::int64_t left = deadline - now_ns();
    if (left <= 0) return stamps;
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left / 1000000 + 1)) <= 0) continue;
    ssize_t got = read(out, batch, sizeof batch);
    if (got <= 0) return stamps;
    auto count = static_cast<std::size_t>(got) / sizeof(input_event);
    for (std::size_t i = 0; i < count; ++i) {
      if (batch[i].type == EV_REL && batch[i].code == REL_X)
        stamps.push_back(stamp_ns(batch[i]));
      else if (batch[i].type != EV_SYN)
        ++others;
    }
  }
}

}  // namespace

void bench_tick(const Options& options, std::vector<Footprint>& footprints) {
  if (!is_executable(program_path(options, "vantorel"))) return;
  Source gamepad = make_gamepad();
  Launched run = launch(options, gamepad);
  if (run.node.empty()) {
    stop(run.program);
    destroy_source(gamepad);
    return;
  }
  int out = open_output(run.node);
  drain(out, 200);  // the timer is armed once the sources are open

  long at_rest = 0;
  std::int64_t cpu0 = cpu_time_ns(run.program.pid), t0 = now_ns();
  rel_x_stamps(out, t0 + std::int64_t{options.rest_seconds} * 1000000000, at_rest);
  std::int64_t cpu1 = cpu_time_ns(run.program.pid), t1 = now_ns();

  long others = 0;
  std::int64_t pushed = now_ns();
  write_report(gamepad, EV_ABS, ABS_Z, 255);
  std::int64_t window = std::int64_t{options.tick_seconds} * 1000000000;
  std::vector<std::int64_t> stamps = rel_x_stamps(out, pushed + window, others);
  std::int64_t cpu2 = cpu_time_ns(run.program.pid), t2 = now_ns();
  write_report(gamepad, EV_ABS, ABS_Z, 127);
  close(out);
  Ended ended = stop(run.program);

  std::vector<double> startups;
  for (int i = 0; i < options.startups; ++i) {
    Launched again = launch(options, gamepad);
    if (!std::isnan(again.startup_ms)) startups.push_back(again.startup_ms);
    stop(again.program);
  }
  destroy_source(gamepad);

  std::vector<double> intervals;
  for (std::size_t i = 1; i < stamps.size(); ++i)
    intervals.push_back(static_cast<double>(stamps[i] - stamps[i - 1]) / 1e6);
  std::vector<double> sorted = sorted_copy(intervals);
  double ideal_count = static_cast<double>(options.tick_seconds) * 1000.0 / kIdealMs;
  double count = static_cast<double>(stamps.size());
  double drift_ms = kNone;
  if (stamps.size() >= 2)
    drift_ms = static_cast<double>(stamps.back() - stamps.front()) / 1e6 -
               static_cast<double>(stamps.size() - 1) * kIdealMs;
  auto per_s = [](std::int64_t cpu, std::int64_t wall) {
    return wall > 0 ? static_cast<double>(cpu) / 1e6 / (static_cast<double>(wall) / 1e9) : kNone;
  };
  double med = quantile(sorted, 0.5);

  Table table;
  table.heading = "vantorel's tick, ABS_Z held";
  table.columns = {"vantorel", "ideal"};
  table.ratios = {{0, 1}};
  table.rows.push_back({"tick interval median",
                        "ms",
                        {med, kIdealMs},
                        "within 1 % of 50 ms",
                        met(!std::isnan(med) && std::fabs(med - kIdealMs) <= 0.01 * kIdealMs)});
  table.rows.push_back({"tick interval p99", "ms", {quantile(sorted, 0.99), kIdealMs}, "", ""});
  table.rows.push_back({"tick interval max", "ms", {quantile(sorted, 1.0), kIdealMs}, "", ""});
  bool no_drift =
      std::fabs(count - ideal_count) <= 1 && !std::isnan(drift_ms) && std::fabs(drift_ms) <= 1.0;
  table.rows.push_back({"REL_X records in " + std::to_string(options.tick_seconds) + " s",
                        "",
                        {count, ideal_count},
                        "no drift",
                        met(no_drift)});
  table.rows.push_back({"cumulative drift, first to last", "ms", {drift_ms, 0.0}, "", ""});
  table.rows.push_back({"other records (at rest and ticking)",
                        "",
                        {static_cast<double>(at_rest + others), 0.0},
                        "",
                        ""});
  table.rows.push_back({"CPU at rest", "ms/s", {per_s(cpu1 - cpu0, t1 - t0), kNone}, "", ""});
  table.rows.push_back(
      {"CPU while ticking", "ms/s", {per_s(cpu2 - cpu1, t2 - pushed), kNone}, "", ""});
  print_table(table);

  footprints.push_back({"vantorel", startups.empty() ? kNone : median(startups),
                        static_cast<double>(ended.max_rss_kib)});
}
