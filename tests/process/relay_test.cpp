// The relay framework seen from outside: the real framework linked with a
// recording handler, run as a process.  The handler's log shows which
// contract calls were made, with which descriptors, and where the loop's
// reads ended (the bytes still queued on the source at each record).
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "files.h"
#include "process_state.h"
#include "programs.h"

namespace {

using harness::Outcome;
using harness::Program;
using harness::read_file;
using harness::wait_for_lines;
using harness::write_file;

const std::string kUsage =
    "Usage: relayprobe [options] device [devices...]\n\n"
    "Record every handler call for the framework's tests.\n\n" +
    kOptionLines;

const std::string kVersion = "relayprobe, the framework's test handler\n\n" + kVersionTrailer;

std::string record_bytes(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  return {reinterpret_cast<const char*>(&ev), sizeof ev};
}

// The records KEY_A press, KEY_A release, SYN_REPORT.
std::string three_records() {
  return record_bytes(EV_KEY, KEY_A, 1) + record_bytes(EV_KEY, KEY_A, 0) +
         record_bytes(EV_SYN, SYN_REPORT, 0);
}

void write_all(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// The number of lines of `text` that begin with `prefix`.
int count_lines(const std::string& text, const std::string& prefix) {
  return harness::count_starting(harness::lines_of(text), prefix);
}

class RelayProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harness::scratch_directory();
    ASSERT_FALSE(dir_.empty());
    log_ = dir_ + "/calls.log";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // relay_probe on these words, in the case's directory, logging its calls.
  Program probe(std::vector<std::string> args,
                harness::SpawnOptions options = {.stdin_pipe = true}) {
    args.insert(args.begin(), RELAY_PROBE_PATH);
    options.environment.push_back("RELAY_PROBE_LOG=" + log_);
    options.cwd = dir_;
    return harness::spawn(args, options);
  }
  std::string calls() const { return read_file(log_); }

  std::string dir_;
  std::string log_;
};

// Whole runs that end by themselves: the command line, the set-up of the
// virtual device, and sources that end.  Files named in a case are created
// in the working directory first; standard input is `input`.
struct RunCase {
  const char* title;
  std::vector<std::string> args;
  std::string input;  // bytes on standard input (a regular file)
  std::string out;
  std::string err;
  int status;
  std::string calls;
};

// The three records, read in one go from a regular file.
const std::string kKeyA =
    "event 0 1 30 1 queued 0 state ok\n"
    "event 0 1 30 0 queued 0 state ok\n"
    "event 0 0 0 0 queued 0 state ok\n";

const std::vector<RunCase> kRuns = {
    {"no word at all", {}, "", "", kUsage, 1, ""},
    {"-u with nothing after it", {"-u"}, "", "", kUsage, 1, ""},
    {"--uinput_device with nothing after it", {"--uinput_device"}, "", "", kUsage, 1, ""},
    {"-u and a path but no device", {"-u", "/dev/null"}, "", "", kUsage, 1, ""},
    {"help after a device name", {"nodev", "-h"}, "", kUsage, "", 0, ""},
    {"long help", {"--help"}, "", kUsage, "", 0, ""},
    {"version before help", {"-v", "-h"}, "", kVersion, "", 0, ""},
    {"help before version", {"-h", "--version"}, "", kUsage, "", 0, ""},
    {"a word after -u is never an option",
     {"-u", "-h", "-"},
     "",
     kNotice,
     "open: -h: No such file or directory\n",
     0,
     "init 1 0\nfinalize state ok\n"},
    {"the last -u wins",
     {"-u", "a", "--uinput_device", "b", "-"},
     "",
     kNotice,
     "open: b: No such file or directory\n",
     0,
     "init 1 0\nfinalize state ok\n"},
    {"the null device opens but is refused as no uinput node",
     {"-u", "/dev/null", "-"},
     "",
     kNotice,
     kNullRefused,
     0,
     "init 1 0\nfinalize state ok\n"},
    {"without a device every record still reaches the handler",
     {"-u", "/nonexistent/uinput", "-"},
     three_records(),
     kNotice,
     "open: /nonexistent/uinput: No such file or directory\n",
     0,
     "init 1 0\n" + kKeyA + "finalize state ok\n"},
    {"dash words are device names, in command-line order",
     {"-u", "/dev/null", "-x", "--help=1", "--"},
     "",
     kNotice,
     kNullRefused,
     0,
     "init 3 3 4 5\nfinalize state ok\n"},
    {"a source that is not there ends the run with the status of a device gone",
     {"-u", "/dev/null", "/nonexistent/event0"},
     "",
     kNotice,
     kNullRefused + "open: /nonexistent/event0: No such file or directory\n",
     66,
     ""},
    {"a later source that is not there counts alike",
     {"-u", "/dev/null", "-", "/nonexistent/event1"},
     "",
     kNotice,
     kNullRefused + "open: /nonexistent/event1: No such file or directory\n",
     66,
     ""},
    {"a source that cannot be opened for another reason ends the run with status 1",
     {"-u", "/dev/null", "stdin/event0"},
     "",
     kNotice,
     kNullRefused + "open: stdin/event0: Not a directory\n",
     1,
     ""},
    {"a failing first source ends the run with status 1",
     {"-u", "/dev/null", "."},
     "",
     kNotice,
     kNullRefused + "read: .: Is a directory\n",
     1,
     "init 1 3\nfinalize state ok\n"},
    // The run's status follows what ended it: the first source's end of file.
    {"a later source that fails is reported and left out, and changes no status",
     {"-u", "/dev/null", "-", "."},
     three_records(),
     kNotice,
     kNullRefused + "read: .: Is a directory\n",
     0,
     "init 2 0 3\n" + kKeyA + "finalize state ok\n"},
    {"standard input named twice is read once per pass",
     {"-u", "/dev/null", "-", "-"},
     three_records(),
     kNotice,
     kNullRefused,
     0,
     "init 2 0 0\n" + kKeyA + "finalize state ok\n"},
};

TEST_F(RelayProcess, RunsEndingByThemselves) {
  for (const auto& c : kRuns) {
    SCOPED_TRACE(c.title);
    std::remove(log_.c_str());
    for (const char* file : {"-x", "--help=1", "--"}) write_file(dir_ + "/" + file, "");
    write_file(dir_ + "/stdin", c.input);
    Program program = probe(c.args, {.stdin_file = dir_ + "/stdin"});
    Outcome run = harness::finish(program);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(calls(), c.calls);
  }
}

// Runs that meet an answer of the kernel no case could bring about at will,
// made on request by failing_calls preloaded under the relay.  A select that
// fails would fail at once in every pass, so the run ends, as a failure: a
// supervisor must not take it for a clean end.  A device unplugged between
// the lookup of its node and the open makes the open fail with ENODEV, which
// counts as the device not being there, like a node that is missing.
struct FailureCase {
  const char* title;
  std::vector<std::string> args;
  std::string failure;  // the failing_calls setting, "NAME=value"
  std::string input;    // bytes on standard input (a regular file)
  std::string err;
  int status;
  std::string calls;
};

const std::vector<FailureCase> kFailures = {
    {"a select that fails ends the run with status 1",
     {"-u", "/dev/null", "-"},
     "VELMORA_FAIL_SELECT=1",
     three_records(),
     kNullRefused + "select: Cannot allocate memory\n",
     1,
     "init 1 0\nfinalize state ok\n"},
    {"a first source whose open meets its unplug is a device gone",
     {"-u", "/dev/null", "event0", "-"},
     "VELMORA_OPEN_GONE=event0",
     "",
     kNullRefused + "open: event0: No such device\n",
     66,
     ""},
    {"a later source whose open meets its unplug counts alike",
     {"-u", "/dev/null", "-", "event1"},
     "VELMORA_OPEN_GONE=event1",
     "",
     kNullRefused + "open: event1: No such device\n",
     66,
     ""},
};

TEST_F(RelayProcess, RunsMeetingARareAnswerOfTheKernel) {
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.title);
    std::remove(log_.c_str());
    write_file(dir_ + "/event0", "");
    write_file(dir_ + "/event1", "");
    write_file(dir_ + "/stdin", c.input);
    Program program =
        probe(c.args, {.environment = {"LD_PRELOAD=" FAILING_CALLS_PATH, c.failure,
                                       // The sanitizer builds want their runtime first.
                                       "ASAN_OPTIONS=verify_asan_link_order=0"},
                       .stdin_file = dir_ + "/stdin"});
    Outcome run = harness::finish(program);
    EXPECT_EQ(run.out, kNotice);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(calls(), c.calls);
  }
}

