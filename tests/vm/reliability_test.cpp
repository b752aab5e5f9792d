// Campaigns against the real kernel: each relay ended by SIGTERM at a random
// moment, its source unplugged at a random moment, and a flood of records
// through quillane.  The counts are small by default so that every test run
// carries them; the full campaigns set them through the environment, which
// run-vm hands to the cases (VELMORA_VM_ENV):
//
//   VELMORA_SIGNAL_RUNS     runs per relay of the SIGTERM campaign (default 10)
//   VELMORA_UNPLUG_RUNS     runs per relay of the unplug campaign (default 10)
//   VELMORA_FLOOD_RECORDS   records through quillane in the flood (default 20000)
//   VELMORA_RELIABILITY_SEED  seed of the random moments (default: from the clock)
//   VELMORA_MOMENT_MOST_MS    latest moment of a signal or unplug (default 300), to
//                             crowd the runs into the set-up when hunting a race
//
// Each campaign prints its figures on a line beginning "figures:".
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vm_devices.h"

namespace {

using std::chrono::microseconds;
using vm::milliseconds;
using vm::Record;
using Clock = std::chrono::steady_clock;

constexpr Record kSyn{EV_SYN, SYN_REPORT, 0};

long setting(const char* variable, long fallback) {
  const char* text = std::getenv(variable);
  return text != nullptr && *text != '\0' ? std::strtol(text, nullptr, 10) : fallback;
}

std::mt19937& random_moments() {
  static std::mt19937 generator = [] {
    auto seed = static_cast<unsigned>(
        setting("VELMORA_RELIABILITY_SEED",
                static_cast<long>(Clock::now().time_since_epoch().count() & 0x7fffffff)));
    std::cout << "random moments from seed " << seed << "\n";
    return std::mt19937(seed);
  }();
  return generator;
}

microseconds random_delay() {
  static const long most_ms = setting("VELMORA_MOMENT_MOST_MS", 300);
  std::uniform_int_distribution<long> pick(0, most_ms * 1000);
  return microseconds{pick(random_moments())};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.rfind(prefix, 0) == 0;
  }));
}

