/*
 * Builds synthetic input devices through uinput, writes event records into them, and finds and
 * opens event nodes by device name. A DeviceDescription goes into create_device, which returns a
 * SourceDevice holding both libevdev handles; inject then writes through its uinput descriptor
 * until destroy_device or the destructor removes it. Reading starts from a name: wait_for_device
 * scans sysfs until a single matching node exists, and open_device puts libevdev over that node.
 * SourceDevice and OpenedDevice each own their handles alone and can only be moved. Errors go to
 * fail(), and the caller gets back an incomplete object, false or nullopt, so results need
 * checking before use.
 */
#include "devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>

#include "failures.h"
#include "files.h"

namespace harness {

namespace {

// How long a wait for a device sleeps at most between two scans of sysfs,
// in case a node appeared before the watch on /dev/input began.
constexpr int kRescanMs = 10;

// sysfs ends an attribute with a newline, which would spoil an exact comparison. Trailing spaces
// go too, so a name looked up through nodes_named must not end in one.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string text_of(const Record& record) {
  std::ostringstream text;
  text << record;
  return text.str();
}

// Event nodes of all input devices now called `name`.
std::vector<std::string> nodes_named(const std::string& name) {
  std::vector<std::string> nodes;
  DIR* dir = opendir("/sys/class/input");
  // A directory that cannot be opened looks the same to callers as having no matching device.
  if (dir == nullptr) return nodes;
  while (dirent* entry = readdir(dir)) {
    // The directory also lists entries such as input3, mouse0 and js0, which belong to the same
    // devices but are not event nodes.
    if (std::strncmp(entry->d_name, "event", 5) != 0) continue;
    std::string base = std::string("/sys/class/input/") + entry->d_name;
    if (trimmed(read_file(base + "/device/name")) == name) {
      // The path is derived from the sysfs entry alone; the node in /dev/input may not exist yet,
      // so a caller that wants to open it has to check.
      nodes.push_back(std::string("/dev/input/") + entry->d_name);
    }
  }
  closedir(dir);
  return nodes;
}

// Leaves `from` with null handles, so its destructor frees nothing. Whatever `to` held is
// overwritten without being released, so `to` must be empty or already destroyed.
void take_over(SourceDevice& to, SourceDevice& from) {
  to.description = std::exchange(from.description, nullptr);
  to.uinput = std::exchange(from.uinput, nullptr);
  to.name = std::move(from.name);
  to.node = std::move(from.node);
}

void take_over(OpenedDevice& to, OpenedDevice& from) {
  to.fd = std::exchange(from.fd, -1);
  to.evdev = std::exchange(from.evdev, nullptr);
  to.node = std::move(from.node);
}

// libevdev_free does not close the descriptor it was given, so both are released here. Resetting
// the fields makes a second call do nothing.
void close_device(OpenedDevice& device) {
  if (device.evdev != nullptr) libevdev_free(device.evdev);
  if (device.fd >= 0) close(device.fd);
  device.evdev = nullptr;
  device.fd = -1;
}

}  // namespace

// Falls back to numbers where libevdev has no name, since a null pointer must not be streamed.
// With a known type and an unknown code 700 the text is "EV_KEY code 700 1".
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

std::string text_of(const std::vector<Record>& records) {
  std::ostringstream text;
  text << "{";
  for (std::size_t i = 0; i < records.size(); ++i) text << (i == 0 ? " " : ", ") << records[i];
  text << " }";
  return text.str();
}

// Two records A and B become A, kSyn, B, kSyn.
std::vector<Record> reports_of(std::initializer_list<Record> records) {
  std::vector<Record> out;
  for (const Record& record : records) {
    out.push_back(record);
    out.push_back(kSyn);
  }
  return out;
}

