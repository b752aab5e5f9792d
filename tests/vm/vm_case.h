// The header of every case in the test VM: the test harness's helpers
// (source devices, programs, reading a device with a time-out, relays and
// their sessions), and the checks of a relay's virtual device that only the
// cases use.  Linking vm_case.cpp makes every helper's failure a GoogleTest
// failure of the running case, so a helper that can fail records why and
// returns an empty result, and a case reads as a straight list of steps.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "devices.h"
#include "files.h"
#include "overflow.h"
#include "process_state.h"
#include "programs.h"
#include "reading.h"
#include "relays.h"
#include "sessions.h"
#include "uhid_devices.h"
#include "waiting.h"

namespace harness {

// (type, code) pairs a program declares for its virtual device.
using Capabilities = std::set<std::pair<unsigned, unsigned>>;
// Everything vantorel can emit, on a pad of either layout; the kernel adds
// EV_SYN by itself.
inline const Capabilities kVantorelDeclared = {
    {EV_REL, REL_WHEEL}, {EV_REL, REL_X},   {EV_REL, REL_Y},      {EV_KEY, KEY_LEFTCTRL},
    {EV_KEY, KEY_HOME},  {EV_KEY, KEY_END}, {EV_KEY, KEY_PAGEUP}, {EV_KEY, KEY_PAGEDOWN},
    {EV_KEY, KEY_W},     {EV_KEY, KEY_T},   {EV_KEY, BTN_LEFT},   {EV_KEY, BTN_RIGHT},
};

// Fails the case unless the device reports exactly these types and codes,
// besides the EV_SYN the kernel gives every device, and no input property.
void expect_exactly(libevdev* dev, const Capabilities& declared);
// Fails the case unless the device is a relay's virtual device as the relay
// makes it: named `name`, bus, vendor, product and version 0, and exactly the
// declared codes.
void expect_relay_device(libevdev* dev, const std::string& name, const Capabilities& declared);

// A report that changes nothing a relay keeps: the scan code a keyboard, a
// mouse or a pad sends before a key.  The input core passes every scan
// code, so a run of them fills a reader's queue, and neither relay writes
// anything for them.
inline const std::vector<Record> kScanCode = {{EV_MSC, MSC_SCAN, 0x90001}, kSyn};

// Fails the case unless the virtual device and the sources hold exactly
// these codes.
void expect_held(int virtual_fd, const KeyState& device_holds,
                 const std::vector<const SourceDevice*>& sources, const KeyState& sources_hold);

// Where the VM's init puts Debian's tools, at their host paths.
inline constexpr char kUdevadm[] = "/usr/bin/udevadm";
inline constexpr char kLibinput[] = "/usr/bin/libinput";

// Runs a tool to its end; its standard output, or nothing when it failed.
std::optional<std::string> run_tool(const std::vector<std::string>& argv);

// The udev properties of an event node once udevd has handled it.  Until
// then `udevadm info` shows only what the kernel's uevent carries; the
// database entry that udevd writes when its rules have run for the device
// brings USEC_INITIALIZED with it, so that is what is waited for.
std::map<std::string, std::string> udev_properties(const std::string& node);

// The device that tests/vm/hid/FILE.hid describes; empty, and the case
// failed, when the file is missing or does not parse.
HidDescription hid_description(const char* file);

// Records as a failure message shows them.
std::string shown(const std::vector<Record>& records);

// treskel's lines for a node, as the kernel's own answers make them.  Its
// report's first line: "evdev driver version: A.B.C", without the newline.
std::string treskel_version_line(libevdev* dev);
// The time stamp that starts its line for a record: "SECONDS.MICROSECONDS: ".
std::string treskel_stamp(const input_event& event);
// Fails the case unless each line is treskel's for the record read at the
// same place: the record's time stamp first, its code in hex, and its value
// as its 32-bit pattern last.  The names between them come from treskel's
// tables, which the cases of its names judge.
void expect_treskel_dump(const std::vector<std::string>& lines,
                         const std::vector<input_event>& read);

// libinput debug-events on a node, the way a desktop reads it, started once
// it has set the device up and waits for its events: records that come while
// it is still setting up can be lost.  `options` go before the node
// (--verbose adds libinput's own log to what it prints).
Program start_libinput(const std::string& node, const std::vector<std::string>& options = {});

}  // namespace harness
