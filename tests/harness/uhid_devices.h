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
//   field NAME BYTE [BIT]   a field of the input reports: a whole byte, or
//                           one bit of it
//   node ROLE NAME          an event node the kernel makes for the device:
//                           its role for the cases (pad, motion, touchpad,
//                           mouse, keyboard) and the input device's name
// A SET_REPORT is answered with success and kept for the case to look at.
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
  int bit = -1;  // -1: the whole byte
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
  std::vector<std::pair<std::string, std::string>> nodes;  // (role, input device name)
};

// The description in the text, or nothing with the first fault's line in
// `error`.
std::optional<HidDescription> parse_hid_description(std::string_view text, std::string* error);

// The named input report with the fields set, each bit field to 0 or 1 and
// each byte to its value; a failure of the case (and an empty report) for a
// report or field the description lacks.
std::vector<std::uint8_t> hid_report(const HidDescription& device, const std::string& report,
                                     std::initializer_list<std::pair<const char*, int>> values);

// What the device was asked at probe and after, as the answerer saw it.
struct HidExchange {
  std::vector<unsigned> get_reports;                                        // report numbers asked
  std::vector<std::pair<unsigned, std::vector<std::uint8_t>>> set_reports;  // number, bytes
  std::vector<std::vector<std::uint8_t>> outputs;                           // output reports
  bool started = false;                                                     // UHID_START came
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
