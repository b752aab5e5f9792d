#include "uhid_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <thread>

#include "devices.h"
#include "failures.h"
#include "files.h"

namespace harness {

// The thread that answers the kernel's requests to one device, and what it
// was asked.
struct UhidAnswerer {
  HidDescription device;
  int fd = -1;
  int stop = -1;  // the read end of the device's stop pipe
  std::mutex lock;
  HidExchange exchange;
  std::string fault;  // a failed read or write of the answerer, for the case
  std::thread thread;
};

namespace {

std::optional<std::uint32_t> number_of(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long value = std::strtoul(word.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > 0xffffffffUL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool append_hex(std::istringstream& words, std::vector<std::uint8_t>& bytes) {
  std::string word;
  while (words >> word) {
    if (word.size() != 2) return false;
    char* end = nullptr;
    unsigned long value = std::strtoul(word.c_str(), &end, 16);
    if (*end != '\0') return false;
    bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return true;
}

// The pattern of an answer line: hex bytes, ".." for any byte.
bool append_pattern(std::istringstream& words, std::vector<int>& pattern) {
  std::string word;
  while (words >> word && word != "=") {
    if (word == "..") {
      pattern.push_back(-1);
      continue;
    }
    char* end = nullptr;
    unsigned long value = std::strtoul(word.c_str(), &end, 16);
    if (word.size() != 2 || *end != '\0') return false;
    pattern.push_back(static_cast<int>(value));
  }
  return word == "=" && !pattern.empty();
}

// An answer as its line gives it, made into bytes once every input report
// of the file is known.
struct AnswerLine {
  int number = 0;
  std::vector<int> pattern;
  std::string input;
  std::vector<std::pair<std::size_t, std::vector<std::uint8_t>>> overwrites;
};

std::optional<AnswerLine> parse_answer(std::istringstream& words, std::string* why) {
  AnswerLine line;
  if (!append_pattern(words, line.pattern)) {
    *why = "answer: a pattern of hex bytes or \"..\", then \"=\", is needed";
    return std::nullopt;
  }
  if (!(words >> line.input) || line.input[0] == '@') {
    *why = "answer: the input report to send is needed after \"=\"";
    return std::nullopt;
  }
  std::string word;
  while (words >> word) {
    if (word[0] != '@') {
      if (line.overwrites.empty()) {
        *why = "answer: \"@OFFSET\" is needed before the bytes: " + word;
        return std::nullopt;
      }
      char* end = nullptr;
      unsigned long value = std::strtoul(word.c_str(), &end, 16);
      if (word.size() != 2 || *end != '\0') {
        *why = "answer: not two hex digits a byte: " + word;
        return std::nullopt;
      }
      line.overwrites.back().second.push_back(static_cast<std::uint8_t>(value));
      continue;
    }
    std::optional<std::uint32_t> offset = number_of(word.substr(1));
    if (!offset) {
      *why = "answer: not an offset: " + word;
      return std::nullopt;
    }
    line.overwrites.emplace_back(*offset, std::vector<std::uint8_t>{});
  }
  return line;
}

bool write_event(int fd, const uhid_event& event) {
  ssize_t written = write(fd, &event, sizeof event);
  return written == static_cast<ssize_t>(sizeof event);
}

void answer(UhidAnswerer& a, const uhid_event& in) {
  uhid_event out{};
  switch (in.type) {
    case UHID_START: {
      std::lock_guard<std::mutex> held(a.lock);
      a.exchange.started = true;
      return;
    }
    case UHID_OUTPUT: {
      // Plain pointers into the packed record: a reference to one of its
      // fields (as emplace_back's would be) binds to a copy instead.
      const std::uint8_t* data = in.u.output.data;
      const std::size_t size = std::min<std::size_t>(in.u.output.size, UHID_DATA_MAX);
      const std::vector<std::uint8_t>* reply =
          in.u.output.rtype == UHID_OUTPUT_REPORT ? hid_answer(a.device, {data, size}) : nullptr;
      {
        std::lock_guard<std::mutex> held(a.lock);
        a.exchange.outputs.push_back(std::vector<std::uint8_t>(data, data + size));
        a.exchange.answered.push_back(reply != nullptr);
      }
      if (reply == nullptr) return;
      // The device's reply comes over its link as any input report does.
      out.type = UHID_INPUT2;
      out.u.input2.size = static_cast<std::uint16_t>(reply->size());
      std::memcpy(out.u.input2.data, reply->data(), reply->size());
      break;
    }
    case UHID_GET_REPORT: {
      out.type = UHID_GET_REPORT_REPLY;
      out.u.get_report_reply.id = in.u.get_report.id;
      auto found = a.device.features.find(in.u.get_report.rnum);
      if (found == a.device.features.end() || found->second.size() > UHID_DATA_MAX) {
        // What a device answers to a report it does not have: the request
        // fails (a USB stall).
        out.u.get_report_reply.err = EIO;
      } else {
        out.u.get_report_reply.size = static_cast<std::uint16_t>(found->second.size());
        std::memcpy(out.u.get_report_reply.data, found->second.data(), found->second.size());
      }
      {
        std::lock_guard<std::mutex> held(a.lock);
        a.exchange.get_reports.push_back(in.u.get_report.rnum);
      }
      break;
    }
    case UHID_SET_REPORT: {
      out.type = UHID_SET_REPORT_REPLY;
      out.u.set_report_reply.id = in.u.set_report.id;
      const std::uint8_t* data = in.u.set_report.data;
      const std::size_t size = std::min<std::size_t>(in.u.set_report.size, UHID_DATA_MAX);
      const unsigned number = in.u.set_report.rnum;
      std::lock_guard<std::mutex> held(a.lock);
      a.exchange.set_reports.emplace_back(number, std::vector<std::uint8_t>(data, data + size));
      break;
    }
    default:
      return;  // STOP, OPEN, CLOSE: nothing to answer
  }
  if (!write_event(a.fd, out)) {
    int saved = errno;
    std::lock_guard<std::mutex> held(a.lock);
    a.fault = "write: /dev/uhid: reply: " + system_text(saved);
  }
}

void run_answerer(UhidAnswerer* a) {
  for (;;) {
    pollfd ready[2] = {{a->fd, POLLIN, 0}, {a->stop, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      std::lock_guard<std::mutex> held(a->lock);
      a->fault = "poll: /dev/uhid: " + system_text(saved);
      return;
    }
    if (ready[1].revents != 0) return;
    if (ready[0].revents == 0) continue;
    uhid_event in{};
    ssize_t got = read(a->fd, &in, sizeof in);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      int saved = errno;
      std::lock_guard<std::mutex> held(a->lock);
      a->fault = "read: /dev/uhid: " + system_text(saved);
      return;
    }
    if (got < static_cast<ssize_t>(sizeof in.type)) continue;
    answer(*a, in);
  }
}

// The names of the input devices the kernel made for this process's uhid
// devices (known by their phys), for a failure's message.
std::string names_made() {
  std::string names;
  const std::string phys = "velmora-uhid/" + std::to_string(getpid());
  DIR* dir = opendir("/sys/class/input");
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, "input", 5) != 0) continue;
    std::string base = std::string("/sys/class/input/") + entry->d_name;
    std::string own = read_file(base + "/phys");
    if (own.rfind(phys, 0) != 0) continue;
    std::string name = read_file(base + "/name");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names += " \"" + name + "\"";
  }
  closedir(dir);
  return names.empty() ? " none" : names;
}

// A socket on the kernel's device events, opened before the device is made
// so that none of its events is missed; -1, with a failure, when it cannot be.
int open_device_events() {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
  if (fd < 0) {
    fail("socket: device events: " + system_text(errno));
    return -1;
  }
  // A probe sends a burst of events (the input devices, their nodes, LEDs,
  // a battery): room for all of them, so that the one waited for is kept.
  int room = 4 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) < 0) {
    static_cast<void>(setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room));
  }
  sockaddr_nl address{};
  address.nl_family = AF_NETLINK;
  address.nl_groups = 1;  // the kernel's own events
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) {
    fail("bind: device events: " + system_text(errno));
    close(fd);
    return -1;
  }
  return fd;
}

