// Relay latency and throughput: the same source mouse read directly, through
// the floor relay, through quillane and through the interception-tools
// pipeline, one after the other in the same boot.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "bench.h"

namespace {

enum class Relay { direct, floor, quillane, pipeline };

// interception-tools' two programs (peer_path finds them).
constexpr const char* kInterception = "interception";
// Makes the interception-tools device declare the two keys quillane's must.
constexpr const char* kKeysYaml = "EVENTS:\n  EV_KEY: [KEY_HOME, KEY_END]\n";
constexpr const char* kUinputTool = "uinput";

// One column of the table.  The floor relay runs in three forms, from the
// bare minimum to everything quillane is bound to do (see floor_relay.cpp).
struct Setup {
  Relay relay;
  const char* label;
  // The floor relay's flags; for the pipeline, a description merged into
  // its device.  Null where unused.
  std::array<const char*, 2> extra;
  const char* device;  // the relay's device; null: the source's name
};

constexpr std::array setup_table{
    Setup{Relay::direct, "kernel", {}, nullptr},
    Setup{Relay::floor, "floor relay", {}, "floor relay"},
    Setup{Relay::floor, "floor, keys", {"--keys", nullptr}, "floor relay keys"},
    Setup{Relay::floor, "floor, keys, select", {"--keys", "--select"}, "floor relay keys select"},
    Setup{Relay::floor,
          "floor, keys, per record",
          {"--keys", "--per-record"},
          "floor relay keys per record"},
    Setup{Relay::quillane, "quillane", {}, "quillane"},
    Setup{Relay::pipeline, "interception-tools", {}, nullptr},
    Setup{Relay::pipeline, "interception-tools, keys", {kKeysYaml, nullptr}, nullptr},
};
static_assert(setup_table.size() == 8);
constexpr std::size_t kFloor = 1, kFloorKeys = 2, kFloorSelect = 3, kFloorPerRecord = 4,
                      kQuillane = 5, kPeer = 6, kPeerKeys = 7;

// How long a relay may take to come up before its column stays empty.
constexpr harness::milliseconds kReady{5000};

// One report of motion: REL_X and SYN_REPORT in one write.
void report(const harness::SourceDevice& mouse, std::int32_t x) {
  const harness::Record records[] = {{EV_REL, REL_X, x}, harness::kSyn};
  harness::inject(mouse, records);
}

struct Running {
  std::vector<harness::Program> programs;
  std::string node;  // the device the relay writes to
  double startup_ms = kNone;
};

// The kernel's handlers bound to an event node ("kbd mouse0 event7"), from
// /proc/bus/input/devices: they tell what else each written event goes to.
std::string handlers_of(const std::string& node) {
  std::string event = node.substr(node.rfind('/') + 1);
  FILE* f = std::fopen("/proc/bus/input/devices", "r");
  if (f == nullptr) return "?";
  char line[512];
  std::string found = "?";
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text = line;
    if (text.rfind("H: Handlers=", 0) != 0) continue;
    std::string list = text.substr(12);
    while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.pop_back();
    if ((" " + list + " ").find(" " + event + " ") != std::string::npos) found = list;
  }
  std::fclose(f);
  return found;
}

bool available(const Options& options, Relay relay) {
  switch (relay) {
    case Relay::direct:
      return true;
    case Relay::floor:
      return is_executable(program_path(options, "floor_relay"));
    case Relay::quillane:
      return is_executable(program_path(options, "quillane"));
    case Relay::pipeline:
      return is_executable(peer_path(options, kInterception)) &&
             is_executable(peer_path(options, kUinputTool));
  }
  return false;
}

// Writes a device description for the interception-tools device into a file
// of its own and gives its path.
std::string description_file(const char* yaml) {
  std::string path = "/tmp/bench-device.yaml";
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr || std::fputs(yaml, f) < 0 || std::fclose(f) != 0) {
    std::fprintf(stderr, "write: %s: %s\n", path.c_str(), std::strerror(errno));
  }
  return path;
}