// Whether the process has a handler installed for SIGTERM, from the SigCgt
// mask of /proc/PID/status; nothing before that moment can catch the signal.
bool catches_sigterm(pid_t pid) {
  std::istringstream status(vm::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// Where a process that should have ended waits: its state, the system call
// it is in, the kernel's stack, and its open descriptors.
std::string where_it_waits(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::ostringstream out;
  out << "wchan " << vm::read_file(proc + "/wchan") << "\nsyscall "
      << vm::read_file(proc + "/syscall") << "stack:\n"
      << vm::read_file(proc + "/stack") << "descriptors:";
  for (int fd = 0; fd < 16; ++fd) {
    char target[256] = {};
    std::string link = proc + "/fd/" + std::to_string(fd);
    if (readlink(link.c_str(), target, sizeof target - 1) > 0) out << " " << fd << "=" << target;
  }
  return out.str();
}

// CPU time of the children reaped so far, user and system.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](timeval t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Whatever is queued on a non-blocking reader right now.
std::vector<Record> queued(const vm::OpenedDevice& reader) {
  std::vector<input_event> events;
  input_event batch[64];
  for (;;) {
    ssize_t bytes = read(reader.fd, batch, sizeof batch);
    if (bytes <= 0) break;
    events.insert(events.end(), batch, batch + static_cast<std::size_t>(bytes) / sizeof batch[0]);
  }
  return vm::records_of(events);
}

// One relay as the campaigns drive it: its sources, what keeps its loop
// busy, and how its handler shows that init and finalize ran.
struct Relay {
  const char* title;
  const char* path;
  const char* virtual_name;
  std::vector<vm::DeviceSpec> sources;  // the first is the primary source
  // Records written to the primary source, round after round, while a run
  // lasts: they keep batches in flight and, for vantorel, the tick busy.
  std::vector<std::vector<Record>> feed;
  // Beginnings of the log lines that mark the handler's init and its
  // finalize: the probe's own log, or the calls logged by call_log.
  const char* init_line;
  const char* finalize_line;
  bool own_log;  // relay_probe writes its own log; the others go through call_log
};

std::vector<Relay> relays() {
  std::vector<Relay> list;
  list.push_back(
      {"relay_probe",
       RELAY_PROBE_PATH,
       "relayprobe",
       {vm::mouse("reliability mouse", {KEY_A, BTN_LEFT}, {REL_X, REL_Y, REL_WHEEL})},
       {{{EV_REL, REL_X, 1}, kSyn}, {{EV_KEY, KEY_A, 1}, kSyn}, {{EV_KEY, KEY_A, 0}, kSyn}},
       "init 1 ",
       "finalize state ok",
       true});
  list.push_back({"quillane",
                  QUILLANE_PATH,
                  "quillane",
                  {vm::mouse("reliability mouse", {BTN_LEFT, BTN_RIGHT}, {REL_X, REL_Y, REL_WHEEL}),
                   vm::keyboard("reliability keyboard", {KEY_MUHENKAN, KEY_A})},
                  {{{EV_REL, REL_X, 3}, {EV_REL, REL_Y, -1}, kSyn},
                   {{EV_KEY, BTN_LEFT, 1}, kSyn},
                   {{EV_KEY, BTN_LEFT, 0}, kSyn}},
                  "grab 1",
                  "grab 0",
                  false});
#ifdef VANTOREL_PATH
  vm::DeviceSpec pad = vm::eight_button_pad("reliability gamepad");
  list.push_back({"vantorel",
                  VANTOREL_PATH,
                  "vantorel",
                  {pad},
                  // The second stick held out keeps every tick writing; the
                  // first turned and a chord make work for the main flow.
                  {{{EV_ABS, ABS_Z, 255}, {EV_ABS, ABS_RZ, 0}, kSyn},
                   {{EV_ABS, ABS_X, 255}, {EV_ABS, ABS_Y, 0}, kSyn},
                   {{EV_ABS, ABS_X, 0}, {EV_ABS, ABS_Y, 255}, kSyn},
                   {{EV_KEY, BTN_TRIGGER, 1}, kSyn},
                   {{EV_KEY, BTN_TRIGGER, 0}, kSyn}},
                  "timer 50000",
                  "timer 0",
                  false});
#endif
  return list;
}

// One run of a relay: started on fresh sources, with a feeder writing to the
// primary source from its own thread until told to stop.
class RelayRun {
 public:
  explicit RelayRun(const Relay& relay) : relay_(relay) {
    for (const vm::DeviceSpec& described : relay.sources)
      sources_.push_back(vm::create_device(described));
    log_ = vm::scratch_directory() + "/calls";
    std::vector<std::string> argv{relay.path};
    for (const vm::SourceDevice& s : sources_) argv.push_back(s.node);
    std::vector<std::string> environment;
    if (relay.own_log) {
      environment.push_back("RELAY_PROBE_LOG=" + log_);
    } else {
      environment.push_back(std::string("LD_PRELOAD=") + VM_CALL_LOG_PATH);
      environment.push_back("VELMORA_CALL_LOG=" + log_);
      // The sanitizer builds want their runtime first among the libraries.
      environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    }
    program_ = vm::spawn(argv, {.environment = environment, .stdin_pipe = false});
  }
  ~RelayRun() { stop_feeding(); }

  bool wait_until_sigterm_is_caught() {
    auto deadline = Clock::now() + vm::kPatience;
    while (!catches_sigterm(program_.pid)) {
      if (Clock::now() > deadline || vm::wait_for_exit(program_, milliseconds{0})) return false;
      std::this_thread::sleep_for(microseconds{200});
    }
    return true;
  }

  // Starts writing the relay's feed to the primary source.  `unplug_after`,
  // when given, ends the feed by destroying the source at that moment.
  void start_feeding(std::optional<microseconds> unplug_after = std::nullopt) {
    feeding_ = true;
    feeder_ = std::thread([this, unplug_after] {
      auto unplug_at = Clock::now() + unplug_after.value_or(microseconds{0});
      for (std::size_t round = 0; feeding_; ++round) {
        if (unplug_after && Clock::now() >= unplug_at) {
          vm::destroy_device(sources_[0]);
          return;
        }
        vm::inject(sources_[0], relay_.feed[round % relay_.feed.size()]);
        std::this_thread::sleep_for(microseconds{500});
      }
    });
  }
  void stop_feeding() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }

  vm::Program& program() { return program_; }
  vm::SourceDevice& source(std::size_t i) { return sources_[i]; }
  std::vector<std::string> calls() const { return lines_of(vm::read_file(log_)); }

 private:
  const Relay& relay_;
  std::vector<vm::SourceDevice> sources_;
  std::string log_;
  vm::Program program_;
  std::thread feeder_;
  std::atomic<bool> feeding_{false};
};

// Checks common to both campaigns once the run has ended: the handler
// finalized exactly once where it had been initialised, and the virtual
// device is gone.  Gives whether the handler had been initialised.
bool check_teardown(const Relay& relay, const RelayRun& run) {
  std::vector<std::string> calls = run.calls();
  int inits = count_starting(calls, relay.init_line);
  int finalizes = count_starting(calls, relay.finalize_line);
  EXPECT_LE(inits, 1) << testing::PrintToString(calls);
  EXPECT_EQ(finalizes, inits) << testing::PrintToString(calls);
  EXPECT_TRUE(vm::wait_for_device_gone(relay.virtual_name));
  return inits == 1;
}

// Figures of a campaign: runs by whether the handler had started when the
// signal or the unplug came, and by 50 ms band of the chosen moment.
struct Tally {
  std::map<long, int> by_band;  // runs by the band's first millisecond
  int initialised = 0;
  int not_initialised = 0;
  int before_loop = -1;  // runs whose handler saw no record, where its log shows it
  double most_cpu = 0;

  void add(microseconds moment, bool started, double cpu) {
    by_band[moment.count() / 50000 * 50]++;
    (started ? initialised : not_initialised)++;
    most_cpu = std::max(most_cpu, cpu);
  }
  std::string text() const {
    std::ostringstream out;
    out << initialised << " with the handler started, " << not_initialised << " before it;";
    if (before_loop >= 0) out << " " << before_loop << " before the loop handled a record;";
    for (const auto& [band, runs] : by_band) {
      out << " " << band << "-" << band + 50 << " ms: " << runs;
    }
    out << "; most CPU time of a run " << most_cpu << " s";
    return out.str();
  }
};

TEST(ReliabilitySignals, SigtermAtRandomMomentsEndsEveryRunCleanly) {
  const long runs = setting("VELMORA_SIGNAL_RUNS", 10);
  for (const Relay& relay : relays()) {
    SCOPED_TRACE(relay.title);
    Tally tally;
    for (long i = 0; i < runs; ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      ASSERT_FALSE(vm::device_exists(relay.virtual_name)) << "left from an earlier run";
      // The reader that shows the grab is given back; opened before the run.
      double cpu_before = children_cpu_seconds();
      RelayRun run(relay);
      vm::SourceDevice* primary = &run.source(0);
      vm::OpenedDevice other = vm::open_device(primary->node);
      ASSERT_TRUE(run.wait_until_sigterm_is_caught()) << vm::standard_error(run.program());
      run.start_feeding();
      microseconds moment = random_delay();
      std::this_thread::sleep_for(moment);
      ASSERT_TRUE(vm::send_signal(run.program(), SIGTERM));
      std::optional<int> status = vm::wait_for_exit(run.program(), milliseconds{10000});
      run.stop_feeding();
      ASSERT_TRUE(status) << "still running 10 s after SIGTERM at " << moment.count() / 1000
                          << " ms\n"
                          << where_it_waits(run.program().pid) << "\ncalls:\n"
                          << testing::PrintToString(run.calls());
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
          << vm::describe_status(*status) << "\n"
          << vm::standard_error(run.program());
      EXPECT_EQ(vm::standard_error(run.program()), "");
      bool started = check_teardown(relay, run);

      // The source is everyone's again: a record written now reaches the
      // reader that the grab had shut out.
      queued(other);
      std::vector<Record> probe = {{EV_REL, REL_X, 2}, kSyn};
      if (relay.sources[0].axes.size() > 0) probe = {{EV_ABS, ABS_RZ, 17}, kSyn};
      ASSERT_TRUE(vm::inject(*primary, probe));
      EXPECT_EQ(queued(other), probe);
      tally.add(moment, started, children_cpu_seconds() - cpu_before);
      if (relay.own_log) {
        // The feeder keeps records coming, so a run whose handler saw none
        // was stopped in set-up, in the opening of its sources, in init or
        // in its first wait.
        tally.before_loop =
            std::max(tally.before_loop, 0) + (count_starting(run.calls(), "event ") == 0 ? 1 : 0);
      }
    }
    std::cout << "figures: SIGTERM campaign, " << relay.title << ": " << runs << " runs, "
              << tally.text() << "\n";
  }
}

TEST(ReliabilityUnplug, SourceUnpluggedAtRandomMomentsEndsEveryRunCleanly) {
  const long runs = setting("VELMORA_UNPLUG_RUNS", 10);
  for (const Relay& relay : relays()) {
    SCOPED_TRACE(relay.title);
    Tally tally;
    std::map<std::string, int> endings;
    for (long i = 0; i < runs; ++i) {
      SCOPED_TRACE("run " + std::to_string(i));
      ASSERT_FALSE(vm::device_exists(relay.virtual_name)) << "left from an earlier run";
      double cpu_before = children_cpu_seconds();
      RelayRun run(relay);
      std::string node = run.source(0).node;
      ASSERT_TRUE(run.wait_until_sigterm_is_caught()) << vm::standard_error(run.program());
      microseconds moment = random_delay();
      run.start_feeding(moment);
      // A run that spins on the dead source would still be running here.
      std::optional<int> status = vm::wait_for_exit(run.program(), milliseconds{10000});
      run.stop_feeding();
      ASSERT_TRUE(status) << "still running 10 s after the unplug at " << moment.count() / 1000
                          << " ms, having used " << vm::cpu_seconds(run.program()).value_or(-1)
                          << " s of CPU time\n"
                          << where_it_waits(run.program().pid) << "\ncalls:\n"
                          << testing::PrintToString(run.calls()) << "\nstderr:\n"
                          << vm::standard_error(run.program());
      double cpu = children_cpu_seconds() - cpu_before;
      EXPECT_LT(cpu, 2.0) << "CPU time of the run";
      // However it is found out, an unplug ends the run with status 66.
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 66)
          << vm::describe_status(*status) << "\n"
          << vm::standard_error(run.program());
      // The run ends on the read that finds the device gone, or on the open
      // of a node that is gone or going (ENOENT or ENODEV).
      std::vector<std::string> errors = lines_of(vm::standard_error(run.program()));
      ASSERT_FALSE(errors.empty());
      const std::string& last = errors.back();
      bool read_gone = last == "read: " + node + ": No such device";
      // The freed node may already belong to the relay's own device.
      bool open_gone = last == "open: " + node + ": No such file or directory" ||
                       last == "open: " + node + ": No such device" ||
                       last == "open: " + node + ": the relay's own virtual device";
      EXPECT_TRUE(read_gone || open_gone) << vm::standard_error(run.program());
      endings[read_gone ? "read" : open_gone ? "open" : "other"]++;
      bool started = check_teardown(relay, run);
      tally.add(moment, started, cpu);
    }
    std::cout << "figures: unplug campaign, " << relay.title << ": " << runs << " runs, ended by "
              << endings["read"] << " failed reads and " << endings["open"] << " failed opens, "
              << tally.text() << "\n";
  }
}