// Waits for the event that says a driver has taken the HID device of this
// phys: the kernel sends "bind" once the driver's probe has returned, and
// only then does the HID core pass the device's input reports to the
// driver (it drops those that come during the probe).  A node can exist
// long before: a driver makes its input devices early in its probe and may
// go on setting them up (force feedback, LEDs) after.  Gives the driver's
// name, or nothing when no driver took the device within the patience.
std::optional<std::string> wait_for_bind(int events, const std::string& phys,
                                         milliseconds patience) {
  const std::int64_t deadline = monotonic_ns() + patience.count() * 1'000'000;
  std::vector<char> message(1 << 16);
  for (;;) {
    ssize_t got = recv(events, message.data(), message.size() - 1, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) {
      std::int64_t left_ms = (deadline - monotonic_ns()) / 1'000'000;
      if (left_ms <= 0) return std::nullopt;
      pollfd ready{events, POLLIN, 0};
      poll(&ready, 1, static_cast<int>(left_ms));
      continue;
    }
    if (got < 0) {
      fail("recv: device events: " + system_text(errno));
      return std::nullopt;
    }
    message[static_cast<std::size_t>(got)] = '\0';
    // "ACTION@DEVPATH", then KEY=VALUE words, each ending in a zero byte.
    std::string action, subsystem, own_phys, driver;
    for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
      std::string word(message.data() + at);
      at += word.size() + 1;
      if (word.rfind("ACTION=", 0) == 0) action = word.substr(7);
      if (word.rfind("SUBSYSTEM=", 0) == 0) subsystem = word.substr(10);
      if (word.rfind("HID_PHYS=", 0) == 0) own_phys = word.substr(9);
      if (word.rfind("DRIVER=", 0) == 0) driver = word.substr(7);
    }
    if (action == "bind" && subsystem == "hid" && own_phys == phys) return driver;
  }
}

