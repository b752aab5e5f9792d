// Helpers for the cases that run inside the test VM against the real evdev
// and uinput drivers.  Source devices are made with libevdev, not with the
// project's own uinput code, so a case never checks the programs with
// themselves; the programs' virtual devices are read back with libevdev too.
//
// Every helper that can fail records a GoogleTest failure saying why and
// returns an empty result, so a case reads as a straight list of steps.
#pragma once

#include <linux/input.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct libevdev;
struct libevdev_uinput;

namespace vm {

using std::chrono::milliseconds;

// How long a helper waits for something that should happen at once.  The VM
// runs under software emulation on a possibly busy machine, so this is far
// above what a healthy run needs; only a failing case ever waits it out.
inline constexpr milliseconds kPatience{5000};

// One event record without its timestamp, as cases write and compare them.
// Printed with libevdev's names: "EV_REL REL_WHEEL -3".
struct Record {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
  friend bool operator==(const Record&, const Record&) = default;
};
std::ostream& operator<<(std::ostream& out, const Record& record);

// An absolute axis with its range, as EVIOCGABS reports it.
struct Axis {
  std::uint16_t code;
  std::int32_t minimum;
  std::int32_t maximum;
  std::int32_t fuzz = 0;
  std::int32_t flat = 0;
  std::int32_t resolution = 0;
};

// A device described as data: identity, codes and axis ranges.
struct DeviceSpec {
  std::string name;
  std::uint16_t bustype = BUS_USB;
  std::uint16_t vendor = 0x1d6b;
  std::uint16_t product = 0x0104;
  std::uint16_t version = 0x0100;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> codes;  // (type, code), EV_ABS excluded
  std::vector<Axis> axes;                                      // the EV_ABS codes
  // Autorepeat as (REP_DELAY, REP_PERIOD) in ms: the kernel then repeats the
  // device's keys itself.  Nothing means no EV_REP.
  std::optional<std::pair<int, int>> autorepeat = {};
};

// Shorthands for the usual kinds of source.
DeviceSpec gamepad(std::string name, std::initializer_list<std::uint16_t> buttons,
                   std::initializer_list<Axis> axes);
DeviceSpec mouse(std::string name, std::initializer_list<std::uint16_t> buttons,
                 std::initializer_list<std::uint16_t> relative_axes);
DeviceSpec keyboard(std::string name, std::initializer_list<std::uint16_t> keys);
// The gamepad vantorel is made for: BTN_TRIGGER to BTN_BASE2, and ABS_X,
// ABS_Y, ABS_Z and ABS_RZ over 0 to 255.
DeviceSpec eight_button_pad(std::string name);

// A source device made through /dev/uinput by libevdev.  It is removed when
// the record goes, so a failing case leaves nothing behind for the next one.
struct SourceDevice {
  libevdev* description = nullptr;
  libevdev_uinput* uinput = nullptr;
  std::string node;  // /dev/input/eventN

  SourceDevice() = default;
  SourceDevice(SourceDevice&& other) noexcept;
  SourceDevice& operator=(SourceDevice&& other) noexcept;
  SourceDevice(const SourceDevice&) = delete;
  SourceDevice& operator=(const SourceDevice&) = delete;
  ~SourceDevice();
};

// Creates the device and returns once its event node exists.
SourceDevice create_device(const DeviceSpec& described);
// Unplugs the device now: its readers get ENODEV from then on.
void destroy_device(SourceDevice& device);
// Writes the records to the device, in order; add the SYN_REPORT yourself.
bool inject(const SourceDevice& device, std::initializer_list<Record> records);
bool inject(const SourceDevice& device, const std::vector<Record>& records);

// An event node opened read-only and non-blocking, with libevdev over it for
// questions about the device's identity and capabilities.
struct OpenedDevice {
  int fd = -1;
  libevdev* evdev = nullptr;
  std::string node;

  OpenedDevice() = default;
  OpenedDevice(OpenedDevice&& other) noexcept;
  OpenedDevice& operator=(OpenedDevice&& other) noexcept;
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;
  ~OpenedDevice();
};

// The /dev/input/eventN node of the input device called `name`, once it
// appears under /sys/class/input.
std::optional<std::string> wait_for_device(const std::string& name,
                                           milliseconds patience = kPatience);
// True once no input device is called `name` any more.
bool wait_for_device_gone(const std::string& name, milliseconds patience = kPatience);
// Whether an input device called `name` exists right now.
bool device_exists(const std::string& name);
OpenedDevice open_device(const std::string& node);

// (type, code) pairs a program declares for its virtual device.
using Capabilities = std::set<std::pair<unsigned, unsigned>>;
// Fails the case unless the device reports exactly these types and codes,
// besides the EV_SYN the kernel gives every device, and no input property.
void expect_exactly(libevdev* dev, const Capabilities& declared);
// Fails the case unless the device is a relay's virtual device as the relay
// makes it: named `name`, bus, vendor, product and version 0, and exactly the
// declared codes.
void expect_relay_device(libevdev* dev, const std::string& name, const Capabilities& declared);

// Reads until `count` records have arrived or `patience` has passed, and
// returns what arrived (fewer records means the time ran out).
std::vector<input_event> read_events(int fd, std::size_t count, milliseconds patience = kPatience);
std::vector<Record> records_of(const std::vector<input_event>& events);

// A program under test, started as a child with its standard output and
// error captured in files.  A child still running when the record goes is
// killed and reaped.
struct Program {
  pid_t pid = -1;
  int stdin_fd = -1;  // write end of its standard input, when asked for
  std::string stdout_path;
  std::string stderr_path;
  std::optional<int> status;  // the wait status, once it has exited

  Program() = default;
  Program(Program&& other) noexcept;
  Program& operator=(Program&& other) noexcept;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();
};

struct SpawnOptions {
  std::vector<std::string> environment;  // "NAME=value" entries added to the test's own
  bool stdin_pipe = false;               // give the child a pipe as standard input
};

Program spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
bool send_signal(const Program& program, int signo);
// The wait status once the program has exited, or nothing if it still runs
// after `patience`.
std::optional<int> wait_for_exit(Program& program, milliseconds patience = kPatience);
// "exit status 1", "killed by signal 9", for failure messages.
std::string describe_status(int status);
// CPU time (user and system) the running program has used so far.
std::optional<double> cpu_seconds(const Program& program);
// Whether the process holds the node open.  A relay's virtual device appears
// before it opens its sources, so records injected before this holds are lost.
bool holds_open(pid_t pid, const std::string& node);
bool wait_until_open(const Program& program, const std::string& node,
                     milliseconds patience = kPatience);

// Polls `condition` until it holds or `patience` has passed; returns its last answer.
bool wait_until(const std::function<bool()>& condition, milliseconds patience = kPatience);

std::string read_file(const std::string& path);
std::string standard_output(const Program& program);
std::string standard_error(const Program& program);

// A fresh empty directory under /tmp for one case's files.
std::string scratch_directory();

// Nanoseconds on CLOCK_REALTIME, the clock event timestamps are taken from.
std::int64_t realtime_ns();
std::int64_t timestamp_ns(const input_event& event);

}  // namespace vm