TEST_F(RelayProcess, RegularFileAsUinputPathIsLeftUntouched) {
  const std::string precious = "precious bytes that must survive\n";
  write_file(dir_ + "/uinput.img", precious);
  Program program = probe({"-u", "uinput.img", "-"}, {});
  Outcome run = harness::finish(program);
  EXPECT_EQ(run.err, "open: uinput.img: not a character device\n");
  EXPECT_EQ(run.out, kNotice);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(calls(), "init 1 0\nfinalize state ok\n");  // set_event_bits never ran
  EXPECT_EQ(read_file(dir_ + "/uinput.img"), precious);
}

// A handler that refuses its sources (init_event_handler returns nullptr)
// is called no more: no record reaches it, it is not finalised, and the run
// ends with status 1 after what the handler said.
TEST_F(RelayProcess, AHandlerThatRefusesItsSourcesEndsTheRunWithStatusOne) {
  write_file(dir_ + "/stdin", three_records());
  Program program = probe({"-u", "/dev/null", "-"},
                          {.environment = {"RELAY_PROBE_REFUSE=1"}, .stdin_file = dir_ + "/stdin"});
  Outcome run = harness::finish(program);
  EXPECT_EQ(run.out, kNotice);
  EXPECT_EQ(run.err, kNullRefused + "relayprobe: the sources are refused\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(calls(), "init 1 0\n");
}

TEST_F(RelayProcess, HundredRecordsArriveAsBatchesOf64And36) {
  Program child = probe({"-u", "/dev/null", "-"});
  ASSERT_TRUE(harness::wait_until_idle(child));  // ready: in its loop's wait
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += record_bytes(EV_REL, REL_X, i);
  write_all(child.stdin_fd, hundred);  // one atomic pipe write
  ASSERT_TRUE(wait_for_lines(log_, "event", 100));
  Outcome run = harness::finish(child);  // end of file on the only source ends the run
  EXPECT_EQ(run.status, 0);

  std::vector<std::string> events;
  for (const std::string& line : harness::lines_of(calls())) {
    if (line.rfind("event", 0) == 0) events.push_back(line);
  }
  // The records end in no SYN_REPORT: the source's end of file closes its
  // frame with one.
  ASSERT_EQ(events.size(), 101u);
  EXPECT_EQ(events[100], "event 0 0 0 0 queued 0 state ok");
  for (int i = 0; i < 100; ++i) {
    // The first read takes 64 records and leaves 36 (864 bytes) queued.
    std::string expected =
        "event 0 2 0 " + std::to_string(i) + " queued " + (i < 64 ? "864" : "0") + " state ok";
    EXPECT_EQ(events[static_cast<std::size_t>(i)], expected);
  }
  EXPECT_EQ(count_lines(calls(), "finalize"), 1);
}

TEST_F(RelayProcess, ARecordSplitAcrossWritesArrivesWhole) {
  Program child = probe({"-u", "/dev/null", "-"});
  ASSERT_TRUE(harness::wait_until_idle(child));  // ready: in its loop's wait
  // A press, its release and a press again: each changes what the pipe
  // sent, so each goes on.
  std::string second = record_bytes(EV_KEY, KEY_A, 0);
  write_all(child.stdin_fd, record_bytes(EV_KEY, KEY_A, 1) + second.substr(0, 6));
  ASSERT_TRUE(wait_for_lines(log_, "event"));
  // The next read completes the record the pipe cut.
  write_all(child.stdin_fd, second.substr(6) + record_bytes(EV_KEY, KEY_A, 1));
  ASSERT_TRUE(wait_for_lines(log_, "event", 3));
  Outcome run = harness::finish(child);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(calls(),
            "init 1 0\n"
            "event 0 1 30 1 queued 0 state ok\n"
            "event 0 1 30 0 queued 0 state ok\n"
            "event 0 1 30 1 queued 0 state ok\n"
            // At its end of file the source lets go of the key it holds,
            // its last frame closed first.
            "event 0 0 0 0 queued 0 state ok\n"
            "event 0 1 30 0 queued 0 state ok\n"
            "event 0 0 0 0 queued 0 state ok\n"
            "finalize state ok\n");
}

// Runs ended by SIGTERM at different moments, each reached by what the run
// shows.  Each exits with status 0, not with a status naming the signal, and
// finalizes the handler exactly once.
struct TermCase {
  const char* title;
  std::vector<std::string> env;
  std::string queued_before_start;  // already in the pipe when the program starts
  const char* wait_for;  // log text to wait for before signalling; null: until it is idle
  int events_expected;
};

const std::vector<TermCase> kTerms = {
    {"during the wait", {}, "", nullptr, 0},
    {"in the middle of a batch: the batch is still delivered",
     {"RELAY_PROBE_AWAIT_SIGTERM_IN=event"},
     three_records() + three_records() + three_records(),
     "event",
     9},
    {"while the handler initialises: the loop never waits",
     {"RELAY_PROBE_AWAIT_SIGTERM_IN=init"},
     three_records(),
     "init",
     0},
};

TEST_F(RelayProcess, SigtermEndsTheRunCleanly) {
  for (const auto& c : kTerms) {
    SCOPED_TRACE(c.title);
    std::remove(log_.c_str());
    Program child =
        probe({"-u", "/dev/null", "-"},
              {.environment = c.env, .stdin_pipe = true, .input = c.queued_before_start});
    if (c.wait_for != nullptr) {
      ASSERT_TRUE(wait_for_lines(log_, c.wait_for));
    } else {
      ASSERT_TRUE(harness::wait_until_idle(child));
    }
    ASSERT_TRUE(harness::send_signal(child, SIGTERM));
    // Keep standard input open until the program has gone: end of file must
    // not be what ends these runs.
    EXPECT_EQ(harness::exit_status(child), 0);
    Outcome run = harness::finish(child);
    EXPECT_EQ(run.err, kNullRefused);
    EXPECT_EQ(count_lines(calls(), "event"), c.events_expected);
    EXPECT_EQ(count_lines(calls(), "finalize state ok"), 1);
  }
}

TEST_F(RelayProcess, SecondarySourceEndingOnlyDropsOut) {
  write_file(dir_ + "/empty", "");
  Program child = probe({"-u", "/dev/null", "-", "empty"});
  ASSERT_TRUE(harness::wait_until_idle(child));  // ready: in its loop's wait
  // The empty file reaches end of file at once; the first source lives on.
  write_all(child.stdin_fd, three_records());
  ASSERT_TRUE(wait_for_lines(log_, "event", 3));
  ASSERT_EQ(kill(child.pid, SIGTERM), 0);
  Outcome run = harness::finish(child);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(calls(), "init 2 0 3\n" + kKeyA + "finalize state ok\n");
}

}  // namespace