// The node of one of the names a node may have, waited for as long as a
// node of one name is.  The kernel has sent "bind", so the driver's probe
// has registered every input device it makes: the name that exists is the
// one this kernel's driver gives it.
std::optional<std::string> wait_for_node(const HidNode& node, milliseconds patience) {
  if (node.names.size() == 1) return wait_for_device(node.names[0], patience);
  std::string found;
  wait_until(
      [&] {
        for (const std::string& name : node.names) {
          if (device_exists(name)) found = name;
        }
        return !found.empty();
      },
      patience);
  if (found.empty()) return std::nullopt;
  return wait_for_device(found, patience);
}

// What the driver asked the device, for a failure's message: the reports it
// asked for and each output report, with whether the device answered it.
std::string asked_of(const UhidDevice& device) {
  HidExchange asked = exchange_of(device);
  std::ostringstream shown;
  shown << "GET_REPORT asked for:";
  for (unsigned n : asked.get_reports) shown << " " << n;
  shown << "; output reports:";
  for (std::size_t i = 0; i < asked.outputs.size(); ++i) {
    shown << (i == 0 ? " " : ", ");
    // The report number and the bytes that tell one request from another
    // (hid-nintendo's subcommand sits at byte 10).
    const std::vector<std::uint8_t>& out = asked.outputs[i];
    char hex[4];
    for (std::size_t at = 0; at < std::min<std::size_t>(out.size(), 16); ++at) {
      std::snprintf(hex, sizeof hex, "%02x", out[at]);
      shown << (at == 0 ? "" : " ") << hex;
    }
    shown << (asked.answered[i] ? " (answered)" : " (not answered)");
  }
  if (asked.outputs.empty()) shown << " none";
  return shown.str();
}

void copy_text(char* to, std::size_t size, const std::string& text) {
  std::strncpy(to, text.c_str(), size - 1);
  to[size - 1] = '\0';
}

}  // namespace