// Starts the relay and waits until it is ready by the harness's rule: its
// virtual device is there, and every process of it is idle, waiting for
// input.  An empty node when it never got there.
Running launch(const Options& options, const Setup& setup, const harness::SourceDevice& mouse,
               const harness::SourceDevice& keyboard) {
  Running run;
  if (setup.relay == Relay::direct) {
    run.node = mouse.node;
    return run;
  }
  switch (setup.relay) {
    case Relay::direct:
      break;
    case Relay::floor: {
      std::vector<std::string> args{program_path(options, "floor_relay")};
      for (const char* flag : setup.extra)
        if (flag != nullptr) args.push_back(flag);
      args.push_back(mouse.node);
      run.programs.push_back(harness::spawn(args));
      break;
    }
    case Relay::quillane:
      run.programs.push_back(
          harness::spawn({program_path(options, "quillane"), mouse.node, keyboard.node}));
      break;
    case Relay::pipeline: {
      int pipe_fds[2];
      if (pipe2(pipe_fds, O_CLOEXEC) < 0) {
        std::perror("pipe2");
        break;
      }
      std::vector<std::string> environment = peer_environment(options);
      run.programs.push_back(
          harness::spawn({peer_path(options, kInterception), "-g", mouse.node},
                         {.environment = environment, .stdout_fd = pipe_fds[1]}));
      std::vector<std::string> args{peer_path(options, kUinputTool), "-d", mouse.node};
      if (setup.extra[0] != nullptr) {
        args.push_back("-c");
        args.push_back(description_file(setup.extra[0]));
      }
      run.programs.push_back(
          harness::spawn(args, {.environment = environment, .stdin_fd = pipe_fds[0]}));
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      break;
    }
  }
  if (run.programs.empty()) return run;
  // The interception-tools device copies the reference device's description.
  std::string name = setup.device != nullptr ? setup.device : mouse.name;
  std::optional<std::string> node = harness::wait_for_device(name, kReady, {mouse.node});
  if (!node) return run;
  std::int64_t seen = harness::monotonic_ns();
  for (harness::Program& program : run.programs) {
    if (!harness::wait_until_idle(program, kReady)) return run;
  }
  run.node = *node;
  run.startup_ms = static_cast<double>(seen - run.programs.front().started_ns) / 1e6;
  return run;
}

// Stops the run; gives the peak memory of its life, for the pipeline both
// its processes'.
long finish(Running& run) {
  long peak = 0;
  for (harness::Program& program : run.programs) {
    harness::stop(program, kReady);
    peak += peak_kib(program);
  }
  return peak;
}

std::int64_t cpu_time(const Running& run) {
  std::int64_t sum = 0;
  for (const harness::Program& program : run.programs) sum += harness::cpu_time_ns(program.pid);
  return sum;
}

// What the relay's processes have done so far, for --counts: their wake-ups
// (voluntary context switches) and their calls of read() and write() and
// their kin (syscr and syscw of /proc/PID/io).
struct Calls {
  long wakeups = 0;
  long reads = 0;
  long writes = 0;
};

Calls calls_of(const Running& run) {
  Calls sum;
  for (const harness::Program& program : run.programs) {
    sum.wakeups += harness::wakeups(program.pid);
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/io", static_cast<int>(program.pid));
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) continue;
    char line[128];
    long value = 0;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (std::sscanf(line, "syscr: %ld", &value) == 1) sum.reads += value;
      if (std::sscanf(line, "syscw: %ld", &value) == 1) sum.writes += value;
    }
    std::fclose(f);
  }
  return sum;
}

// Whether the relay's copy of one report (see report) comes whole within
// the patience: both its records, read in one go when they are there.
bool report_came(int fd, harness::milliseconds patience) {
  std::vector<input_event> got = harness::read_events(fd, 2, patience);
  return got.size() == 2 && got[1].type == EV_SYN && got[1].code == SYN_REPORT;
}