// Zero or negative `times` gives an empty list.
std::vector<Record> repeated(const std::vector<Record>& part, int times) {
  std::vector<Record> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The two must be different vectors: inserting a vector's own range into itself is undefined.
void append(std::vector<Record>& to, const std::vector<Record>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

std::vector<std::vector<Record>> split_reports(const std::vector<Record>& records) {
  std::vector<std::vector<Record>> reports;
  std::vector<Record> current;
  for (const Record& record : records) {
    current.push_back(record);
    // The whole record is compared, value included, so a cut needs a SYN_REPORT with value 0. Two
    // in a row give a report that holds only kSyn.
    if (record == kSyn) {
      reports.push_back(current);
      current.clear();
    }
  }
  return reports;
}

DeviceDescription gamepad(std::string name, std::initializer_list<std::uint16_t> buttons,
                          std::initializer_list<Axis> axes) {
  DeviceDescription described{.name = std::move(name), .codes = {}, .axes = axes};
  for (std::uint16_t button : buttons) described.codes.emplace_back(EV_KEY, button);
  return described;
}

// Relative axes share `codes` with the buttons because, unlike absolute axes, they carry no range.
DeviceDescription mouse(std::string name, std::initializer_list<std::uint16_t> buttons,
                        std::initializer_list<std::uint16_t> relative_axes) {
  DeviceDescription described{.name = std::move(name), .codes = {}, .axes = {}};
  for (std::uint16_t button : buttons) described.codes.emplace_back(EV_KEY, button);
  for (std::uint16_t axis : relative_axes) described.codes.emplace_back(EV_REL, axis);
  return described;
}

DeviceDescription keyboard(std::string name, std::initializer_list<std::uint16_t> keys) {
  DeviceDescription described{.name = std::move(name), .codes = {}, .axes = {}};
  for (std::uint16_t key : keys) described.codes.emplace_back(EV_KEY, key);
  return described;
}

constexpr std::initializer_list<std::uint16_t> kEightButtons = {
    BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP, BTN_TOP2, BTN_PINKIE, BTN_BASE, BTN_BASE2};

DeviceDescription eight_button_pad(std::string name) {
  return gamepad(std::move(name), kEightButtons,
                 {{ABS_X, 0, 255}, {ABS_Y, 0, 255}, {ABS_Z, 0, 255}, {ABS_RZ, 0, 255}});
}

SourceDevice::SourceDevice(SourceDevice&& other) noexcept {
  take_over(*this, other);
}

SourceDevice& SourceDevice::operator=(SourceDevice&& other) noexcept {
  // Without this check a self-move would destroy the device and then take over its null handles.
  if (this != &other) {
    destroy_device(*this);
    take_over(*this, other);
  }
  return *this;
}

SourceDevice::~SourceDevice() {
  destroy_device(*this);
}

SourceDevice create_device(const DeviceDescription& described) {
  SourceDevice device;
  device.name = described.name;
  device.description = libevdev_new();
  if (device.description == nullptr) {
    fail("libevdev_new failed");
    return device;
  }
  libevdev* dev = device.description;
  libevdev_set_name(dev, described.name.c_str());
  libevdev_set_id_bustype(dev, described.bustype);
  libevdev_set_id_vendor(dev, described.vendor);
  libevdev_set_id_product(dev, described.product);
  libevdev_set_id_version(dev, described.version);
  for (auto [type, code] : described.codes) {
    // Enabling a code enables its type as well. The null data pointer is why EV_ABS codes are kept
    // apart in `axes`: they need an input_absinfo.
    if (libevdev_enable_event_code(dev, type, code, nullptr) != 0) {
      fail(described.name + ": cannot enable " + text_of({type, code, 0}));
    }
  }
  if (described.autorepeat) {
    // libevdev turns EV_REP on only with both of its values.
    auto [delay, period] = *described.autorepeat;
    if (libevdev_enable_event_code(dev, EV_REP, REP_DELAY, &delay) != 0 ||
        libevdev_enable_event_code(dev, EV_REP, REP_PERIOD, &period) != 0) {
      fail(described.name + ": cannot enable autorepeat");
    }
  }
  for (const Axis& axis : described.axes) {
    input_absinfo info{};
    info.minimum = axis.minimum;
    info.maximum = axis.maximum;
    info.fuzz = axis.fuzz;
    info.flat = axis.flat;
    info.resolution = axis.resolution;
    // The axis is described as resting at its middle: 0 to 255 gives 0 + 255 / 2 = 127, and -32768
    // to 32767 gives -1. The kernel drops an EV_ABS event that repeats the current value, so a
    // case should move an axis away from where it rests. The span from minimum to maximum must fit
    // in 32 bits.
    info.value = axis.minimum + (axis.maximum - axis.minimum) / 2;
    if (libevdev_enable_event_code(dev, EV_ABS, axis.code, &info) != 0) {
      fail(described.name + ": cannot enable " + text_of({EV_ABS, axis.code, 0}));
    }
  }
  int result =
      libevdev_uinput_create_from_device(dev, LIBEVDEV_UINPUT_OPEN_MANAGED, &device.uinput);
  if (result != 0) {
    fail("create " + described.name + " through /dev/uinput: " + system_text(-result));
    device.uinput = nullptr;
    return device;
  }
  const char* node = libevdev_uinput_get_devnode(device.uinput);
  if (node == nullptr) {
    fail(described.name + ": the new device has no event node");
    return device;
  }
  device.node = node;
  // devtmpfs makes the node shortly after the device registers.
  struct stat st {};
  if (!wait_until([&] { return stat(device.node.c_str(), &st) == 0; })) {
    fail(device.node + " never appeared");
  }
  return device;
}

// Safe to call early and again from the destructor, because the handles are nulled. `name` and
// `node` stay, so they can still be used in messages.
void destroy_device(SourceDevice& device) {
  if (device.uinput != nullptr) libevdev_uinput_destroy(device.uinput);
  if (device.description != nullptr) libevdev_free(device.description);
  device.uinput = nullptr;
  device.description = nullptr;
}

bool inject(const SourceDevice& device, std::span<const Record> records) {
  if (device.uinput == nullptr) {
    fail("inject into a device that was not created");
    return false;
  }
  // The descriptor belongs to the uinput device and must not be closed here.
  const int fd = libevdev_uinput_get_fd(device.uinput);
  input_event batch[64];
  for (std::size_t done = 0; done < records.size();) {
    // Up to 64 records go in one write; 150 records take three, of 64, 64 and 22. An empty span
    // writes nothing and returns true.
    std::size_t count = std::min(records.size() - done, std::size(batch));
    for (std::size_t i = 0; i < count; ++i) {
      const Record& record = records[done + i];
      batch[i] = input_event{};  // uinput stamps each record itself
      batch[i].type = record.type;
      batch[i].code = record.code;
      batch[i].value = record.value;
    }
    const auto bytes = static_cast<ssize_t>(count * sizeof(input_event));
    ssize_t written = write(fd, batch, static_cast<std::size_t>(bytes));
    if (written != bytes) {
      // Names the first record of the batch that failed. Batches before it have already reached
      // the device.
      fail("inject " + text_of(records[done]) + " into " + device.node + ": " +
           (written < 0 ? system_text(errno) : std::string("short write")));
      return false;
    }
    done += count;
  }
  return true;
}

// Lets callers list records in braces. The span only borrows the list's array, which outlives the
// call.
bool inject(const SourceDevice& device, std::initializer_list<Record> records) {
  return inject(device, std::span<const Record>(records.begin(), records.size()));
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

OpenedDevice open_device(const std::string& node) {
  OpenedDevice device;
  device.node = node;
  // Non-blocking, so a read with no records waiting fails with EAGAIN instead of hanging the case.
  device.fd = open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (device.fd < 0) {
    fail("open: " + node + ": " + system_text(errno));
    return device;
  }
  int result = libevdev_new_from_fd(device.fd, &device.evdev);
  if (result != 0) {
    fail("libevdev_new_from_fd: " + node + ": " + system_text(-result));
    // The descriptor stays open in the returned device and is closed by its destructor, so a valid
    // `fd` alone does not mean `evdev` can be used.
    device.evdev = nullptr;
  }
  return device;
}

std::optional<std::string> wait_for_device(const std::string& name, milliseconds patience,
                                           const std::vector<std::string>& besides) {
  // Watched before the first scan, so a node made after the scan wakes the wait.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, "/dev/input", IN_CREATE | IN_ATTRIB) < 0) {
    // The message is built before close, which could change errno.
    fail("inotify: /dev/input: " + system_text(errno));
    if (watch >= 0) close(watch);
    return std::nullopt;
  }
  const std::int64_t deadline = monotonic_ns() + patience.count() * 1'000'000;
  std::optional<std::string> found;
  for (;;) {
    std::vector<std::string> nodes = nodes_named(name);
    // Lets a case that already has one device of this name wait for a second by passing the first
    // one's node.
    std::erase_if(nodes, [&](const std::string& node) {
      return std::find(besides.begin(), besides.end(), node) != besides.end();
    });
    // Waiting longer cannot tell which device was meant, so this ends the wait at once.
    if (nodes.size() > 1) {
      fail(std::to_string(nodes.size()) + " input devices are called \"" + name + "\"");
      break;
    }
    struct stat st {};
    // sysfs can list the device before its node is made, so a match counts only when the node
    // exists too.
    if (nodes.size() == 1 && stat(nodes[0].c_str(), &st) == 0) {
      found = nodes[0];
      break;
    }
    // Checked after the scan, so even a patience of zero looks once. Division drops the fraction:
    // less than a millisecond left counts as none.
    std::int64_t left_ms = (deadline - monotonic_ns()) / 1'000'000;
    if (left_ms <= 0) {
      fail("no input device called \"" + name + "\" appeared within " +
           std::to_string(patience.count()) + " ms");
      break;
    }
    pollfd ready{watch, POLLIN, 0};
    // With 3 ms left it sleeps at most 3, with 500 left at most 10.
    poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left_ms, kRescanMs)));
    char events[4096];
    // Empties the queue, or the next poll would return at once for old events. The events
    // themselves are not examined, since the next scan decides; the watch is non-blocking, so the
    // loop ends when nothing is left.
    while (read(watch, events, sizeof events) > 0) {
    }
  }
  close(watch);
  return found;
}

bool wait_for_device_gone(const std::string& name, milliseconds patience) {
  return wait_until([&] { return !device_exists(name); }, patience);
}

// Asks sysfs only, so it can be true shortly before the node in /dev/input can be opened.
bool device_exists(const std::string& name) {
  return !nodes_named(name).empty();
}

}  // namespace harness