std::optional<HidDescription> parse_hid_description(std::string_view text, std::string* error) {
  HidDescription d;
  std::vector<AnswerLine> answer_lines;
  std::istringstream lines{std::string(text)};
  std::string line;
  int number = 0;
  auto fault = [&](const std::string& why) {
    if (error != nullptr) *error = "line " + std::to_string(number) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(lines, line)) {
    ++number;
    std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string key;
    if (!(words >> key)) continue;
    if (key == "name" || key == "node") {
      std::string role;
      if (key == "node" && !(words >> role)) return fault("node without a role");
      std::string rest;
      std::getline(words, rest);
      rest.erase(0, rest.find_first_not_of(" \t"));
      while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();
      if (rest.empty()) return fault(key + " without a name");
      if (key == "name") {
        d.name = rest;
        continue;
      }
      auto same = std::find_if(d.nodes.begin(), d.nodes.end(),
                               [&](const HidNode& node) { return node.role == role; });
      if (same == d.nodes.end())
        d.nodes.push_back({role, {rest}});
      else
        same->names.push_back(rest);
    } else if (key == "bus" || key == "vendor" || key == "product" || key == "version" ||
               key == "country") {
      std::string word;
      words >> word;
      std::optional<std::uint32_t> value = number_of(word);
      if (!value) return fault(key + ": not a number: " + word);
      if (key == "bus") d.bus = static_cast<std::uint16_t>(*value);
      if (key == "vendor") d.vendor = *value;
      if (key == "product") d.product = *value;
      if (key == "version") d.version = *value;
      if (key == "country") d.country = *value;
    } else if (key == "descriptor") {
      if (!append_hex(words, d.descriptor)) return fault("descriptor: not two hex digits a byte");
    } else if (key == "feature" || key == "input") {
      std::string which;
      words >> which;
      std::vector<std::uint8_t>* bytes = nullptr;
      if (key == "feature") {
        std::optional<std::uint32_t> id = number_of(which);
        if (!id || *id > 255) return fault("feature: not a report number: " + which);
        bytes = &d.features[*id];
      } else {
        if (which.empty()) return fault("input without a name");
        bytes = &d.inputs[which];
      }
      if (!append_hex(words, *bytes)) return fault(key + ": not two hex digits a byte");
    } else if (key == "field") {
      std::string name, byte_word, bit_word;
      words >> name >> byte_word;
      std::optional<std::uint32_t> byte = number_of(byte_word);
      if (name.empty() || !byte) return fault("field: a name and a byte are needed");
      HidField field{*byte, -1, 1};
      if (words >> bit_word) {
        std::optional<std::uint32_t> bit = number_of(bit_word);
        if (!bit || *bit > 7) return fault("field: not a bit: " + bit_word);
        field.bit = static_cast<int>(*bit);
      }
      std::string width_word;
      if (words >> width_word) {
        std::optional<std::uint32_t> width = number_of(width_word);
        if (!width || *width < 1 || *width > 32) return fault("field: not a width: " + width_word);
        field.width = static_cast<int>(*width);
      }
      d.fields[name] = field;
    } else if (key == "answer") {
      std::string why;
      std::optional<AnswerLine> answer = parse_answer(words, &why);
      if (!answer) return fault(why);
      answer->number = number;
      auto same = std::find_if(answer_lines.begin(), answer_lines.end(),
                               [&](const AnswerLine& a) { return a.pattern == answer->pattern; });
      if (same == answer_lines.end()) {
        answer_lines.push_back(std::move(*answer));
      } else if (same->input != answer->input) {
        return fault("answer: the same pattern answered with another input report");
      } else {
        same->overwrites.insert(same->overwrites.end(), answer->overwrites.begin(),
                                answer->overwrites.end());
      }
    } else {
      return fault("unknown item: " + key);
    }
  }
  // Each answer's reply, from input reports that may come after it.
  for (const AnswerLine& given : answer_lines) {
    number = given.number;
    auto base = d.inputs.find(given.input);
    if (base == d.inputs.end()) return fault("answer: no input report \"" + given.input + "\"");
    HidAnswer answer{given.pattern, base->second};
    for (const auto& [offset, bytes] : given.overwrites) {
      // The reply stays as long as the report it is made from: a device's
      // report of one number always has the same size.
      if (offset + bytes.size() > answer.reply.size()) {
        return fault("answer: bytes past the end of input report \"" + given.input + "\"");
      }
      std::copy(bytes.begin(), bytes.end(),
                answer.reply.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    if (answer.reply.empty() || answer.reply.size() > UHID_DATA_MAX) {
      return fault("answer: input report \"" + given.input + "\" is empty or too long");
    }
    d.answers.push_back(std::move(answer));
  }
  number = 0;
  if (d.name.empty()) return fault("no name");
  if (d.descriptor.empty()) return fault("no descriptor");
  if (d.descriptor.size() > HID_MAX_DESCRIPTOR_SIZE) return fault("descriptor too long");
  if (d.nodes.empty()) return fault("no node");
  return d;
}

std::vector<std::uint8_t> hid_report(const HidDescription& device, const std::string& report,
                                     std::initializer_list<std::pair<const char*, int>> values) {
  auto found = device.inputs.find(report);
  if (found == device.inputs.end()) {
    fail(device.name + ": no input report \"" + report + "\"");
    return {};
  }
  std::vector<std::uint8_t> bytes = found->second;
  for (const auto& [name, value] : values) {
    auto field = device.fields.find(name);
    if (field == device.fields.end() || field->second.byte >= bytes.size()) {
      fail(device.name + ": no field \"" + name + "\" in report \"" + report + "\"");
      return {};
    }
    set_hid_field(bytes, field->second, static_cast<std::uint32_t>(value));
  }
  return bytes;
}

void set_hid_field(std::vector<std::uint8_t>& report, const HidField& field, std::uint32_t value) {
  const int width = field.bit < 0 ? 8 : field.width;
  const std::size_t first_bit = field.byte * 8 + static_cast<std::size_t>(std::max(field.bit, 0));
  if (first_bit + static_cast<std::size_t>(width) > report.size() * 8) {
    fail("a field of " + std::to_string(width) + " bits at byte " + std::to_string(field.byte) +
         " is past the end of a report of " + std::to_string(report.size()) + " bytes");
    return;
  }
  // A one-bit field is set by any value but 0, as a button is pressed.
  if (width == 1 && value != 0) value = 1;
  for (int i = 0; i < width; ++i) {
    const std::size_t at = first_bit + static_cast<std::size_t>(i);
    auto mask = static_cast<std::uint8_t>(1U << (at % 8));
    std::uint8_t& byte = report[at / 8];
    byte = static_cast<std::uint8_t>(((value >> i) & 1U) != 0 ? byte | mask : byte & ~mask);
  }
}

const std::vector<std::uint8_t>* hid_answer(const HidDescription& device,
                                            std::span<const std::uint8_t> output) {
  for (const HidAnswer& answer : device.answers) {
    if (answer.pattern.size() > output.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < answer.pattern.size() && matches; ++i) {
      matches = answer.pattern[i] < 0 || answer.pattern[i] == output[i];
    }
    if (matches) return &answer.reply;
  }
  return nullptr;
}

UhidDevice::UhidDevice(UhidDevice&& other) noexcept {
  *this = std::move(other);
}

UhidDevice& UhidDevice::operator=(UhidDevice&& other) noexcept {
  if (this != &other) {
    destroy_uhid_device(*this);
    fd = std::exchange(other.fd, -1);
    stop_pipe[0] = std::exchange(other.stop_pipe[0], -1);
    stop_pipe[1] = std::exchange(other.stop_pipe[1], -1);
    answerer = std::move(other.answerer);
    nodes = std::move(other.nodes);
  }
  return *this;
}

UhidDevice::~UhidDevice() {
  destroy_uhid_device(*this);
}

UhidDevice create_uhid_device(const HidDescription& device, milliseconds patience) {
  UhidDevice made;
  for (const HidNode& node : device.nodes) {
    for (const std::string& name : node.names) {
      if (device_exists(name)) {
        fail("an input device called \"" + name + "\" is left from an earlier case");
        return made;
      }
    }
  }
  made.fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
  if (made.fd < 0) {
    fail("open: /dev/uhid: " + system_text(errno));
    return made;
  }
  if (pipe2(made.stop_pipe, O_CLOEXEC) < 0) {
    fail("pipe: " + system_text(errno));
    return made;
  }
  made.answerer = std::make_shared<UhidAnswerer>();
  made.answerer->device = device;
  made.answerer->fd = made.fd;
  made.answerer->stop = made.stop_pipe[0];
  // Answering from before the creation: the driver asks at probe, which
  // the kernel runs while this thread goes on.
  made.answerer->thread = std::thread(run_answerer, made.answerer.get());

  // Each device of the run has a phys of its own, which the kernel hands on
  // to its input devices and names in its events.
  static int made_count = 0;
  const std::string phys =
      "velmora-uhid/" + std::to_string(getpid()) + "/" + std::to_string(++made_count);
  const int events = open_device_events();
  if (events < 0) {
    destroy_uhid_device(made);
    return made;
  }

  auto event = std::make_unique<uhid_event>();
  event->type = UHID_CREATE2;
  uhid_create2_req& create = event->u.create2;
  copy_text(reinterpret_cast<char*>(create.name), sizeof create.name, device.name);
  copy_text(reinterpret_cast<char*>(create.phys), sizeof create.phys, phys);
  create.rd_size = static_cast<std::uint16_t>(device.descriptor.size());
  create.bus = device.bus;
  create.vendor = device.vendor;
  create.product = device.product;
  create.version = device.version;
  create.country = device.country;
  std::memcpy(create.rd_data, device.descriptor.data(), device.descriptor.size());
  if (!write_event(made.fd, *event)) {
    fail("write: /dev/uhid: create \"" + device.name + "\": " + system_text(errno));
    close(events);
    destroy_uhid_device(made);
    return made;
  }
  std::optional<std::string> driver = wait_for_bind(events, phys, patience);
  close(events);
  if (!driver) {
    fail("no driver took \"" + device.name + "\" within " + std::to_string(patience.count()) +
         " ms (input devices made:" + names_made() + "; " + asked_of(made) +
         "; the kernel's words are in the boot log)");
    destroy_uhid_device(made);
    return made;
  }
  for (const HidNode& node : device.nodes) {
    std::optional<std::string> found = wait_for_node(node, patience);
    if (!found) {
      std::string names;
      for (const std::string& name : node.names)
        names += (names.empty() ? "\"" : " or \"") + name + "\"";
      fail("\"" + device.name + "\" made no " + node.role + " node called " + names +
           " (input devices made:" + names_made() + "; " + asked_of(made) +
           "; the kernel's words are in the boot log)");
      destroy_uhid_device(made);
      return made;
    }
    made.nodes[node.role] = *found;
  }
  return made;
}

bool send_report(const UhidDevice& device, std::span<const std::uint8_t> report) {
  if (device.fd < 0 || report.empty() || report.size() > UHID_DATA_MAX) {
    fail("send_report: no device, or a report of " + std::to_string(report.size()) + " bytes");
    return false;
  }
  auto event = std::make_unique<uhid_event>();
  event->type = UHID_INPUT2;
  event->u.input2.size = static_cast<std::uint16_t>(report.size());
  std::memcpy(event->u.input2.data, report.data(), report.size());
  if (!write_event(device.fd, *event)) {
    fail("write: /dev/uhid: input report: " + system_text(errno));
    return false;
  }
  return true;
}

HidExchange exchange_of(const UhidDevice& device) {
  if (!device.answerer) return {};
  std::lock_guard<std::mutex> held(device.answerer->lock);
  if (!device.answerer->fault.empty()) fail(device.answerer->fault);
  return device.answerer->exchange;
}

void destroy_uhid_device(UhidDevice& device) {
  if (device.fd >= 0) {
    uhid_event event{};
    event.type = UHID_DESTROY;
    // The kernel removes the device and its nodes within this write.
    if (!write_event(device.fd, event)) fail("write: /dev/uhid: destroy: " + system_text(errno));
  }
  if (device.answerer && device.answerer->thread.joinable()) {
    char one = 1;
    if (write(device.stop_pipe[1], &one, 1) != 1) fail("write: stop pipe: " + system_text(errno));
    device.answerer->thread.join();
  }
  for (int& end : device.stop_pipe) {
    if (end >= 0) close(end);
    end = -1;
  }
  if (device.fd >= 0) close(device.fd);
  device.fd = -1;
  device.answerer.reset();
  device.nodes.clear();
}

}  // namespace harness
