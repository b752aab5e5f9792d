// Hostile command lines against every relay program: empty words, paths
// longer than a line or than the system allows, thousands of device names,
// and uinput paths that name no uinput node.  Each must end with a clear
// message or run as usual, never crash, and modify no file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "files.h"
#include "process_state.h"
#include "programs.h"
#include "snapshot.h"
#include "terminal.h"

namespace {

struct Program {
  const char* title;
  const char* path;
  bool probe;  // the recording handler, whose calls are checked too
};

const std::vector<Program> kPrograms = {
    {"relay_probe", RELAY_PROBE_PATH, true},
#ifdef QUILLANE_PATH
    {"quillane", QUILLANE_PATH, false},
#endif
#ifdef VANTOREL_PATH
    {"vantorel", VANTOREL_PATH, false},
#endif
};

// The error line for an object too long to be shown whole: 512 bytes, the
// object's end after "...".
std::string cut_line(const std::string& step, const std::string& object, const std::string& text) {
  std::size_t shown = 512 - (step.size() + 2 + 3 + 2 + text.size() + 1);
  return step + ": ..." + object.substr(object.size() - shown) + ": " + text + "\n";
}

std::vector<std::string> repeated(const std::string& word, int times) {
  return std::vector<std::string>(static_cast<std::size_t>(times), word);
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct HostileCase {
  const char* title;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
  bool reaches_handler;              // init and finalize run, so the handler may add to the output
  std::optional<std::string> calls;  // the probe's calls; not compared when absent
  rlim_t open_files = 0;             // the soft limit on open files, when the case sets one
};

const std::string kLongName(5000, 'n');  // longer than a path component may be
// A path that exists in every part but its last and is longer than a line.
const std::string kDeepMissing = [] {
  std::string path;
  while (path.size() < 3000) path += "./";
  return path + "missing";
}();
const std::string kHugeWord(100000, 'w');  // near the kernel's limit for one argument

const std::vector<HostileCase> kCases = {
    {"an empty word as device name",
     {"-u", "/dev/null", ""},
     kNotice,
     kNullRefused + "open: : No such file or directory\n",
     66,
     false,
     ""},
    {"an empty word as uinput path",
     {"-u", "", "-"},
     kNotice,
     "open: : No such file or directory\n",
     0,
     true,
     "init 1 0\nfinalize state ok\n"},
    {"a device name longer than a path component may be",
     {"-u", "/dev/null", kLongName},
     kNotice,
     kNullRefused + cut_line("open", kLongName, "File name too long"),
     1,
     false,
     ""},
    {"a device path longer than a line",
     {"-u", "/dev/null", kDeepMissing},
     kNotice,
     kNullRefused + cut_line("open", kDeepMissing, "No such file or directory"),
     66,
     false,
     ""},
    {"a uinput path longer than a line",
     {"-u", kDeepMissing, "-"},
     kNotice,
     cut_line("open", kDeepMissing, "No such file or directory"),
     0,
     true,
     "init 1 0\nfinalize state ok\n"},
    {"a device name of 100000 bytes",
     {"-u", "/dev/null", kHugeWord},
     kNotice,
     kNullRefused + cut_line("open", kHugeWord, "File name too long"),
     1,
     false,
     ""},
    {"3000 device names at an open-file limit of 1024",
     joined({"-u", "/dev/null"}, repeated("afile", 3000)), kNotice,
     kNullRefused + "open: afile: Too many open files\n", 1, false, "", 1024},
    {"3000 device names past the select limit",
     joined({"-u", "/dev/null"}, repeated("afile", 3000)), kNotice,
     kNullRefused +
         "open: afile: descriptor number 1024 is too high for select, which watches 0 to "
         "1023\n",
     1, false, "", 4096},
    // A character device of another driver than evdev would be read as
    // records of garbage (mousedev's nodes, a terminal) or of nothing.
    {"a character device that is no event device as a source",
     {"-u", "/dev/null", "-", "/dev/null"},
     kNotice,
     kNullRefused + "open: /dev/null: not an event device (name a /dev/input/event* node)\n",
     1,
     false,
     ""},
    {"the same as the first source",
     {"-u", "/dev/null", "/dev/full", "afile"},
     kNotice,
     kNullRefused + "open: /dev/full: not an event device (name a /dev/input/event* node)\n",
     1,
     false,
     ""},
    {"3000 device names of which the last is missing",
     joined({"-u", "/dev/null"}, joined(repeated("-", 2999), {"missing"})), kNotice,
     kNullRefused + "open: missing: No such file or directory\n", 66, false, ""},
    {"standard input named 3000 times", joined({"-u", "/dev/null"}, repeated("-", 3000)), kNotice,
     kNullRefused, 0, true, std::nullopt},
    {"a uinput path that is a directory",
     {"-u", "adir", "-"},
     kNotice,
     "open: adir: Is a directory\n",
     0,
     true,
     "init 1 0\nfinalize state ok\n"},
    {"a uinput path that is a FIFO",
     {"-u", "afifo", "-"},
     kNotice,
     "open: afifo: not a character device\n",
     0,
     true,
     "init 1 0\nfinalize state ok\n"},
    {"a uinput path that is a regular file",
     {"-u", "afile", "-"},
     kNotice,
     "open: afile: not a character device\n",
     0,
     true,
     "init 1 0\nfinalize state ok\n"},
    {"a uinput path that is a symlink to a regular file",
     {"-u", "alink", "-"},
     kNotice,
     "open: alink: not a character device\n",
     0,
     true,
     "init 1 0\nfinalize state ok\n"},
    {"a uinput path that is a full character device",
     {"-u", "/dev/full", "-"},
     kNotice,
     "open: /dev/full: not a uinput device\n",
     0,
     true,
     "init 1 0\nfinalize state ok\n"},
    {"a device path through a regular file",
     {"-u", "/dev/null", "afile/event0"},
     kNotice,
     kNullRefused + "open: afile/event0: Not a directory\n",
     1,
     false,
     ""},
    {"a device path that is a symlink loop",
     {"-u", "/dev/null", "aloop"},
     kNotice,
     kNullRefused + "open: aloop: Too many levels of symbolic links\n",
     1,
     false,
     ""},
};

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harness::scratch_directory();
    ASSERT_FALSE(dir_.empty());
    work_ = dir_ + "/work";
    log_ = dir_ + "/calls.log";
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((work_ + "/adir").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((work_ + "/afifo").c_str(), 0644), 0);
    harness::write_file(work_ + "/afile", "precious bytes that must survive\n");
    ASSERT_EQ(symlink("afile", (work_ + "/alink").c_str()), 0);
    ASSERT_EQ(symlink("aloop", (work_ + "/aloop").c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string work_;
  std::string log_;
};

TEST_F(Hostile, CommandLinesEndWithAClearMessageAndModifyNothing) {
  for (const Program& program : kPrograms) {
    for (const HostileCase& c : kCases) {
      SCOPED_TRACE(std::string(program.title) + ": " + c.title);
      // A wrapper (valgrind, in the memcheck run) keeps a descriptor limit
      // of its own, so a lowered limit would not reach the program.
      if (c.open_files != 0 && std::getenv("VELMORA_TEST_WRAPPER") != nullptr) continue;
      std::remove(log_.c_str());
      auto before = snapshot(work_);

      std::vector<std::string> args = c.args;
      args.insert(args.begin(), program.path);
      rlimit saved{};
      ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
      if (c.open_files != 0) {
        rlimit lowered{c.open_files, saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
      }
      harness::Program child =
          harness::spawn(args, {.environment = {"RELAY_PROBE_LOG=" + log_}, .cwd = work_});
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      harness::Outcome run = harness::finish(child);

      if (program.probe || !c.reaches_handler) {
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.status, c.status);
      } else {
        // A real handler may add its own words once it runs; the framework's
        // come first, and the run still ends by itself, with 0 or 1.
        EXPECT_EQ(run.out.substr(0, c.out.size()), c.out);
        EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
        EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
      }
      if (program.probe) {
        std::string calls = harness::read_file(log_);
        if (c.calls) {
          EXPECT_EQ(calls, *c.calls);
        }
        bool finalized = calls.find("finalize state ok\n") != std::string::npos;
        EXPECT_EQ(finalized, c.reaches_handler);
      }
      EXPECT_EQ(snapshot(work_), before);
    }
  }
}

// A program started with standard input closed and "-" named as a source
// has no standard input to read: descriptor 0 is nobody's, or was given to
// the uinput node or to a source that opened before.  It must end like a
// source that cannot be opened, at once and with status 1, instead of
// waiting on a descriptor that is not there (every select failing, at full
// speed, until killed) or reading whatever took its number.
TEST_F(Hostile, ClosedStandardInputNamedAsASourceEndsTheRun) {
  struct Case {
    const char* title;
    std::vector<std::string> args;
    std::string err;
    std::string calls;
  };
  const std::string kNoStandardInput = "open: standard input: Bad file descriptor\n";
  const std::vector<Case> cases = {
      {"no virtual device: descriptor 0 is nobody's",
       {"-u", "/nonexistent", "-"},
       "open: /nonexistent: No such file or directory\n" + kNoStandardInput,
       ""},
      {"standard input named twice",
       {"-u", "/nonexistent", "-", "-"},
       "open: /nonexistent: No such file or directory\n" + kNoStandardInput,
       ""},
      {"the uinput node had descriptor 0 for a while",
       {"-u", "/dev/null", "-"},
       kNullRefused + kNoStandardInput,
       ""},
      {"a source named before it holds descriptor 0",
       {"-u", "/nonexistent", "afile", "-"},
       "open: /nonexistent: No such file or directory\n" + kNoStandardInput,
       ""},
  };
  for (const Program& program : kPrograms) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program.title) + ": " + c.title);
      std::remove(log_.c_str());
      std::vector<std::string> args = {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-", program.path};
      args.insert(args.end(), c.args.begin(), c.args.end());
      harness::Program child =
          harness::spawn(args, {.environment = {"RELAY_PROBE_LOG=" + log_}, .cwd = work_});
      harness::Outcome run = harness::finish(child);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, kNotice);
      EXPECT_EQ(run.err, c.err);
      if (program.probe) {
        EXPECT_EQ(harness::read_file(log_), c.calls);
      }
    }
  }
}

