// Time, source devices, child programs, device discovery, statistics and
// the table: everything the three parts of the benchmark share.
#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench.h"

// Builds uinput source devices, starts and reaps child programs, finds the devices they create and
// turns measured figures into Markdown tables. A caller lists the event nodes and sets the watch
// before it starts a program, so that wait_for_device can tell the new node from the old ones.
// Deadlines and start times come from the monotonic clock, which open_output also selects for the
// records it reads, so the figures can be subtracted from each other. System calls the benchmark
// cannot do without end the process through fail(), while a device that does not appear is
// reported by an empty result.
[[noreturn]] static void fail(const char* step, const std::string& object, int err) {
  std::fprintf(stderr, "%s: %s: %s\n", step, object.c_str(), std::strerror(err));
  std::exit(1);
}

// The seconds are widened to 64 bits before the multiplication, which would overflow a 32-bit type
// after about two seconds.
std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Splits a non-negative count: 2500000000 ns becomes 2 s and 500000000 ns, which keeps tv_nsec
// below one second as the kernel demands.
static timespec to_timespec(std::int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
}

// Turned into a fixed deadline first, so a signal during the sleep does not lengthen it.
void sleep_ns(std::int64_t ns) {
  sleep_until_ns(now_ns() + ns);
}

void sleep_until_ns(std::int64_t deadline) {
  timespec ts = to_timespec(deadline);
  // clock_nanosleep returns its error instead of setting errno. As the deadline is absolute, the
  // same ts can be used again after a signal, and a deadline already past returns at once.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// ---- source devices ---------------------------------------------------------

struct Codes {
  unsigned type;
  std::vector<unsigned> codes;
};

// The one place where sources are made. abs describes every EV_ABS code in the list and may be
// null when there is none. The caller owns the result and gives it back with destroy_source.
static Source make_source(const char* name, int bustype, const std::vector<Codes>& declared,
                          const input_absinfo* abs) {
  Source source;
  source.name = name;
  source.dev = libevdev_new();
  libevdev_set_name(source.dev, name);
  libevdev_set_id_bustype(source.dev, bustype);
  libevdev_set_id_vendor(source.dev, 0x1d6b);
  libevdev_set_id_product(source.dev, 0x0104);
  for (const Codes& c : declared) {
    libevdev_enable_event_type(source.dev, c.type);
    // libevdev needs the axis ranges for EV_ABS codes and expects null for keys and relative axes.
    for (unsigned code : c.codes)
      libevdev_enable_event_code(source.dev, c.type, code, c.type == EV_ABS ? abs : nullptr);
  }
  int err =
      libevdev_uinput_create_from_device(source.dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &source.uidev);
  // libevdev returns a negative errno value, hence the change of sign for strerror.
  if (err < 0) fail("libevdev_uinput_create_from_device", name, -err);
  // Borrowed: in managed mode libevdev opened this descriptor and closes it when the uinput device
  // is destroyed, so nothing else may close it.
  source.fd = libevdev_uinput_get_fd(source.uidev);
  const char* node = libevdev_uinput_get_devnode(source.uidev);
  if (node == nullptr) fail("libevdev_uinput_get_devnode", name, ENODEV);
  source.node = node;
  return source;
}

Source make_mouse() {
  return make_source("bench mouse", BUS_USB,
                     {{EV_REL, {REL_X, REL_Y, REL_HWHEEL, REL_WHEEL}},
                      {EV_KEY, {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA}}},
                     nullptr);
}

Source make_keyboard() {
  return make_source("bench keyboard", BUS_USB,
                     {{EV_KEY, {KEY_ESC, KEY_A, KEY_S, KEY_MUHENKAN, KEY_HENKAN, KEY_SPACE}}},
                     nullptr);
}

// All four axes share one range, 0 to 255, and start at 127, about the middle.
Source make_gamepad() {
  input_absinfo abs{};
  abs.minimum = 0;
  abs.maximum = 255;
  abs.value = 127;
  return make_source(
      "bench gamepad", BUS_USB,
      {{EV_ABS, {ABS_X, ABS_Y, ABS_Z, ABS_RZ}},
       {EV_KEY,
        {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP, BTN_TOP2, BTN_PINKIE, BTN_BASE, BTN_BASE2}}},
      &abs);
}

// Resetting the struct clears both pointers and the descriptor, so a second call on the same
// source does nothing.
void destroy_source(Source& source) {
  if (source.uidev != nullptr) libevdev_uinput_destroy(source.uidev);
  if (source.dev != nullptr) libevdev_free(source.dev);
  source = Source{};
}

void write_records(const Source& source, const input_event* records, std::size_t count) {
  std::size_t bytes = count * sizeof(input_event);
  ssize_t done = write(source.fd, records, bytes);
  // A short write leaves errno unset, so it is reported as EIO. Either way the program ends, and
  // callers can count on all records having been written.
  if (done != static_cast<ssize_t>(bytes)) fail("write", source.name, done < 0 ? errno : EIO);
}

// The record and its SYN_REPORT go out in one write. Readers of the event node get the record only
// once the report is closed by the SYN_REPORT.
void write_report(const Source& source, std::uint16_t type, std::uint16_t code,
                  std::int32_t value) {
  std::array<input_event, 2> report{};
  report[0].type = type;
  report[0].code = code;
  report[0].value = value;
  report[1].type = EV_SYN;
  report[1].code = SYN_REPORT;
  write_records(source, report.data(), report.size());
}

// ---- programs ---------------------------------------------------------------------

Program start(const Spawn& spawn) {
  std::vector<char*> argv;
  for (const std::string& arg : spawn.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) fail("open", "/dev/null", errno);
  Program program;
  // Taken before the fork, so that a start-up time measured from here includes the fork and the
  // exec.
  program.started_ns = now_ns();
  program.pid = fork();
  if (program.pid < 0) fail("fork", spawn.args[0], errno);
  if (program.pid == 0) {
    // A descriptor below 0 means /dev/null. dup2 leaves the copies without close-on-exec, so they
    // survive the exec; standard error stays shared with the benchmark.
    dup2(spawn.stdin_fd >= 0 ? spawn.stdin_fd : null_fd, STDIN_FILENO);
    dup2(spawn.stdout_fd >= 0 ? spawn.stdout_fd : null_fd, STDOUT_FILENO);
    // Descriptors the benchmark holds (sources, outputs, pipes) must not
    // keep devices alive or pipes open in the child.
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    std::fprintf(stderr, "exec: %s: %s\n", argv[0], std::strerror(errno));
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which exit would
    // flush a second time. The parent learns of a failed exec only when it reaps the child.
    _exit(127);
  }
  close(null_fd);
  return program;
}

// Asks every 5 ms without blocking, at least once even with a time-out of 0. wait4 delivers the
// resource usage together with the exit, so it has to be kept here; it cannot be asked for again.
static bool reap(Program& program, int timeout_ms, Ended& ended) {
  for (int waited = 0; waited <= timeout_ms; waited += 5) {
    int status = 0;
    rusage usage{};
    pid_t got = wait4(program.pid, &status, WNOHANG, &usage);
    if (got == program.pid) {
      ended.max_rss_kib = usage.ru_maxrss;
      auto ns = [](timeval tv) { return std::int64_t{tv.tv_sec} * 1000000000 + tv.tv_usec * 1000; };
      ended.cpu_ns = ns(usage.ru_utime) + ns(usage.ru_stime);
      // Marks the program as reaped: the system may now give its pid to another process, which
      // must not be signalled.
      program.pid = -1;
      return true;
    }
    if (got < 0) fail("wait4", std::to_string(program.pid), errno);
    sleep_ns(5000000);
  }
  return false;
}

Ended stop(Program& program) {
  Ended ended;
  // Guards the kill below, where pid 0 would signal the benchmark's own process group and -1 every
  // process it may signal. It also makes a second stop harmless, returning an empty Ended.
  if (program.pid <= 0) return ended;
  kill(program.pid, SIGTERM);
  // The program gets about a second to end by itself before SIGKILL, which cannot be caught or
  // ignored.
  if (!reap(program, 1000, ended)) {
    std::fprintf(stderr, "bench: pid %d ignored SIGTERM, killing it\n", program.pid);
    kill(program.pid, SIGKILL);
    reap(program, 5000, ended);
  }
  return ended;
}

std::int64_t cpu_time_ns(pid_t pid) {
  clockid_t clock{};
  // Returns the error number directly, unlike clock_gettime below, which sets errno.
  int err = clock_getcpuclockid(pid, &clock);
  if (err != 0) fail("clock_getcpuclockid", std::to_string(pid), err);
  timespec ts{};
  if (clock_gettime(clock, &ts) < 0) fail("clock_gettime", std::to_string(pid), errno);
  return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Tells only that the process is in state S, an interruptible sleep, whatever it sleeps on. A
// process that has gone gives false.
bool waits_for_input(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  char line[512] = {};
  bool sleeping = false;
  if (std::fgets(line, sizeof line, f) != nullptr) {
    // The name in parentheses may itself hold spaces and parentheses, as in "12 (a) b) S 1", so
    // the state is looked for after the last one.
    const char* close_paren = std::strrchr(line, ')');
    sleeping = close_paren != nullptr && close_paren[1] == ' ' && close_paren[2] == 'S';
  }
  std::fclose(f);
  return sleeping;
}

std::vector<std::string> event_nodes() {
  std::vector<std::string> nodes;
  DIR* dir = opendir("/dev/input");
  if (dir == nullptr) fail("opendir", "/dev/input", errno);
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "event", 5) == 0)
      nodes.push_back(std::string("/dev/input/") + entry->d_name);
  }
  closedir(dir);
  // find_new_device searches this list by bisection, so it must be in string order, where event10
  // comes before event2.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

