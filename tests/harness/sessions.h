// Scripted use of each relay, written once: the gamepad's moves, and the two
// sessions that the demo shows through treskel and the libinput cases read
// through libinput.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices.h"
#include "relays.h"

namespace harness {

// The first stick of a 0..255 pad at rest.  The kernel drops a value equal
// to the axis's last one, and a fresh device's axes stand at 0, so rest has
// to be sent first.
std::vector<Record> at_rest(std::int32_t center);
// One clockwise turn of the first stick near its rim, from up round to up:
// eight sector steps, each one wheel step down.  The defaults are the ends
// and the rest of a 0..255 pad; a pad of another range gives its own.
std::vector<Record> clockwise_turn(std::int32_t low = 0, std::int32_t rest = 127,
                                   std::int32_t high = 255);
// What vantorel makes of that turn: eight wheel steps down, each in a
// report of its own.
std::vector<Record> clockwise_turn_scrolled();

// A relay's sources and the steps of a session with it.
struct Session {
  std::vector<DeviceDescription> sources;  // in the relay's command-line order
  std::vector<Step> steps;
};

// A relay started on fresh sources for a session.
struct SessionRun {
  std::vector<SourceDevice> sources;
  Relay relay;
};
// Makes the session's sources and starts the relay at `path` on them, by
// start_relay; its device is called `device_name`.
SessionRun start_session(const std::string& path, const std::string& device_name,
                         const Session& session);
// Plays the session's steps (see play), with these observers of the device.
std::vector<input_event> play_session(SessionRun& run, const Session& session,
                                      const std::vector<Program*>& observers = {});

// vantorel: a turn of the first stick, the second stick held out for a few
// ticks, a click on button 6 and the trigger's Ctrl+W.
Session vantorel_session(const std::string& pad_name);
// quillane: motion, a wheel step and a click; then with Muhenkan held, the
// left and right buttons as Home and End and motion under the side button;
// then a plain right click again.
Session quillane_session(const std::string& mouse_name, const std::string& keyboard_name);

}  // namespace harness