std::vector<double> latencies(const harness::SourceDevice& mouse, int out, int reports, int& lost) {
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(reports));
  int missed_in_a_row = 0;
  for (int i = 0; i < reports; ++i) {
    std::int64_t sent = harness::monotonic_ns();
    report(mouse, i % 2 == 0 ? 1 : -1);
    if (!report_came(out, harness::milliseconds{1000})) {
      ++lost;
      // A relay that let three reports in a row vanish has stopped relaying.
      if (++missed_in_a_row == 3) {
        lost += reports - i - 1;
        break;
      }
      continue;
    }
    missed_in_a_row = 0;
    us.push_back(static_cast<double>(harness::monotonic_ns() - sent) / 1e3);
  }
  return us;
}

// Totals of the throughput phase, summed over the rounds.
struct Flow {
  long reports = 0;  // came out whole
  std::int64_t elapsed_ns = 0;
  std::int64_t cpu_ns = 0;  // of the relay's processes
  Calls calls;              // of the relay's processes
  long records_lost = 0;
  long dropped_markers = 0;

  double reports_per_s() const {
    return elapsed_ns > 0 ? static_cast<double>(reports) / (static_cast<double>(elapsed_ns) / 1e9)
                          : kNone;
  }
  double per_report(long count) const {
    return reports > 0 ? static_cast<double>(count) / static_cast<double>(reports) : kNone;
  }
  double cpu_us_per_report() const {
    return reports > 0 && cpu_ns > 0
               ? static_cast<double>(cpu_ns) / 1e3 / static_cast<double>(reports)
               : kNone;
  }
};

// Keeps at most in_flight reports between the source and the output, so
// that a relay that keeps up never has its kernel queues overflow.
void throughput(const Running& run, const harness::SourceDevice& mouse, int out, int reports,
                int in_flight, Flow& flow) {
  long sent = 0, received = 0, records = 0, given_up = 0;
  int silent_waits = 0;
  std::int64_t cpu_before = cpu_time(run);
  Calls calls_before = calls_of(run);
  std::int64_t begin = harness::monotonic_ns(), end = begin;
  input_event batch[64];
  while (received + given_up < reports) {
    while (sent < reports && sent - received - given_up < in_flight) {
      report(mouse, sent % 2 == 0 ? 1 : -1);
      ++sent;
    }
    pollfd p{out, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) {
      given_up = sent - received;      // what is still out will not come
      if (++silent_waits == 3) break;  // nor will anything more
      continue;
    }
    silent_waits = 0;
    ssize_t got = read(out, batch, sizeof batch);
    if (got <= 0) break;
    end = harness::monotonic_ns();
    auto count = static_cast<std::size_t>(got) / sizeof(input_event);
    for (std::size_t i = 0; i < count; ++i) {
      if (batch[i].type == EV_SYN && batch[i].code == SYN_DROPPED) {
        ++flow.dropped_markers;
        continue;
      }
      ++records;
      if (batch[i].type == EV_SYN && batch[i].code == SYN_REPORT) ++received;
    }
  }
  flow.cpu_ns += cpu_time(run) - cpu_before;
  Calls calls_after = calls_of(run);
  flow.calls.wakeups += calls_after.wakeups - calls_before.wakeups;
  flow.calls.reads += calls_after.reads - calls_before.reads;
  flow.calls.writes += calls_after.writes - calls_before.writes;
  flow.records_lost += 2L * reports - records;
  flow.reports += received;
  flow.elapsed_ns += end - begin;
}

struct Measured {
  bool ran = false;
  std::string handlers;
  std::vector<double> us;
  int latency_lost = 0;
  Flow flow;
  double startup_ms = kNone;
  double peak_kib = kNone;
};

// A round's share of a count, rounded up so that the rounds add up to at
// least the count asked for.
int share(int count, int rounds) {
  return (count + rounds - 1) / rounds;
}