// The race the unplug campaign found, made certain: the primary source is
// unplugged before the relay starts, so the kernel hands its freed event node
// to the relay's own virtual device, created first.  The relay must refuse to
// read (and grab) its own output rather than wait on it for ever.
TEST(ReliabilityUnplug, ASourcePathTakenOverByTheRelaysOwnDeviceIsRefused) {
  for (const Relay& relay : relays()) {
    SCOPED_TRACE(relay.title);
    std::vector<vm::SourceDevice> sources;
    for (const vm::DeviceSpec& described : relay.sources)
      sources.push_back(vm::create_device(described));
    std::vector<std::string> argv{relay.path};
    for (const vm::SourceDevice& s : sources) argv.push_back(s.node);
    std::string node = sources[0].node;
    vm::destroy_device(sources[0]);

    vm::Program program = vm::spawn(argv);
    std::optional<int> status = vm::wait_for_exit(program, milliseconds{10000});
    ASSERT_TRUE(status) << "still running 10 s on its own device\n" << where_it_waits(program.pid);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 66) << vm::describe_status(*status);
    EXPECT_EQ(vm::standard_error(program), "open: " + node + ": the relay's own virtual device\n");
    EXPECT_TRUE(vm::wait_for_device_gone(relay.virtual_name));
  }
}

