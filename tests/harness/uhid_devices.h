// Real devices made through the kernel's uhid driver: a HID device built
// from a report descriptor, which the kernel's HID core and its drivers
// (hid-generic or a vendor driver) turn into event nodes as they would for
// the device on a USB or Bluetooth link.  The device is described by a
// text file of its own (a report descriptor file); the driver's requests at
// probe are answered with the bytes that file gives, and the case sends the
// device's input reports.
//
// A report descriptor file, one item a line, '#' starting a comment:
//   name TEXT               the HID device's name, as the device gives it
//   bus N, vendor N, product N, version N, country N
//                           its identity (numbers in C notation)
//   descriptor HEX...       bytes of the report descriptor; lines add up
//   feature ID HEX...       the reply to a GET_REPORT of report ID (the
//                           reply's bytes, report number first); lines with
//                           the same ID add up
//   input NAME HEX...       a named input report (rest, ...); lines add up
//   field NAME BYTE [BIT [WIDTH]]
//                           a field of the input reports: a whole byte, one
//                           bit of it, or WIDTH bits from that bit up, the
//                           higher bits in the bytes after it (as HID packs
//                           them: 12-bit sticks, 16-bit little-endian axes)
//   answer PATTERN... = INPUT [@OFFSET HEX...]...
//                           the input report the device sends back for an
//                           output report that begins with PATTERN (hex
//                           bytes, ".." for any byte): the named input
//                           report with HEX written over it from byte
//                           OFFSET on; lines with the same pattern add
//                           up; the first answer that matches is sent, and
//                           an output report none matches gets none, as
//                           from a device that only listens
//   node ROLE NAME          an event node the kernel makes for the device:
//                           its role for the cases (pad, motion, touchpad,
//                           mouse, keyboard) and the input device's name; a
//                           role named again gives another name the node
//                           may have (a driver that named its nodes
//                           otherwise in another kernel), and the device
//                           makes one of them
// A SET_REPORT is answered with success and kept for the case to look at.
// The answers are sent from the thread that reads the kernel's requests,
// as soon as each output report is read: a driver that waits for a reply
// at probe (hid-nintendo) gives it a fraction of a second.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "waiting.h"

namespace harness {

struct HidField {
  std::size_t byte = 0;
  int bit = -1;   // -1: the whole byte
  int width = 1;  // bits from `bit` up, when bit >= 0
};

// The input report a device sends back for some output reports.
struct HidAnswer {
  std::vector<int> pattern;  // the output report's first bytes; -1: any byte
  std::vector<std::uint8_t> reply;
};

// An event node the device makes, by the names it may have.
struct HidNode {
  std::string role;
  std::vector<std::string> names;
};

// A device as its report descriptor file describes it.
struct HidDescription {
  std::string name;
  std::uint16_t bus = 0;
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
  std::uint32_t version = 0;
  std::uint32_t country = 0;
  std::vector<std::uint8_t> descriptor;
  std::map<unsigned, std::vector<std::uint8_t>> features;
  std::map<std::string, std::vector<std::uint8_t>> inputs;
  std::map<std::string, HidField> fields;
  std::vector<HidAnswer> answers;  // in the file's order
  std::vector<HidNode> nodes;      // one a role
};

// The description in the text, or nothing with the first fault's line in
// `error`.
std::optional<HidDescription> parse_hid_description(std::string_view text, std::string* error);

// The named input report with the fields set, each bit field to 0 or 1 and
// each byte to its value; a failure of the case (and an empty report) for a
// report or field the description lacks.
std::vector<std::uint8_t> hid_report(const HidDescription& device, const std::string& report,
                                     std::initializer_list<std::pair<const char*, int>> values);

// Writes `value` into the field of an input report (its low bits, for a
// field narrower than the value); a failure of the case for a field past
// the report's end.
void set_hid_field(std::vector<std::uint8_t>& report, const HidField& field, std::uint32_t value);

// What the device sends back for an output report (report number first):
// the reply of the first answer that matches, or nothing.
const std::vector<std::uint8_t>* hid_answer(const HidDescription& device,
                                            std::span<const std::uint8_t> output);

// What the device was asked at probe and after, as the answerer saw it.
struct HidExchange {
  std::vector<unsigned> get_reports;                                        // report numbers asked
  std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> set_reports;  // number, bytes
  std::vector<std::vector<std::uint8_t>> outputs;                           // output reports
  std::vector<bool> answered;  // for each output report, whether an answer went back
  bool started = false;        // UHID_START came
};

// A device made through /dev/uhid.  Its requests are answered on a thread of
// the test process from its creation to its removal; it is removed when the
// record goes.
struct UhidDevice {
  int fd = -1;
  int stop_pipe[2] = {-1, -1};
  std::shared_ptr<struct UhidAnswerer> answerer;
  std::map<std::string, std::string> nodes;  // role -> /dev/input/eventN

  UhidDevice() = default;
  UhidDevice(UhidDevice&& other) noexcept;
  UhidDevice& operator=(UhidDevice&& other) noexcept;
  UhidDevice(const UhidDevice&) = delete;
  UhidDevice& operator=(const UhidDevice&) = delete;
  ~UhidDevice();
};

// Creates the device and returns once a driver has taken it (the kernel's
// "bind" event: the driver's probe is over, and the device's input reports
// reach the driver from then on) and every node its description names
// exists; a failure of the case (and no nodes) otherwise.
UhidDevice create_uhid_device(const HidDescription& device, milliseconds patience = kPatience);
// Sends one input report, as the device does over its link.  Once it
// returns, the kernel has parsed the report and handed its records to every
// reader of the device's nodes.
bool send_report(const UhidDevice& device, std::span<const std::uint8_t> report);
// What the device has been asked so far.
HidExchange exchange_of(const UhidDevice& device);
// Unplugs the device now: the readers of its nodes get ENODEV from then on.
void destroy_uhid_device(UhidDevice& device);

}  // namespace harness
