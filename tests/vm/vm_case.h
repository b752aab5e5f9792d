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

// Has udevd load the rules files as they are now and returns once it has;
// false, and a failure of the case, when it has not within a minute.
// `udevadm control --reload` is not enough alone: udevd (Debian 12's, 252)
// now and then takes a control message as coming from uid 65534 ("Invalid
// sender uid 65534, ignoring message", about one in fifty on a loaded
// machine) and drops it, and udevadm still ends with status 0.  So the
// reload is witnessed: a rules file of the bed's own, written last with a
// new token each time, gives the token to uinput's misc device on a change
// event, and the reload is asked for again until a change event
// (`udevadm trigger --settle`, which does not go through the control
// socket) brings the token back.
bool reload_udev_rules();

// The udev properties of an event node, as udevd made them for the device
// that has the node now.  udevd keeps a node's database entry under its
// device number, and the kernel gives that number to the next device as
// soon as the node's device is gone: until udevd has handled the removal,
// `udevadm info` shows the new device's sysfs path beside the old device's
// entry, initialized (USEC_INITIALIZED) and all.  So the entry is read only
// once udevd has handled every event the kernel has sent so far, the old
// device's removal and the new device's add among them: the kernel has sent
// the add by the time the device's maker returns (uinput's UI_DEV_CREATE, a
// relay's among them, or the bind event that create_uhid_device waits for).
// `udevadm settle` waits for that: udevd serves its control socket only once
// it has queued every event waiting to be read, so its answer to settle's
// ping comes after them, and settle then waits for the queue to empty.
// udevd may drop the ping (see reload_udev_rules), and settle then looks at
// the queue without it: an event sent long before, such as an earlier
// device's removal, is in the queue by then, but one sent just before, such
// as this device's add, may not be.  So an entry not yet there is waited
// for again, settle and all.  A failure when there is none within a minute,
// or when udevd has not handled its events within one.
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

// libinput debug-events on a node, the way a desktop reads it.  libinput
// takes the device as udev's entry for the node describes it, and gives up
// on a node whose entry is not there within its own two seconds, so it is
// started once udevd has handled the node's device (udev_properties).  It
// is given back once it has set the device up and waits for its events:
// records that come while it is still setting up can be lost.  `options` go
// before the node (--verbose adds libinput's own log to what it prints).
Program start_libinput(const std::string& node, const std::vector<std::string>& options = {});

}  // namespace harness
