// Source devices made with libevdev through /dev/uinput, the event records
// written into them, and finding and opening the event node of any input
// device by its name.  Sources are made with libevdev rather than with the
// project's own uinput code, so the programs are never checked with
// themselves; their virtual devices are read back through libevdev too.
#pragma once

#include <linux/input.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "waiting.h"

struct libevdev;
struct libevdev_uinput;

namespace harness {

// One event record without its time stamp, as cases write and compare them.
// Printed with libevdev's names: "EV_REL REL_WHEEL -3".
struct Record {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
  friend bool operator==(const Record&, const Record&) = default;
};
std::ostream& operator<<(std::ostream& out, const Record& record);
// The records for a message: "{ EV_REL REL_X 1, EV_SYN SYN_REPORT 0 }".
std::string text_of(const std::vector<Record>& records);

inline constexpr Record kSyn{EV_SYN, SYN_REPORT, 0};

// Each record as a report of its own, as a driver sends one change at a time.
std::vector<Record> reports_of(std::initializer_list<Record> records);
// The records `times` over.
std::vector<Record> repeated(const std::vector<Record>& part, int times);
// Puts `more` after the records of `to`.
void append(std::vector<Record>& to, const std::vector<Record>& more);
// The records cut into reports, each ending with its SYN_REPORT; records
// after the last one stay out.
std::vector<std::vector<Record>> split_reports(const std::vector<Record>& records);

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
struct DeviceDescription {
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
DeviceDescription gamepad(std::string name, std::initializer_list<std::uint16_t> buttons,
                          std::initializer_list<Axis> axes);
DeviceDescription mouse(std::string name, std::initializer_list<std::uint16_t> buttons,
                        std::initializer_list<std::uint16_t> relative_axes);
DeviceDescription keyboard(std::string name, std::initializer_list<std::uint16_t> keys);
// The buttons of the gamepad vantorel is made for: BTN_TRIGGER to BTN_BASE2.
extern const std::initializer_list<std::uint16_t> kEightButtons;
// That gamepad: those buttons, and ABS_X, ABS_Y, ABS_Z and ABS_RZ over 0 to
// 255.
DeviceDescription eight_button_pad(std::string name);

// A source device.  It is removed when the record goes, so a failing case
// leaves nothing behind for the next one.
struct SourceDevice {
  libevdev* description = nullptr;
  libevdev_uinput* uinput = nullptr;
  std::string name;
  std::string node;  // /dev/input/eventN

  SourceDevice() = default;
  SourceDevice(SourceDevice&& other) noexcept;
  SourceDevice& operator=(SourceDevice&& other) noexcept;
  SourceDevice(const SourceDevice&) = delete;
  SourceDevice& operator=(const SourceDevice&) = delete;
  ~SourceDevice();
};

// Creates the device and returns once its event node exists.
SourceDevice create_device(const DeviceDescription& described);
// Unplugs the device now: its readers get ENODEV from then on.
void destroy_device(SourceDevice& device);
// Writes the records to the device in one write, as a driver delivers a
// report; add the SYN_REPORT yourself.  Once it returns, the kernel has
// handed the records to every reader of the device.
bool inject(const SourceDevice& device, std::span<const Record> records);
bool inject(const SourceDevice& device, std::initializer_list<Record> records);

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
OpenedDevice open_device(const std::string& node);

// The /dev/input/eventN node of the one input device called `name`, not
// counting the nodes in `besides`, once the node exists.  Woken by every
// node that appears in /dev/input, so the moment it returns is the moment
// the device appeared, give or take a scan of /sys/class/input.
std::optional<std::string> wait_for_device(const std::string& name,
                                           milliseconds patience = kPatience,
                                           const std::vector<std::string>& besides = {});
// True once no input device is called `name` any more.
bool wait_for_device_gone(const std::string& name, milliseconds patience = kPatience);
// Whether an input device called `name` exists right now.
bool device_exists(const std::string& name);

}  // namespace harness