// A terminal named with -u (as root, -u /dev/tty1 is one slip away) gets
// not one byte: it is refused before the device description, or any uinput
// request, could reach it.
TEST_F(Hostile, ATerminalNamedAsUinputNodeReceivesNothing) {
  std::optional<harness::Terminal> terminal = harness::open_terminal();
  ASSERT_TRUE(terminal);
  for (const Program& program : kPrograms) {
    SCOPED_TRACE(program.title);
    harness::Outcome run = harness::run_to_end({program.path, "-u", terminal->path, "-"},
                                               {.environment = {"RELAY_PROBE_LOG=" + log_}});
    EXPECT_EQ(run.out.substr(0, kNotice.size()), kNotice);
    const std::string refused = "open: " + terminal->path + ": not a uinput device\n";
    EXPECT_EQ(run.err.substr(0, refused.size()), refused);
    EXPECT_TRUE(harness::received_nothing(*terminal)) << "the terminal received bytes";
  }
  harness::close_terminal(*terminal);
}

// A usage or version text that cannot be written is a failure, said on
// standard error: a script would otherwise take an empty or cut text for the
// answer, with status 0.
TEST_F(Hostile, ATextThatCannotBeWrittenFailsTheRun) {
  struct Output {
    const char* title;
    const char* redirection;  // of standard output, for the shell
    std::string err;
  };
  const std::vector<Output> outputs = {
      {"a full device", ">/dev/full", "write: standard output: No space left on device\n"},
      {"closed", ">&-", "write: standard output: Bad file descriptor\n"},
  };
  for (const Program& program : kPrograms) {
    for (const Output& output : outputs) {
      for (const char* option : {"-h", "--help", "-v", "--version"}) {
        SCOPED_TRACE(std::string(program.title) + " " + option + ", standard output " +
                     output.title);
        std::string script = std::string("exec \"$0\" \"$@\" ") + output.redirection;
        harness::Outcome run =
            harness::run_to_end({"/bin/sh", "-c", script, program.path, option},
                                {.environment = {"RELAY_PROBE_LOG=" + log_}, .cwd = work_});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, output.err);
      }
    }
  }
}