std::string device_name(int fd) {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zero at the end stays and the name is
  // terminated even when it is cut.
  if (ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0) return {};
  return name;
}

// IN_ATTRIB also reports a change of permissions, which can come after the creation and first make
// a node readable. The caller owns the descriptor.
int watch_input_dir() {
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) fail("inotify_init1", "/dev/input", errno);
  if (inotify_add_watch(watch, "/dev/input", IN_CREATE | IN_ATTRIB) < 0)
    fail("inotify_add_watch", "/dev/input", errno);
  return watch;
}

// before must be sorted as event_nodes returns it. Nodes that cannot be opened yet are passed over
// and tried again on the next call.
static std::string find_new_device(const std::vector<std::string>& before,
                                   const std::string& name) {
  for (const std::string& node : event_nodes()) {
    if (std::binary_search(before.begin(), before.end(), node)) continue;
    int fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    bool match = device_name(fd) == name;
    close(fd);
    if (match) return node;
  }
  return {};
}

Appeared wait_for_device(int watch, const std::vector<std::string>& before, const std::string& name,
                         int timeout_ms) {
  std::int64_t deadline = now_ns() + std::int64_t{timeout_ms} * 1000000;
  for (;;) {
    // Looks before it waits, so a device that came up between the start of the program and this
    // call is found without any event.
    std::string node = find_new_device(before, name);
    if (!node.empty()) return Appeared{node, now_ns()};
    std::int64_t left = deadline - now_ns();
    if (left <= 0) return {};
    // Each creation in /dev/input wakes the wait; the short time-out covers
    // a node whose name could not be read yet when it was created.
    pollfd p{watch, POLLIN, 0};
    // Rounded up so that the last fraction of a millisecond does not become a busy loop, then
    // capped at 2: 300000 ns left gives 1 ms, 50 ms left gives 2.
    poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left / 1000000 + 1, 2)));
    char events[4096];
    // The content of the events does not matter, but left unread they would make every later poll
    // return at once. The descriptor is non-blocking, so the loop ends when the queue is empty.
    while (read(watch, events, sizeof events) > 0) {
    }
  }
}

