/*
 * Creates input devices through uinput, runs programs beside them and reads back what arrives on
 * event nodes. A case describes a device, creates it, spawns a program on its node, injects
 * records and reads the program's own device through open_device and read_events. SourceDevice,
 * OpenedDevice and Program each own kernel resources: moving hands them over, and destruction
 * releases them. Changes made by the kernel or by another process are awaited by polling against a
 * steady-clock deadline. Most problems are recorded as non-fatal GoogleTest failures, so callers
 * still get a result, often an empty one, and have to check it.
 */
#include "vm_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX has the program declare this itself; exec_child copies the entries from it.
extern char** environ;

namespace vm {

namespace {

// Pause between two looks in the polling loops. The deadline is tested before the sleep, so a wait
// can overrun its patience by about one step.
constexpr milliseconds kPollStep{10};

using Clock = std::chrono::steady_clock;

std::string system_text(int err) {
  return std::strerror(err);
}

// Sysfs ends an attribute with a newline, which would defeat the comparison in nodes_named.
// Trailing blanks go as well, so a name that ends in one cannot be matched.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Event nodes of all input devices now called `name`.
std::vector<std::string> nodes_named(const std::string& name) {
  std::vector<std::string> nodes;
  DIR* dir = opendir("/sys/class/input");
  if (dir == nullptr) return nodes;
  while (dirent* entry = readdir(dir)) {
    // The directory also lists inputN, mouseN and the like; only eventN entries have a node that
    // speaks evdev.
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    std::string base = std::string("/sys/class/input/") + entry->d_name;
    if (trimmed(read_file(base + "/device/name")) == name) {
      nodes.push_back(std::string("/dev/input/") + entry->d_name);
    }
  }
  closedir(dir);
  return nodes;
}

// Leaves the source with null handles, so its destructor has nothing to release. Whatever the
// target held is overwritten, not released, so assignment must call destroy_device first.
void take_over(SourceDevice& to, SourceDevice& from) {
  to.description = std::exchange(from.description, nullptr);
  to.uinput = std::exchange(from.uinput, nullptr);
  to.node = std::move(from.node);
}

void take_over(OpenedDevice& to, OpenedDevice& from) {
  to.fd = std::exchange(from.fd, -1);
  to.evdev = std::exchange(from.evdev, nullptr);
  to.node = std::move(from.node);
}

void take_over(Program& to, Program& from) {
  to.pid = std::exchange(from.pid, -1);
  to.stdin_fd = std::exchange(from.stdin_fd, -1);
  to.stdout_path = std::move(from.stdout_path);
  to.stderr_path = std::move(from.stderr_path);
  // The status moves along with the pid: without it the new owner would take a reaped process for
  // a running one and signal its old number.
  to.status = std::exchange(from.status, std::nullopt);
}

void close_device(OpenedDevice& device) {
  // libevdev does not close the descriptor it was given, so both are released here. Resetting them
  // makes a second call harmless.
  if (device.evdev != nullptr) libevdev_free(device.evdev);
  if (device.fd >= 0) close(device.fd);
  device.evdev = nullptr;
  device.fd = -1;
}

// Closes the pipe, then kills and reaps a child that has not been waited for yet. A recorded
// status means the pid was already reaped and may belong to another process by now, so it gets no
// signal. The test for a positive pid matters too: kill with -1 would reach every process the
// caller may signal.
void end_program(Program& program) {
  if (program.stdin_fd >= 0) close(program.stdin_fd);
  program.stdin_fd = -1;
  if (program.pid > 0 && !program.status) {
    kill(program.pid, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so this wait ends. It is repeated when a signal interrupts it, or
    // the child would stay a zombie.
    while (waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  program.pid = -1;
}

// The child's side of spawn: never returns.
[[noreturn]] void exec_child(const std::vector<std::string>& argv, const SpawnOptions& options,
                             int stdin_read, const Program& program) {
  // The duplicate on descriptor 0 does not inherit close-on-exec, so it survives execve while the
  // pipe's own two descriptors close. Without a pipe the program keeps the test's standard input.
  if (stdin_read >= 0) dup2(stdin_read, STDIN_FILENO);
  // Close-on-exec: only the duplicates on 1 and 2 reach the program.
  int out = open(program.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err = open(program.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // _exit skips the exit handlers and stdio buffers copied from the test process, which exit would
  // run and flush a second time.
  if (out < 0 || err < 0) _exit(127);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);

  // The pointers refer to the strings in argv and options, which stay alive until execve replaces
  // the process. Both arrays must end in a null pointer.
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  for (const std::string& entry : options.environment) {
    env.push_back(const_cast<char*>(entry.c_str()));
  }
  env.push_back(nullptr);
  // execve does no PATH search, so argv must not be empty and its first word must be a path. It
  // returns only on failure; the reason then lands in the program's stderr file, and the status is
  // 127.
  execve(args[0], args.data(), env.data());
  int saved = errno;
  std::string message = "execve: " + argv[0] + ": " + std::strerror(saved) + "\n";
  ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  (void)ignored;
  _exit(127);
}

}  // namespace

// Lets GoogleTest print records by name: {EV_REL, REL_X, 9} becomes "EV_REL REL_X 9". A type or
// code libevdev has no name for is printed as a number.
std::ostream& operator<<(std::ostream& out, const Record& record) {
  const char* type = libevdev_event_type_get_name(record.type);
  const char* code = libevdev_event_code_get_name(record.type, record.code);
  if (type != nullptr) {
    out << type;
  } else {
    out << "type " << record.type;
  }
  if (code != nullptr) {
    out << ' ' << code;
  } else {
    out << " code " << record.code;
  }
  return out << ' ' << record.value;
}

DeviceSpec gamepad(std::string name, std::initializer_list<std::uint16_t> buttons,
                   std::initializer_list<Axis> axes) {
  // Axes are kept apart from the codes because create_device must give each one a range, while a
  // button needs only its code.
  DeviceSpec described{.name = std::move(name), .codes = {}, .axes = axes};
  for (std::uint16_t button : buttons) described.codes.emplace_back(EV_KEY, button);
  return described;
}

DeviceSpec mouse(std::string name, std::initializer_list<std::uint16_t> buttons,
                 std::initializer_list<std::uint16_t> relative_axes) {
  DeviceSpec described{.name = std::move(name), .codes = {}, .axes = {}};
  for (std::uint16_t button : buttons) described.codes.emplace_back(EV_KEY, button);
  for (std::uint16_t axis : relative_axes) described.codes.emplace_back(EV_REL, axis);
  return described;
}

DeviceSpec keyboard(std::string name, std::initializer_list<std::uint16_t> keys) {
  DeviceSpec described{.name = std::move(name), .codes = {}, .axes = {}};
  for (std::uint16_t key : keys) described.codes.emplace_back(EV_KEY, key);
  return described;
}

DeviceSpec eight_button_pad(std::string name) {
  return gamepad(
      std::move(name),
      {BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP, BTN_TOP2, BTN_PINKIE, BTN_BASE, BTN_BASE2},
      {{ABS_X, 0, 255}, {ABS_Y, 0, 255}, {ABS_Z, 0, 255}, {ABS_RZ, 0, 255}});
}

SourceDevice::SourceDevice(SourceDevice&& other) noexcept {
  take_over(*this, other);
}

SourceDevice& SourceDevice::operator=(SourceDevice&& other) noexcept {
  // Without this test, assigning a device to itself would destroy the very handles it is about to
  // keep.
  if (this != &other) {
    destroy_device(*this);
    take_over(*this, other);
  }
  return *this;
}

SourceDevice::~SourceDevice() {
  destroy_device(*this);
}

SourceDevice create_device(const DeviceSpec& described) {
  SourceDevice device;
  device.description = libevdev_new();
  if (device.description == nullptr) {
    ADD_FAILURE() << "libevdev_new failed";
    return device;
  }
  libevdev* dev = device.description;
  libevdev_set_name(dev, described.name.c_str());
  libevdev_set_id_bustype(dev, described.bustype);
  libevdev_set_id_vendor(dev, described.vendor);
  libevdev_set_id_product(dev, described.product);
  libevdev_set_id_version(dev, described.version);
  for (auto [type, code] : described.codes) {
    // Enabling a code enables its type too, so types are not listed separately. A refused code is
    // recorded as a failure, and the device is still built from the rest.
    if (libevdev_enable_event_code(dev, type, code, nullptr) != 0) {
      ADD_FAILURE() << described.name << ": cannot enable " << Record{type, code, 0};
    }
  }
  if (described.autorepeat) {
    // libevdev turns EV_REP on only with both of its values.
    auto [delay, period] = *described.autorepeat;
    if (libevdev_enable_event_code(dev, EV_REP, REP_DELAY, &delay) != 0 ||
        libevdev_enable_event_code(dev, EV_REP, REP_PERIOD, &period) != 0) {
      ADD_FAILURE() << described.name << ": cannot enable autorepeat";
    }
  }
  for (const Axis& axis : described.axes) {
    input_absinfo info{};
    info.minimum = axis.minimum;
    info.maximum = axis.maximum;
    info.fuzz = axis.fuzz;
    info.flat = axis.flat;
    info.resolution = axis.resolution;
    // Starts the axis in the middle of its range, as a stick at rest. The division truncates:
    // 0..255 gives 0 + 255 / 2 = 127, and -128..127 gives -128 + 127 = -1.
    info.value = axis.minimum + (axis.maximum - axis.minimum) / 2;
    if (libevdev_enable_event_code(dev, EV_ABS, axis.code, &info) != 0) {
      ADD_FAILURE() << described.name << ": cannot enable " << Record{EV_ABS, axis.code, 0};
    }
  }
  // In managed mode libevdev opens /dev/uinput itself and closes it again on destroy. Errors come
  // back as negative errno values, hence the sign change before system_text.
  int result =
      libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &device.uinput);
  if (result != 0) {
    ADD_FAILURE() << "create " << described.name
                  << " through /dev/uinput: " << system_text(-result);
    device.uinput = nullptr;
    return device;
  }
  const char* node = libevdev_uinput_get_devnode(device.uinput);
  if (node == nullptr) {
    ADD_FAILURE() << described.name << ": the new device has no event node";
    return device;
  }
  device.node = node;
  // devtmpfs makes the node shortly after the device registers.
  auto deadline = Clock::now() + kPatience;
  struct stat st {};
  // Returning earlier would let a case pass on a path that cannot be opened yet. The check after
  // the loop looks once more, so a node that appears during the last sleep still counts.
  while (stat(device.node.c_str(), &st) != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(kPollStep);
  }
  if (stat(device.node.c_str(), &st) != 0) ADD_FAILURE() << device.node << " never appeared";
  return device;
}

void destroy_device(SourceDevice& device) {
  // Destroying the uinput device unregisters it from the kernel, so its event node goes away and
  // readers see the removal.
  if (device.uinput != nullptr) libevdev_uinput_destroy(device.uinput);
  if (device.description != nullptr) libevdev_free(device.description);
  device.uinput = nullptr;
  device.description = nullptr;
}

// Writes the records in order and adds no EV_SYN: evdev holds records back from readers until a
// SYN_REPORT, so the caller must end each report with one. On an error the records before it have
// already been written.
bool inject(const SourceDevice& device, const std::vector<Record>& records) {
  if (device.uinput == nullptr) {
    ADD_FAILURE() << "inject into a device that was not created";
    return false;
  }
  for (const Record& record : records) {
    int result = libevdev_uinput_write_event(device.uinput, record.type, record.code, record.value);
    if (result != 0) {
      ADD_FAILURE() << "inject " << record << " into " << device.node << ": "
                    << system_text(-result);
      return false;
    }
  }
  return true;
}

bool inject(const SourceDevice& device, std::initializer_list<Record> records) {
  return inject(device, std::vector<Record>(records));
}

OpenedDevice::OpenedDevice(OpenedDevice&& other) noexcept {
  take_over(*this, other);
}

OpenedDevice& OpenedDevice::operator=(OpenedDevice&& other) noexcept {
  if (this != &other) {
    close_device(*this);
    take_over(*this, other);
  }
  return *this;
}

OpenedDevice::~OpenedDevice() {
  close_device(*this);
}

// Waits until exactly one device has the name and its node exists under /dev. Two devices of that
// name fail at once, since there is no telling which one is meant.
std::optional<std::string> wait_for_device(const std::string& name, milliseconds patience) {
  auto deadline = Clock::now() + patience;
  for (;;) {
    std::vector<std::string> nodes = nodes_named(name);
    if (nodes.size() > 1) {
      ADD_FAILURE() << nodes.size() << " input devices are called \"" << name << "\"";
      return std::nullopt;
    }
    struct stat st {};
    if (nodes.size() == 1 && stat(nodes[0].c_str(), &st) == 0) return nodes[0];
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(kPollStep);
  }
  ADD_FAILURE() << "no input device called \"" << name << "\" appeared within " << patience.count()
                << " ms";
  return std::nullopt;
}

// Running out of patience only returns false and records no failure, unlike wait_for_device; the
// caller has to check the result.
bool wait_for_device_gone(const std::string& name, milliseconds patience) {
  auto deadline = Clock::now() + patience;
  while (device_exists(name)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

bool device_exists(const std::string& name) {
  return !nodes_named(name).empty();
}

OpenedDevice open_device(const std::string& node) {
  OpenedDevice device;
  device.node = node;
  // Non-blocking, so reading an empty queue gives EAGAIN instead of hanging. Close-on-exec keeps a
  // program spawned later from holding the node open. A reader gets only events sent after this
  // open.
  device.fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (device.fd < 0) {
    ADD_FAILURE() << "open: " << node << ": " << system_text(errno);
    return device;
  }
  int result = libevdev_new_from_fd(device.fd, &device.evdev);
  if (result != 0) {
    ADD_FAILURE() << "libevdev_new_from_fd: " << node << ": " << system_text(-result);
    device.evdev = nullptr;
  }
  return device;
}

// Collects up to `count` events and returns fewer when patience runs out or reading fails. The
// deadline covers the whole call, so each poll gets only the time still left.
std::vector<input_event> read_events(int fd, std::size_t count, milliseconds patience) {
  std::vector<input_event> events;
  auto deadline = Clock::now() + patience;
  while (events.size() < count) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    int got = poll(&ready, 1, static_cast<int>(left.count()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ADD_FAILURE() << "poll: " << system_text(errno);
      break;
    }
    if (got == 0) break;
    input_event batch[64];
    // Never asks for more than is still missing, so later events stay queued for the next call.
    // With 100 wanted and plenty queued, the first read takes 64 and the second 36.
    std::size_t wanted = std::min(count - events.size(), std::size(batch));
    ssize_t bytes = read(fd, batch, wanted * sizeof(input_event));
    if (bytes < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (bytes < 0) {
      ADD_FAILURE() << "read: " << system_text(errno);
      break;
    }
    if (bytes == 0) break;
    auto whole = static_cast<std::size_t>(bytes) / sizeof(input_event);
    events.insert(events.end(), batch, batch + whole);
  }
  return events;
}

// Drops the timestamps, so events can be compared with expected records.
std::vector<Record> records_of(const std::vector<input_event>& events) {
  std::vector<Record> records;
  for (const input_event& event : events) records.push_back({event.type, event.code, event.value});
  return records;
}

Program::Program(Program&& other) noexcept {
  take_over(*this, other);
}

Program& Program::operator=(Program&& other) noexcept {
  if (this != &other) {
    end_program(*this);
    take_over(*this, other);
  }
  return *this;
}

Program::~Program() {
  end_program(*this);
}

// Returns right after the fork, without waiting for the program to start or even for its output
// files to exist. A program that cannot be executed shows up only as exit status 127.
Program spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  Program program;
  std::string dir = scratch_directory();
  program.stdout_path = dir + "/stdout";
  program.stderr_path = dir + "/stderr";
  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the child from holding a copy of the write end; otherwise closing stdin_fd
  // here would not give it end of file.
  if (options.stdin_pipe && pipe2(pipe_fds, O_CLOEXEC) < 0) {
    ADD_FAILURE() << "pipe2: " << system_text(errno);
    return program;
  }
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << system_text(errno);
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
    return program;
  }
  if (pid == 0) exec_child(argv, options, pipe_fds[0], program);
  program.pid = pid;
  // Only the child may keep the read end, so that writing to stdin_fd fails with EPIPE once the
  // child is gone.
  if (pipe_fds[0] >= 0) close(pipe_fds[0]);
  program.stdin_fd = pipe_fds[1];
  return program;
}

bool send_signal(const Program& program, int signo) {
  // A reaped pid may have been given to another process, and kill treats 0 and negative numbers as
  // groups of processes.
  if (program.pid <= 0 || program.status) {
    ADD_FAILURE() << "signal " << signo << " for a program that is not running";
    return false;
  }
  if (kill(program.pid, signo) < 0) {
    ADD_FAILURE() << "kill: " << system_text(errno);
    return false;
  }
  return true;
}

// Returns the raw wait status, to be taken apart by describe_status or the W macros. No value
// means it is still running when patience ends, was never started, or waitpid failed; only the
// last records a failure.
std::optional<int> wait_for_exit(Program& program, milliseconds patience) {
  if (program.status) return program.status;
  if (program.pid <= 0) return std::nullopt;
  auto deadline = Clock::now() + patience;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(program.pid, &status, WNOHANG);
    if (got == program.pid) {
      // A child can be reaped only once, so the status is kept for later calls and tells
      // end_program and send_signal that the pid is spent.
      program.status = status;
      return status;
    }
    if (got < 0 && errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << system_text(errno);
      return std::nullopt;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
}

// On Linux a raw status of 256 reads "exit status 1", and 9 reads "killed by signal 9".
std::string describe_status(int status) {
  std::ostringstream text;
  if (WIFEXITED(status)) {
    text << "exit status " << WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    text << "killed by signal " << WTERMSIG(status);
  } else {
    text << "wait status " << status;
  }
  return text.str();
}

void expect_exactly(libevdev* dev, const Capabilities& declared) {
  std::vector<Record> missing;
  std::vector<Record> extra;
  for (unsigned type = 0; type <= EV_MAX; ++type) {
    // The kernel gives each device EV_SYN, so it is expected without being declared. Any other
    // type is expected as soon as one of its codes is declared.
    bool wanted = type == EV_SYN || std::any_of(declared.begin(), declared.end(),
                                                [&](auto entry) { return entry.first == type; });
    if (libevdev_has_event_type(dev, type) != wanted) {
      (wanted ? missing : extra).push_back({static_cast<std::uint16_t>(type), 0, 0});
    }
    if (type == EV_SYN) continue;
    // Types without codes give -1, and the loop over codes is then skipped.
    int max = libevdev_event_type_get_max(type);
    for (int code = 0; code <= max; ++code) {
      bool is_declared = declared.count({type, static_cast<unsigned>(code)}) != 0;
      if (libevdev_has_event_code(dev, type, static_cast<unsigned>(code)) != is_declared) {
        (is_declared ? missing : extra)
            .push_back({static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(code), 0});
      }
    }
  }
  EXPECT_TRUE(missing.empty()) << "declared but absent: " << testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "present but not declared: " << testing::PrintToString(extra);
  for (unsigned prop = 0; prop <= INPUT_PROP_MAX; ++prop) {
    EXPECT_FALSE(libevdev_has_property(dev, prop)) << "input property " << prop;
  }
}

void expect_relay_device(libevdev* dev, const std::string& name, const Capabilities& declared) {
  EXPECT_STREQ(libevdev_get_name(dev), name.c_str());
  EXPECT_EQ(libevdev_get_id_bustype(dev), 0);
  EXPECT_EQ(libevdev_get_id_vendor(dev), 0);
  EXPECT_EQ(libevdev_get_id_product(dev), 0);
  EXPECT_EQ(libevdev_get_id_version(dev), 0);
  expect_exactly(dev, declared);
}

std::optional<double> cpu_seconds(const Program& program) {
  std::string stat = read_file("/proc/" + std::to_string(program.pid) + "/stat");
  // The command name in parentheses may hold blanks; the fields after it do not.
  std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  // Skips the parenthesis and the blank after it, so the first word read is field 3.
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // After the name come state (field 3) ... utime (14) and stime (15).
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  // Both counters are in clock ticks: with 100 ticks a second, 150 user and 50 system ticks make
  // 2.0 seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool holds_open(pid_t pid, const std::string& node) {
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
    // Each entry in the fd directory links to the open file, and the link text is compared as it
    // stands, so `node` must be the full path under /dev. An unreadable link gives an empty path
    // and does not match.
    if (std::filesystem::read_symlink(entry.path(), ignored) == node) return true;
  }
  return false;
}

bool wait_until_open(const Program& program, const std::string& node, milliseconds patience) {
  return wait_until([&] { return holds_open(program.pid, node); }, patience);
}

bool wait_until(const std::function<bool()>& condition, milliseconds patience) {
  auto deadline = Clock::now() + patience;
  while (!condition()) {
    // Asks once more at the deadline, so a condition that came true during the last sleep is not
    // missed. It is also asked at least once with no patience at all, and must bear being called
    // repeatedly.
    if (Clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

// A file that cannot be opened reads as an empty string; nodes_named relies on this when a device
// vanishes between listing and reading.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string standard_output(const Program& program) {
  return read_file(program.stdout_path);
}

std::string standard_error(const Program& program) {
  return read_file(program.stderr_path);
}

std::string scratch_directory() {
  // mkdtemp replaces the X's in place, so this must be a writable array. Each successful call
  // makes a new directory, which keeps the output files of two programs apart.
  char pattern[] = "/tmp/vmcase.XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << system_text(errno);
    return "/tmp";
  }
  return pattern;
}

std::int64_t realtime_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Evdev stamps events with the realtime clock by default, so the result compares with realtime_ns.
// The cast comes before the multiplication to keep it in 64 bits: 2 s and 500 us give 2000500000.
std::int64_t timestamp_ns(const input_event& event) {
  return static_cast<std::int64_t>(event.input_event_sec) * 1000000000 +
         static_cast<std::int64_t>(event.input_event_usec) * 1000;
}

}  // namespace vm