// One round: the relay started afresh, a share of the latency and of the
// throughput reports, and the relay stopped.
void measure_round(const Options& options, const Setup& setup, const harness::SourceDevice& mouse,
                   const harness::SourceDevice& keyboard, Measured& m) {
  if (!available(options, setup.relay)) return;
  Running run = launch(options, setup, mouse, keyboard);
  if (run.node.empty()) {
    finish(run);
    return;
  }
  m.handlers = handlers_of(run.node);
  harness::OpenedDevice out = open_output(run.node);
  if (out.fd >= 0) {
    m.ran = true;
    std::vector<double> us =
        latencies(mouse, out.fd, share(options.latency_reports, options.rounds), m.latency_lost);
    m.us.insert(m.us.end(), us.begin(), us.end());
    harness::drain(out.fd, harness::milliseconds{20});
    throughput(run, mouse, out.fd, share(options.throughput_reports, options.rounds),
               options.in_flight, m.flow);
  }
  out = harness::OpenedDevice{};
  auto peak = static_cast<double>(finish(run));
  if (!run.programs.empty() && !(peak <= m.peak_kib)) m.peak_kib = peak;
}

void measure_startups(const Options& options, const Setup& setup,
                      const harness::SourceDevice& mouse, const harness::SourceDevice& keyboard,
                      Measured& m) {
  if (!m.ran || setup.relay == Relay::direct) return;
  std::vector<double> startups;
  for (int i = 0; i < options.startups; ++i) {
    Running again = launch(options, setup, mouse, keyboard);
    if (!std::isnan(again.startup_ms)) startups.push_back(again.startup_ms);
    finish(again);
  }
  if (!startups.empty()) m.startup_ms = median(startups);
}

template <typename Pick>
Row row(const char* what, const char* unit, const std::array<Measured, setup_table.size()>& all,
        Pick pick) {
  Row r{what, unit, {}, {}, {}};
  for (const Measured& m : all) r.values.push_back(m.ran ? pick(m) : kNone);
  return r;
}

}  // namespace