// A FIFO named as device may never get a writer.  Its open does not wait
// for one, so SIGTERM ends the run at any moment of set-up; a FIFO without a
// writer is then a source with nothing to read, and the relay waits in its
// loop's select.  SIGTERM there ends the run with status 0, the handler
// initialised and finalised once.  (A SIGTERM raised during set-up, before
// the open, is a VM case: only a real uinput node gets that far.)
TEST_F(Hostile, SigtermEndsARunWhoseFifoHasNoWriter) {
  harness::Program child =
      harness::spawn({RELAY_PROBE_PATH, "-u", "/dev/null", "afifo"},
                     {.environment = {"RELAY_PROBE_LOG=" + log_}, .cwd = work_});
  ASSERT_TRUE(harness::wait_for_lines(log_, "init"));
  ASSERT_TRUE(harness::wait_until([&] {
    std::optional<long> call = harness::sleeping_syscall(child.pid);
    return call && (*call == SYS_select || *call == SYS_pselect6);
  })) << harness::where_it_waits(child.pid);
  ASSERT_TRUE(harness::send_signal(child, SIGTERM));
  harness::Outcome run = harness::finish(child);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kNotice);
  EXPECT_EQ(run.err, kNullRefused);
  EXPECT_EQ(harness::read_file(log_), "init 1 3\nfinalize state ok\n");
}

// A writer that comes later is read as from any source: what it writes is
// handed over, and its close is the FIFO's end of file, which ends a run
// whose first source it is, with status 0.
TEST_F(Hostile, AFifoWriterThatComesLaterIsRead) {
  harness::Program child =
      harness::spawn({RELAY_PROBE_PATH, "-u", "/dev/null", "afifo"},
                     {.environment = {"RELAY_PROBE_LOG=" + log_}, .cwd = work_});
  ASSERT_TRUE(harness::wait_until_idle(child));
  input_event ev{};
  ev.type = EV_KEY;
  ev.code = KEY_A;
  ev.value = 1;
  // Opens at once: the relay holds the FIFO open for reading.
  int writer = open((work_ + "/afifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(writer, 0) << std::strerror(errno);
  ASSERT_EQ(write(writer, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
  ASSERT_TRUE(harness::wait_for_lines(log_, "event"));
  close(writer);
  harness::Outcome run = harness::finish(child);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, kNullRefused);
  // At its end of file the source closes the frame it left open and lets
  // go of the key it holds.
  EXPECT_EQ(harness::read_file(log_),
            "init 1 3\nevent 3 1 30 1 queued 0 state ok\nevent 3 0 0 0 queued 0 state ok\n"
            "event 3 1 30 0 queued 0 state ok\nevent 3 0 0 0 queued 0 state ok\n"
            "finalize state ok\n");
}

}  // namespace
