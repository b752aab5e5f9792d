// The programs at work, as tools/demo shows them: each relay plays its
// scripted session (the one the libinput cases read through libinput), and
// treskel reads the relay's virtual device meanwhile.  What treskel prints
// is shown as a user would see it, and it must be every record the relay
// wrote, in order, with the kernel's time stamps.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "vm_case.h"

namespace {

// The fields of treskel's line for a record that does not need its name
// tables: the time stamp, the code, and the value as its 32-bit pattern.
struct LineFields {
  std::string stamp;
  std::string code;
  std::string value;
};

LineFields fields_of(const input_event& event) {
  char stamp[48], code[24], value[24];
  std::snprintf(stamp, sizeof stamp, "%ld.%06ld: ", static_cast<long>(event.input_event_sec),
                static_cast<long>(event.input_event_usec));
  std::snprintf(code, sizeof code, " code 0x%x ", event.code);
  std::snprintf(value, sizeof value, " value 0x%x", static_cast<std::uint32_t>(event.value));
  return {stamp, code, value};
}

void expect_dump_of(const std::vector<input_event>& written, const std::string& dump) {
  std::vector<std::string> lines = harness::lines_of(dump);
  ASSERT_EQ(lines.size(), written.size()) << dump;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    LineFields fields = fields_of(written[i]);
    const std::string& line = lines[i];
    EXPECT_EQ(line.rfind(fields.stamp, 0), 0u) << "line " << i << ": " << line;
    EXPECT_NE(line.find(fields.code), std::string::npos) << "line " << i << ": " << line;
    EXPECT_TRUE(
        line.size() >= fields.value.size() &&
        line.compare(line.size() - fields.value.size(), fields.value.size(), fields.value) == 0)
        << "line " << i << ": " << line;
  }
}

// The relay at `path` plays the session with treskel on its device; prints
// what treskel showed under `title` and checks it.
void show_session(const char* path, const std::string& device_name, const harness::Session& session,
                  const std::string& title) {
  harness::SessionRun run = harness::start_session(path, device_name, session);
  harness::Relay& relay = run.relay;
  ASSERT_GE(relay.output.fd, 0);

  // treskel is ready once it has printed its report and waits in its read.
  harness::Program inspector = harness::spawn({TRESKEL_PATH, relay.output.node});
  ASSERT_TRUE(harness::wait_until_idle(inspector));
  const std::string report = harness::standard_output(inspector);

  std::vector<input_event> written = harness::play_session(run, session, {&inspector});
  EXPECT_EQ(harness::stop(relay.program), 0) << harness::standard_error(relay.program);
  // The device going ends treskel's read.
  EXPECT_EQ(harness::exit_status(inspector), 1);

  const std::string seen = harness::standard_output(inspector);
  std::cout << "\n==== " << title << "\n$ treskel " << relay.output.node << "\n"
            << seen << harness::standard_error(inspector) << std::flush;
  ASSERT_EQ(seen.substr(0, report.size()), report);
  expect_dump_of(written, seen.substr(report.size()));
  EXPECT_EQ(harness::standard_error(inspector),
            "read: " + relay.output.node + ": No such device\n");
}

TEST(Demo, VantorelThroughTreskel) {
  show_session(
      VANTOREL_PATH, "vantorel", harness::vantorel_session("Demo Gamepad"),
      "vantorel: one circle on the first stick, the second stick pushed right, a click, Ctrl+W");
}

TEST(Demo, QuillaneThroughTreskel) {
  show_session(QUILLANE_PATH, "quillane", harness::quillane_session("Demo Mouse", "Demo Keyboard"),
               "quillane: motion, a wheel step and a click; Home and End with Muhenkan held");
}

}  // namespace