void bench_relays(const Options& options, std::vector<Latencies>& distributions,
                  std::vector<Footprint>& footprints) {
  harness::SourceDevice mouse = harness::create_device(bench_mouse());
  harness::SourceDevice keyboard = harness::create_device(harness::keyboard(
      "bench keyboard", {KEY_ESC, KEY_A, KEY_S, KEY_MUHENKAN, KEY_HENKAN, KEY_SPACE}));
  if (mouse.node.empty() || keyboard.node.empty()) return;
  // The setups take turns round by round, so that a busy spell of the
  // shared machine falls on all of them rather than on one.
  std::array<Measured, setup_table.size()> all;
  for (int round = 0; round < options.rounds; ++round)
    for (std::size_t i = 0; i < setup_table.size(); ++i)
      measure_round(options, setup_table[i], mouse, keyboard, all[i]);
  for (std::size_t i = 0; i < setup_table.size(); ++i) {
    measure_startups(options, setup_table[i], mouse, keyboard, all[i]);
    if (all[i].ran) distributions.push_back({setup_table[i].label, all[i].us});
  }
  harness::destroy_device(keyboard);
  harness::destroy_device(mouse);

  Table table;
  table.heading = "Relay latency and throughput, the same mouse";
  for (const Setup& s : setup_table) table.columns.push_back(s.label);
  const int q = kQuillane;
  table.ratios = {{q, kFloor},          {q, kFloorKeys}, {q, kFloorSelect},
                  {q, kFloorPerRecord}, {q, kPeer},      {q, kPeerKeys}};
  auto at = [](double p) {
    return [p](const Measured& m) { return quantile(sorted_copy(m.us), p); };
  };
  Row p50 = row("latency p50", "µs", all, at(0.5));
  table.rows.push_back(row("latency p90", "µs", all, at(0.9)));
  table.rows.push_back(row("latency p99", "µs", all, at(0.99)));
  table.rows.push_back(row("reports lost (latency)", "", all,
                           [](const Measured& m) { return static_cast<double>(m.latency_lost); }));
  Row rate =
      row("throughput", "reports/s", all, [](const Measured& m) { return m.flow.reports_per_s(); });
  Row per_report = row("time per report (throughput)", "µs", all, [](const Measured& m) {
    return m.flow.reports_per_s() > 0 ? 1e6 / m.flow.reports_per_s() : kNone;
  });
  Row lost = row("records lost (throughput)", "", all,
                 [](const Measured& m) { return static_cast<double>(m.flow.records_lost); });
  Row dropped = row("SYN_DROPPED seen (throughput)", "", all,
                    [](const Measured& m) { return static_cast<double>(m.flow.dropped_markers); });
  Row cpu = row("relay CPU per report (throughput)", "µs", all,
                [](const Measured& m) { return m.flow.cpu_us_per_report(); });

  const Measured& mine = all[kQuillane];
  if (mine.ran) {
    // Each target of a row against one column, met or not on its own; a
    // column that did not run leaves its target out.
    auto aim = [&](Row& r, std::size_t column, const char* text, auto holds) {
      if (!all[column].ran) return;
      const char* sep = r.target.empty() ? "" : "; ";
      // Appended piece by piece: g++ 12 warns (-Wrestrict, wrongly) about
      // the temporary that `sep + std::string(...)` makes when optimising.
      r.target += sep;
      r.target += text;
      r.met += sep;
      r.met += met(holds(r.values[kQuillane], r.values[column]));
    };
    auto at_most = [](double factor) {
      return [factor](double a, double b) { return a <= factor * b; };
    };
    auto at_least = [](double factor) {
      return [factor](double a, double b) { return a >= factor * b; };
    };
    aim(p50, kFloorKeys, "≤ 1.05× floor, keys", at_most(1.05));
    aim(p50, kFloor, "≤ 1.25× floor", at_most(1.25));
    aim(p50, kPeer, "≤ 0.5× interception-tools", at_most(0.5));
    // The loop must wait in select on every source, so its throughput is
    // set against the floor that waits the same way.
    aim(rate, kFloorSelect, "≥ 0.9× floor, keys, select", at_least(0.9));
    aim(rate, kPeer, "≥ 2× interception-tools", at_least(2));
    lost.target = std::string(1, '0');  // not = "0": a false -Wrestrict in g++ 12
    lost.met = met(mine.flow.records_lost == 0 && mine.flow.dropped_markers == 0);
  }
  lost.ratios = dropped.ratios = false;  // counts that should be 0
  table.rows.back().ratios = false;      // the reports lost one at a time
  table.rows.insert(table.rows.begin(), p50);
  for (const Row& r : {rate, per_report, lost, dropped, cpu}) table.rows.push_back(r);
  if (options.counts) {
    // The direct read has no relay process: its column stays empty.
    auto calls = [&](const char* what, long Calls::*field) {
      Row r = row(what, "", all,
                  [field](const Measured& m) { return m.flow.per_report(m.flow.calls.*field); });
      r.values[0] = kNone;
      table.rows.push_back(r);
    };
    calls("relay wake-ups per report (throughput)", &Calls::wakeups);
    calls("relay reads per report (throughput)", &Calls::reads);
    calls("relay writes per report (throughput)", &Calls::writes);
  }
  print_table(table);
  std::printf("\nKernel handlers on each device:");
  for (std::size_t i = 0; i < setup_table.size(); ++i)
    if (all[i].ran)
      std::printf("%s%s: %s", i == 0 ? " " : "; ", setup_table[i].label, all[i].handlers.c_str());
  std::printf(".\n");
  std::fflush(stdout);

  for (std::size_t i = 1; i < setup_table.size(); ++i) {
    footprints.push_back({setup_table[i].label, all[i].startup_ms, all[i].peak_kib});
  }
}
