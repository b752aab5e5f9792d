// The vantorel program on the host, without a gamepad: its texts, the
// warning about axes it has to leave out, and a clean stop while its timer
// ticks.  Runs with a real gamepad and device are in the VM test bed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <vector>

#include "expected_texts.h"
#include "files.h"
#include "process_state.h"
#include "programs.h"

namespace {

const std::string kUsage =
    "Usage: vantorel [options] device [devices...]\n\n"
    "Convert gamepad event from device to mouse motion.\n\n" +
    kOptionLines;

const std::string kVersion =
    "vantorel version 0.1\n"
    "Turns a gamepad into a pointer, a scroll wheel and browsing keys.\n" +
    kHandlerAuthorship + "\n" +
    kVersionTrailer;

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
  std::vector<std::string> args = c.args;
  args.insert(args.begin(), VANTOREL_PATH);
  harness::Outcome run = harness::run_to_end(args);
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

// Follows the running process with ptrace until `count` SIGALRMs have been
// delivered to it, each passed on as it came, and lets it go with the last.
// Nothing but its interval timer sends it that signal, so each one is a tick;
// the loop's one-second time-out, which wakes it too, sends none.  Fails,
// and lets it go, when they stop coming.
bool ticks_delivered(pid_t pid, int count) {
  if (ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "ptrace seize: " << std::strerror(errno);
    return false;
  }
  int seen = 0;
  bool traced = true;
  bool all = harness::wait_until([&] {
    int status = 0;
    pid_t got = waitpid(pid, &status, WNOHANG | __WALL);
    if (got <= 0) return false;
    if (!WIFSTOPPED(status)) {
      ADD_FAILURE() << "vantorel ended while it was followed: " << harness::describe_status(status);
      traced = false;
      return true;
    }
    // A signal-delivery stop; another kind of stop hands on no signal.
    int signo = status >> 16 == 0 ? WSTOPSIG(status) : 0;
    if (signo == SIGALRM) ++seen;
    long handed = signo;
    if (seen == count) {
      traced = false;
      return ptrace(PTRACE_DETACH, pid, nullptr, reinterpret_cast<void*>(handed)) == 0;
    }
    return ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(handed)) != 0;
  });
  if (traced) {
    // Stopped at once by the tracer's request, then let go.
    int status = 0;
    if (ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0 &&
        waitpid(pid, &status, __WALL) == pid) {
      ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    }
  }
  EXPECT_TRUE(all && seen == count) << seen << " of " << count << " ticks came";
  return all && seen == count;
}

// The tick's SIGALRM arrives twenty times a second from the start of the run;
// stopping puts the old (disarmed) timer back before the default action of
// SIGALRM, which would kill the process, returns.
TEST(Ticking, SigtermStopsCleanly) {
  // Standard input is a pipe kept open, so the loop waits.
  harness::Program child =
      harness::spawn({VANTOREL_PATH, "-u", "/nonexistent/uinput", "-"}, {.stdin_pipe = true});
  ASSERT_TRUE(harness::wait_until_idle(child));
  // A few ticks reach the running relay, and its handler takes them.
  ASSERT_TRUE(ticks_delivered(child.pid, 3));
  ASSERT_TRUE(harness::send_signal(child, SIGTERM));
  EXPECT_EQ(harness::exit_status(child), 0);
  harness::Outcome run = harness::finish(child);
  EXPECT_EQ(run.err, "open: /nonexistent/uinput: No such file or directory\n" + kAllLeftOut);
  EXPECT_EQ(run.out, kNotice);
}

}  // namespace