// Resident memory of a process in KiB, from /proc/PID/status.
long resident_kib(pid_t pid) {
  std::istringstream status(vm::read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(ReliabilityFlood, MillionRecordsThroughQuillaneArriveAllInOrder) {
  const long total = setting("VELMORA_FLOOD_RECORDS", 20000);
  const long pairs = total / 2;  // each motion record is followed by its report
  ASSERT_FALSE(vm::device_exists("quillane"));
  vm::SourceDevice mouse =
      vm::create_device(vm::mouse("flood mouse", {BTN_LEFT, BTN_RIGHT}, {REL_X, REL_Y}));
  vm::SourceDevice keyboard =
      vm::create_device(vm::keyboard("flood keyboard", {KEY_MUHENKAN, KEY_A}));
  vm::Program quillane = vm::spawn({QUILLANE_PATH, mouse.node, keyboard.node});
  std::optional<std::string> node = vm::wait_for_device("quillane");
  ASSERT_TRUE(node) << vm::standard_error(quillane);
  vm::OpenedDevice output = vm::open_device(*node);
  ASSERT_GE(output.fd, 0);

  // Once a first record comes through, quillane reads the mouse.
  bool relaying = false;
  for (int attempt = 0; attempt < 100 && !relaying; ++attempt) {
    ASSERT_TRUE(vm::inject(mouse, {{EV_REL, REL_Y, 1}, kSyn}));
    relaying = !vm::read_events(output.fd, 2, milliseconds{50}).empty();
  }
  ASSERT_TRUE(relaying);
  while (!vm::read_events(output.fd, 1, milliseconds{100}).empty()) {
  }

  // The writer keeps at most this many records unread ahead of the reader:
  // below the 64-record buffer that evdev gives each reader of a mouse, so
  // what is measured is the relay's rate and never the drops of a buffer
  // overrun.
  constexpr long kWindow = 32;
  std::atomic<long> received{0};
  std::atomic<bool> in_order{true};
  std::string first_wrong;
  std::thread reader([&] {
    input_event batch[64];
    long expected_pair = 0;
    bool want_syn = false;
    while (received.load() < 2 * pairs) {
      pollfd ready{output.fd, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0) break;  // nothing for 5 s: records were lost
      ssize_t bytes = read(output.fd, batch, sizeof batch);
      if (bytes <= 0) continue;
      for (std::size_t i = 0; i < static_cast<std::size_t>(bytes) / sizeof batch[0]; ++i) {
        Record got{batch[i].type, batch[i].code, batch[i].value};
        Record want =
            want_syn ? kSyn : Record{EV_REL, REL_X, static_cast<std::int32_t>(expected_pair + 1)};
        if (got != want && in_order.load()) {
          std::ostringstream text;
          text << "record " << received.load() << ": " << got << " where " << want << " was due";
          first_wrong = text.str();
          in_order = false;
        }
        if (want_syn) ++expected_pair;
        want_syn = !want_syn;
        ++received;
      }
    }
  });

  std::vector<long> memory;
  auto started = Clock::now();
  for (long i = 0; i < pairs && in_order.load(); ++i) {
    while (2 * i - received.load() > kWindow) std::this_thread::yield();
    if (!vm::inject(mouse, {{EV_REL, REL_X, static_cast<std::int32_t>(i + 1)}, kSyn})) break;
    if (i % (pairs / 10 + 1) == 0) memory.push_back(resident_kib(quillane.pid));
  }
  reader.join();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  memory.push_back(resident_kib(quillane.pid));

  EXPECT_TRUE(in_order.load()) << first_wrong;
  EXPECT_EQ(received.load(), 2 * pairs) << "records lost";
  // Memory is flat once the loop runs: no allocation per record.
  long least = *std::min_element(memory.begin(), memory.end());
  long most = *std::max_element(memory.begin(), memory.end());
  EXPECT_LE(most - memory.front(), 8) << "KiB grown: " << testing::PrintToString(memory);

  ASSERT_TRUE(vm::send_signal(quillane, SIGTERM));
  std::optional<int> status = vm::wait_for_exit(quillane);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << vm::describe_status(*status);
  std::cout << "figures: flood through quillane: " << received.load() << " of " << 2 * pairs
            << " records arrived in order in " << seconds << " s ("
            << static_cast<long>(static_cast<double>(received.load()) / seconds)
            << " records/s), resident memory " << least << "-" << most << " KiB\n";
}

}  // namespace
