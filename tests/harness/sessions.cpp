/*
 * Builds scripted sessions as data, each step pairing the records written to one source with those
 * expected from the relay, and runs them. start_session makes the sources and starts the relay on
 * their nodes; play_session then plays the steps on the run it returned. Both need the same
 * Session, since a step names its source by its place in that list. Held keys and stick positions
 * carry over between steps.
 */
#include "sessions.h"

namespace harness {

std::vector<Record> at_rest(std::int32_t center) {
  return reports_of({{EV_ABS, ABS_X, center}, {EV_ABS, ABS_Y, center}});
}

// The first record takes a resting stick straight up; the other eight each change one axis, an
// eighth of the turn apiece. With the defaults, (X, Y) goes (127, 0), (255, 0), (255, 127), (255,
// 255) and on round to (127, 0). The stick is left up, so the caller has to send ABS_Y back to
// rest.
std::vector<Record> clockwise_turn(std::int32_t low, std::int32_t rest, std::int32_t high) {
  return reports_of({{EV_ABS, ABS_Y, low},
                     {EV_ABS, ABS_X, high},
                     {EV_ABS, ABS_Y, rest},
                     {EV_ABS, ABS_Y, high},
                     {EV_ABS, ABS_X, rest},
                     {EV_ABS, ABS_X, low},
                     {EV_ABS, ABS_Y, rest},
                     {EV_ABS, ABS_Y, low},
                     {EV_ABS, ABS_X, rest}});
}

std::vector<Record> clockwise_turn_scrolled() {
  return repeated({{EV_REL, REL_WHEEL, -1}, kSyn}, 8);
}

SessionRun start_session(const std::string& path, const std::string& device_name,
                         const Session& session) {
  SessionRun run;
  std::vector<std::string> argv{path};
  for (const DeviceDescription& described : session.sources) {
    // The nodes must exist before the relay starts; filling both lists in one loop keeps the
    // argument order and the steps' source numbers in agreement.
    run.sources.push_back(create_device(described));
    argv.push_back(run.sources.back().node);
  }
  run.relay = start_relay(argv, device_name);
  return run;
}

std::vector<input_event> play_session(SessionRun& run, const Session& session,
                                      const std::vector<Program*>& observers) {
  std::vector<const SourceDevice*> sources;
  for (const SourceDevice& source : run.sources) sources.push_back(&source);
  return play(run.relay, sources, session.steps, observers);
}

Session vantorel_session(const std::string& pad_name) {
  // Full deflection of the second stick moves the pointer 9 units a tick.
  const std::vector<Record> tick = {{EV_REL, REL_X, 9}, kSyn};
  // The rest step comes first because the turn starts from a centred stick. BTN_PINKIE is the
  // sixth code counting from BTN_TRIGGER, hence button 6.
  return {
      {eight_button_pad(pad_name)},
      {
          {"the first stick at rest", 0, at_rest(127), {}},
          {"one clockwise turn of the first stick: eight wheel steps down", 0, clockwise_turn(),
           clockwise_turn_scrolled()},
          {"the first stick back to rest", 0, reports_of({{EV_ABS, ABS_Y, 127}}), {}},
          {"the second stick pushed right: the pointer moves at every tick", 0,
           reports_of({{EV_ABS, ABS_Z, 255}}), repeated(tick, 3), tick},
          {"the second stick back to rest", 0, reports_of({{EV_ABS, ABS_Z, 127}}), {}, tick},
          {"button 6 pressed and let go: a left click", 0,
           reports_of({{EV_KEY, BTN_PINKIE, 1}, {EV_KEY, BTN_PINKIE, 0}}),
           reports_of({{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}})},
          {"the trigger pressed and let go: Ctrl+W, typed on release", 0,
           reports_of({{EV_KEY, BTN_TRIGGER, 1}, {EV_KEY, BTN_TRIGGER, 0}}), ctrl_chord(KEY_W)},
      },
  };
}

Session quillane_session(const std::string& mouse_name, const std::string& keyboard_name) {
  // These are places in the source list returned below, so the two must change together.
  constexpr std::size_t kMouse = 0, kKeyboard = 1;
  // Each report comes out as it went in, but for the buttons while the
  // toggle is held.
  auto same = [](const char* what, std::size_t source, std::vector<Record> report) {
    return Step{what, source, report, report};
  };
  // BTN_LEFT 1 is expected back as BTN_LEFT 1 at first, but as KEY_HOME 1 once Muhenkan is down.
  // Each button is let go before Muhenkan changes, so its press and release fall in the same mode.
  return {
      {mouse(mouse_name, {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}, {REL_X, REL_Y, REL_WHEEL}),
       keyboard(keyboard_name, {KEY_MUHENKAN, KEY_A})},
      {
          same("motion", kMouse, {{EV_REL, REL_X, 7}, {EV_REL, REL_Y, -3}, kSyn}),
          same("a wheel step down", kMouse, {{EV_REL, REL_WHEEL, -1}, kSyn}),
          same("left pressed", kMouse, {{EV_KEY, BTN_LEFT, 1}, kSyn}),
          same("left let go", kMouse, {{EV_KEY, BTN_LEFT, 0}, kSyn}),
          {"Muhenkan pressed: the side button is held",
           kKeyboard,
           {{EV_KEY, KEY_MUHENKAN, 1}, kSyn},
           {{EV_KEY, BTN_SIDE, 1}, kSyn}},
          {"left pressed: Home",
           kMouse,
           {{EV_KEY, BTN_LEFT, 1}, kSyn},
           {{EV_KEY, KEY_HOME, 1}, kSyn}},
          {"left let go", kMouse, {{EV_KEY, BTN_LEFT, 0}, kSyn}, {{EV_KEY, KEY_HOME, 0}, kSyn}},
          {"right pressed: End",
           kMouse,
           {{EV_KEY, BTN_RIGHT, 1}, kSyn},
           {{EV_KEY, KEY_END, 1}, kSyn}},
          {"right let go", kMouse, {{EV_KEY, BTN_RIGHT, 0}, kSyn}, {{EV_KEY, KEY_END, 0}, kSyn}},
          // A desktop set to scroll on the side button turns this into scrolling.
          same("motion under the side button", kMouse, {{EV_REL, REL_Y, 8}, kSyn}),
          {"Muhenkan let go: the side button too",
           kKeyboard,
           {{EV_KEY, KEY_MUHENKAN, 0}, kSyn},
           {{EV_KEY, BTN_SIDE, 0}, kSyn}},
          same("right pressed", kMouse, {{EV_KEY, BTN_RIGHT, 1}, kSyn}),
          same("right let go", kMouse, {{EV_KEY, BTN_RIGHT, 0}, kSyn}),
      },
  };
}

}  // namespace harness