int open_output(const std::string& node) {
  int fd = open(node.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("open", node, errno);
  int clock = CLOCK_MONOTONIC;
  if (ioctl(fd, EVIOCSCLOCKID, &clock) < 0) fail("ioctl EVIOCSCLOCKID", node, errno);
  return fd;
}

// Returns after quiet_ms without a record, not after a fixed time, so a device that never falls
// silent keeps it here.
void drain(int fd, int quiet_ms) {
  pollfd p{fd, POLLIN, 0};
  input_event records[64];
  while (poll(&p, 1, quiet_ms) > 0) {
    if (read(fd, records, sizeof records) <= 0) return;
  }
}

// ---- statistics ---------------------------------------------------------------------

std::vector<double> sorted_copy(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

double quantile(std::vector<double> sorted, double q) {
  if (sorted.empty()) return kNone;
  // The rank counts from 1: of 5 values the 0.5 quantile is ceil(2.5) = 3, the third. With 4
  // values it is the second, without averaging the middle two.
  auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  if (rank < 1) rank = 1;
  if (rank > sorted.size()) rank = sorted.size();
  return sorted[rank - 1];
}

double median(const std::vector<double>& values) {
  return quantile(sorted_copy(values), 0.5);
}

// ---- options and table -------------------------------------------------------------------

std::string program_path(const Options& options, const std::string& name) {
  return options.bin_dir + "/" + name;
}

bool is_executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

static std::string figure(double value) {
  if (std::isnan(value)) return "–";
  if (value == 0) value = 0;  // no "-0.00"
  char text[32];
  // The size decides the decimals, keeping about three digits: 123.4 becomes 123, 12.34 becomes
  // 12.3 and 1.234 becomes 1.23.
  double size = std::fabs(value);
  if (size >= 100)
    std::snprintf(text, sizeof text, "%.0f", value);
  else if (size >= 10)
    std::snprintf(text, sizeof text, "%.1f", value);
  else
    std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

static std::string ratio(double a, double b) {
  if (std::isnan(a) || std::isnan(b) || b == 0) return "–";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f×", a / b);
  return text;
}

std::string met(bool yes) {
  return yes ? "yes" : "no";
}

void print_table(const Table& table) {
  std::printf("\n### %s\n\n| measure | unit |", table.heading.c_str());
  const auto& cols = table.columns;
  auto col = [&](int i) { return cols[static_cast<std::size_t>(i)].c_str(); };
  for (const std::string& c : cols) std::printf(" %s |", c.c_str());
  for (auto [a, b] : table.ratios) std::printf(" %s ÷ %s |", col(a), col(b));
  std::printf(" target | met |\n|---|---|");
  for (std::size_t i = 0; i < cols.size() + table.ratios.size(); ++i) std::printf("--:|");
  std::printf("---|---|\n");
  for (const Row& row : table.rows) {
    // A row may have fewer values than there are columns; the rest are printed as a dash instead
    // of being read past the end.
    auto value = [&](int i) {
      return i >= 0 && static_cast<std::size_t>(i) < row.values.size()
                 ? row.values[static_cast<std::size_t>(i)]
                 : kNone;
    };
    std::printf("| %s | %s |", row.what.c_str(), row.unit.c_str());
    for (std::size_t i = 0; i < cols.size(); ++i)
      std::printf(" %s |", figure(value(static_cast<int>(i))).c_str());
    for (auto [a, b] : table.ratios)
      std::printf(" %s |", row.ratios ? ratio(value(a), value(b)).c_str() : "–");
    std::printf(" %s | %s |\n", row.target.c_str(), row.met.c_str());
  }
  std::fflush(stdout);
}
