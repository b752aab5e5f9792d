#include "relays.h"

#include "failures.h"
#include "process_state.h"
#include "reading.h"

namespace harness {

namespace {

// Whether the records are the report `part`, some number of times over.
bool repeats_of(const std::vector<Record>& records, const std::vector<Record>& part) {
  if (part.empty()) return records.empty();
  // With a part of two records, six records pass as three repeats and five fail; no records at all
  // pass as none.
  if (records.size() % part.size() != 0) return false;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i] != part[i % part.size()]) return false;
  }
  return true;
}

}  // namespace

std::vector<Record> ctrl_chord(std::uint16_t key) {
  return reports_of(
      {{EV_KEY, KEY_LEFTCTRL, 1}, {EV_KEY, key, 1}, {EV_KEY, key, 0}, {EV_KEY, KEY_LEFTCTRL, 0}});
}

Relay start_relay(const std::vector<std::string>& argv, const std::string& device_name,
                  const SpawnOptions& options) {
  Relay relay;
  relay.program = spawn(argv, options);
  if (relay.program.pid <= 0) return relay;
  std::optional<std::string> node = wait_for_device(device_name);
  if (!node) {
    fail(output_of(relay.program));
    return relay;
  }
  OpenedDevice output = open_device(*node);
  if (output.evdev == nullptr || !wait_until_idle(relay.program)) return relay;
  relay.output = std::move(output);
  return relay;
}

std::vector<input_event> play(Relay& relay, const std::vector<const SourceDevice*>& sources,
                              const std::vector<Step>& steps,
                              const std::vector<Program*>& observers) {
  std::vector<input_event> transcript;
  for (const Step& step : steps) {
    const std::string at = "step \"" + step.what + "\": ";
    if (step.source >= sources.size() || !inject(*sources[step.source], step.in)) {
      fail(at + "its records could not be written");
      return transcript;
    }
    std::vector<input_event> answer = read_events(relay.output.fd, step.out.size());
    transcript.insert(transcript.end(), answer.begin(), answer.end());
    if (records_of(answer) != step.out) {
      fail(at + "the relay wrote " + text_of(records_of(answer)) + " where " + text_of(step.out) +
           " was due");
    }
    if (!wait_until_idle(relay.program)) return transcript;
    // If a two-record tick came four more times after the answer, eight records are found here and
    // accepted as whole repeats.
    std::vector<input_event> more = queued_events(relay.output.fd);
    transcript.insert(transcript.end(), more.begin(), more.end());
    if (!repeats_of(records_of(more), step.again)) {
      fail(at + "the relay wrote " + text_of(records_of(more)) + " beyond its answer");
    }
    for (Program* observer : observers) {
      if (!wait_until_idle(*observer)) return transcript;
    }
  }
  return transcript;
}

}  // namespace harness
