// The vantorel program on the host, without a gamepad: its texts, the
// warning about axes it has to leave out, and a clean stop while its timer
// ticks.  Runs with a real gamepad and device are in the VM test bed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "spawn.h"

namespace {

const std::string kUsage =
    "Usage: vantorel [options] device [devices...]\n\n"
    "Convert gamepad event from device to mouse motion.\n\n"
    "Options:\n"
    "  -h, --help: print this message\n"
    "  -v, --version: print version information\n"
    "  -u file_name, --uinput_device file_name: set uinput device name\n";

const std::string kVersion =
    "vantorel version 0.1\n"
    "Turns a gamepad into a pointer, a scroll wheel and browsing keys.\n"
    "The gamepad handler is written and kept by the velmora authors.\n"
    "\n"
    "based on velmora version 0.1\n\n"
    "Written by the velmora authors.\n"
    "This is free software under the MIT License; there is NO warranty.\n";

const std::string kNotice =
    "uinput initialization failed. Make sure uinput module is loaded or available in the "
    "kernel.  Continue anyway.\n";

// Standard input is no event device, so none of the four axes can be read.
const std::string kAllLeftOut =
    "vantorel: axes left out, missing or without range on the first device: "
    "ABS_X ABS_Y ABS_Z ABS_RZ\n";

struct TextCase {
  std::string name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

// Printed by name: GoogleTest would print the raw bytes, padding included,
// which memcheck rightly calls uninitialised.
void PrintTo(const TextCase& c, std::ostream* out) {
  *out << c.name;
}

class Texts : public ::testing::TestWithParam<TextCase> {};

TEST_P(Texts, AreExact) {
  const TextCase& c = GetParam();
  Launch launch;
  launch.args = c.args;
  launch.args.insert(launch.args.begin(), VANTOREL_PATH);
  launch.stdin_path = "/dev/null";
  Child child = spawn(launch);
  Outcome run = finish(child);
  EXPECT_EQ(run.out, c.out);
  EXPECT_EQ(run.err, c.err);
  EXPECT_EQ(run.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Texts,
    ::testing::Values(TextCase{"Help", {"-h"}, kUsage, "", 0},
                      TextCase{"Version", {"-v"}, kVersion, "", 0},
                      TextCase{"NoDevice", {}, "", kUsage, 1},
                      // Standard input at end of file ends the run after one start.
                      TextCase{
                          "StandardInputLeavesEveryAxisOut",
                          {"-u", "/nonexistent/uinput", "-"},
                          kNotice,
                          "open: /nonexistent/uinput: No such file or directory\n" + kAllLeftOut,
                          0}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return p.param.name; });

// Reads the child's standard error until it holds `text`; false on time-out.
bool wait_for_stderr(const Child& child, const std::string& text, std::string* err) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (err->find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{child.stderr_fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t got = read(child.stderr_fd, buffer, sizeof buffer);
    if (got <= 0) return false;
    err->append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// The tick's SIGALRM arrives twenty times a second from the start of the run;
// stopping puts the old (disarmed) timer back before the default action of
// SIGALRM, which would kill the process, returns.
TEST(Ticking, SigtermStopsCleanly) {
  Launch launch;
  launch.args = {VANTOREL_PATH, "-u", "/nonexistent/uinput", "-"};
  Child child = spawn(launch);  // standard input is a pipe kept open
  std::string err;
  ASSERT_TRUE(wait_for_stderr(child, kAllLeftOut, &err));
  // Let a few ticks pass through the loop's wait.
  usleep(300000);
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  Outcome run = finish(child);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(err + run.err, "open: /nonexistent/uinput: No such file or directory\n" + kAllLeftOut);
  EXPECT_EQ(run.out, kNotice);
}

}  // namespace
