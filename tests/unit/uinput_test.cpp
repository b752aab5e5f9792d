// The virtual device's own unit: set-up failures, removal and the emit
// operations, with pipes and files standing where the uinput node would be.
// Its success path against the real driver is proven in the VM test bed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "datagram_device.h"
#include "relay.h"
#include "terminal.h"

// The rest of the framework, as far as this unit needs it: the handler
// entries that set-up uses.
extern const char name[] = "unittest";
extern const char description[] = "";
extern const char version_information[] = "\n";

namespace {

int set_event_bits_calls = 0;
int set_event_bits_fd = -1;

}  // namespace

void set_event_bits(int uinput_fd, int /*count*/, const int* /*fds*/) {
  ++set_event_bits_calls;
  set_event_bits_fd = uinput_fd;
}

namespace {

class Emit : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0);
    ui_fd = pipe_[1];
  }
  void TearDown() override {
    ui_fd = -1;
    close(pipe_[0]);
    close(pipe_[1]);
  }
  // The next record the device end would have received, if any.
  bool next(input_event* ev) {
    return read(pipe_[0], ev, sizeof *ev) == static_cast<ssize_t>(sizeof *ev);
  }
  int pipe_[2] = {-1, -1};
};

TEST_F(Emit, SendEventWritesOneRecordStampedWithTheTimeOfDay) {
  timespec before{};
  timespec after{};
  clock_gettime(CLOCK_REALTIME, &before);
  send_event(EV_KEY, KEY_HOME, 1);
  clock_gettime(CLOCK_REALTIME, &after);

  input_event ev{};
  ASSERT_TRUE(next(&ev));
  EXPECT_EQ(ev.type, EV_KEY);
  EXPECT_EQ(ev.code, KEY_HOME);
  EXPECT_EQ(ev.value, 1);
  long long stamp = ev.input_event_sec * 1000000LL + ev.input_event_usec;
  EXPECT_GE(stamp, before.tv_sec * 1000000LL + before.tv_nsec / 1000);
  EXPECT_LE(stamp, after.tv_sec * 1000000LL + after.tv_nsec / 1000);
  EXPECT_FALSE(next(&ev)) << "no synchronization record is added";
}

TEST_F(Emit, ReportScrollWritesTheNegatedAmount) {
  struct Case {
    std::int32_t amount;
    std::int32_t value;
  };
  const Case cases[] = {{1, -1}, {-2, 2}, {0, 0}, {INT32_MAX, -INT32_MAX}, {INT32_MIN, INT32_MIN}};
  for (const auto& c : cases) {
    report_scroll(c.amount);
    input_event ev{};
    ASSERT_TRUE(next(&ev));
    EXPECT_EQ(ev.type, EV_REL);
    EXPECT_EQ(ev.code, REL_WHEEL);
    EXPECT_EQ(ev.value, c.value) << "amount " << c.amount;
  }
}

TEST_F(Emit, TwoEmitsAreTwoRecordsInOrder) {
  send_event(EV_REL, REL_X, 5);
  send_event(EV_REL, REL_Y, -5);
  input_event first{};
  input_event second{};
  ASSERT_TRUE(next(&first));
  ASSERT_TRUE(next(&second));
  EXPECT_EQ(first.code, REL_X);
  EXPECT_EQ(second.code, REL_Y);
  EXPECT_EQ(second.value, -5);
  EXPECT_FALSE(next(&first));
}

TEST_F(Emit, WithoutADeviceNothingIsWrittenOrSaid) {
  ui_fd = -1;
  testing::internal::CaptureStderr();
  send_event(EV_KEY, KEY_END, 1);
  report_scroll(3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  input_event ev{};
  EXPECT_FALSE(next(&ev));
}

TEST_F(Emit, AFailedWriteIsReportedAndTheDeviceStays) {
  ui_fd = pipe_[0];  // the read end: every write fails
  testing::internal::CaptureStderr();
  send_event(EV_KEY, KEY_END, 1);
  report_scroll(1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "send_event: Bad file descriptor\nsend_event: Bad file descriptor\n");
  EXPECT_EQ(ui_fd, pipe_[0]);
}

// ---- one write per pass ---------------------------------------------------------

// A datagram socket stands for the device: each read returns exactly one
// write, so the reads show how the records were grouped into writes.
class Gather : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, device_), 0);
    ui_fd = device_[0];
  }
  void TearDown() override {
    ui_fd = -1;
    close(device_[0]);
    close(device_[1]);
  }
  // The codes of the records of each write received so far, one entry per write.
  std::vector<std::vector<int>> writes() { return writes_received(device_[1], code_of); }
  int device_[2] = {-1, -1};
};

using Writes = std::vector<std::vector<int>>;

TEST_F(Gather, WhatAPassEmitsIsOneWriteAndEverythingElseIsWrittenAtOnce) {
  send_event(EV_REL, 1, 1);
  report_scroll(1);
  EXPECT_EQ(writes(), (Writes{{1}, {REL_WHEEL}})) << "outside a pass, one write per record";

  start_gathering();
  send_event(EV_REL, 2, 1);
  report_scroll(2);
  send_event(EV_SYN, 3, 0);
  EXPECT_EQ(writes(), Writes{}) << "nothing is written while the pass is handed over";
  write_gathered();
  EXPECT_EQ(writes(), (Writes{{2, REL_WHEEL, 3}}));

  write_gathered();  // a second end, or an empty pass, writes nothing
  start_gathering();
  write_gathered();
  send_event(EV_REL, 4, 1);
  EXPECT_EQ(writes(), (Writes{{4}})) << "after the pass, at once again";
}

TEST_F(Gather, AFullBufferIsWrittenAtOnceAndTheRestWithThePass) {
  start_gathering();
  for (int i = 0; i < 130; ++i) send_event(EV_REL, static_cast<std::uint16_t>(i), 1);
  Writes full = writes();
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0].size(), 128u);
  EXPECT_EQ(full[0].back(), 127);
  write_gathered();
  EXPECT_EQ(writes(), (Writes{{128, 129}}));
}

TEST_F(Gather, AFailedWriteOfAPassIsReportedOnceWithWhatWasLost) {
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ui_fd = pipe_fds[0];  // the read end: every write fails
  testing::internal::CaptureStderr();
  start_gathering();
  for (int i = 0; i < 3; ++i) send_event(EV_REL, REL_X, i);
  write_gathered();
  start_gathering();
  send_event(EV_REL, REL_X, 3);
  write_gathered();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "send_event: 3 records lost: Bad file descriptor\n"
            "send_event: Bad file descriptor\n");
  EXPECT_EQ(ui_fd, pipe_fds[0]) << "the device stays";
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// A file that may grow by 100 bytes only: the first write of a batch stops
// there, the next one fails, and the report counts what did not go out.
TEST_F(Gather, AShortWriteGoesOnWithTheRestAndReportsWhatWasLost) {
  char path[] = "/tmp/velmora-short-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  ui_fd = file;
  sighandler_t saved_handler = signal(SIGXFSZ, SIG_IGN);  // EFBIG instead of the signal
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);

  start_gathering();
  for (int i = 0; i < 10; ++i) send_event(EV_REL, REL_X, i);
  testing::internal::CaptureStderr();
  rlimit small{100, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  write_gathered();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  signal(SIGXFSZ, saved_handler);

  // 240 bytes, of which 100 went out: 140 bytes are six records, one torn.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "send_event: 6 records lost: File too large\n");
  input_event first[5];
  EXPECT_EQ(pread(file, first, sizeof first, 0), 100);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(first[i].value, i);
  close(file);
  unlink(path);
}

// vantorel's tick emits from a signal handler while the main flow is
// anywhere, also inside an emit or the write of a pass.  Ticks come every
// 100 us here while passes are gathered and written without pause; however
// they fall, every record must reach the device exactly once, the main
// flow's in order, and each tick's frame whole, as it was emitted.
std::atomic<std::int32_t> ticks{0};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// runs in signal context: emits only, as a handler's tick does.
void tick(int) {
  int saved = errno;
  std::int32_t n = ticks.fetch_add(1);
  send_event(EV_REL, REL_X, n);
  send_event(EV_REL, REL_Y, n);
  send_event(EV_SYN, SYN_REPORT, n);
  errno = saved;
}

TEST(GatherWithTicks, EveryRecordArrivesOnceAndTheTicksFramesStayWhole) {
  char path[] = "/tmp/velmora-ticks-XXXXXX";
  int file = mkstemp(path);
  ASSERT_GE(file, 0);
  ui_fd = file;
  ticks = 0;
  struct sigaction action {};
  action.sa_handler = tick;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // as vantorel's tick
  struct sigaction saved_action {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &saved_action), 0);
  itimerval every{{0, 100}, {0, 100}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

  // Passes of five records until enough ticks have come; how many fall into
  // a pass, an emit or a write depends on the machine, the outcome must not.
  std::int32_t passes = 0;
  while (passes < 2000 || ticks.load() < 200) {
    start_gathering();
    for (std::int32_t r = 0; r < 5; ++r) send_event(EV_KEY, KEY_A, passes * 5 + r);
    write_gathered();
    ++passes;
  }
  itimerval off{};
  ASSERT_EQ(setitimer(ITIMER_REAL, &off, nullptr), 0);
  // A tick may still be pending (valgrind delivers signals late); ignoring
  // the signal discards it before the saved action, the default, returns.
  signal(SIGALRM, SIG_IGN);
  ASSERT_EQ(sigaction(SIGALRM, &saved_action, nullptr), 0);
  ui_fd = -1;

  off_t size = lseek(file, 0, SEEK_END);
  std::vector<input_event> written(static_cast<std::size_t>(size) / sizeof(input_event));
  ASSERT_EQ(pread(file, written.data(), written.size() * sizeof(input_event), 0), size);
  close(file);
  unlink(path);

  std::int32_t main_next = 0;
  std::vector<int> tick_seen(static_cast<std::size_t>(ticks.load()), 0);
  for (std::size_t i = 0; i < written.size(); ++i) {
    const input_event& ev = written[i];
    if (ev.type == EV_KEY) {
      ASSERT_EQ(ev.value, main_next) << "record " << i;
      ++main_next;
      continue;
    }
    ASSERT_EQ(ev.code, REL_X) << "record " << i << ": a tick's frame does not start here";
    ASSERT_LE(i + 2, written.size() - 1);
    ASSERT_EQ(written[i + 1].code, REL_Y) << "record " << i + 1;
    ASSERT_EQ(written[i + 2].type, EV_SYN) << "record " << i + 2;
    ASSERT_EQ(written[i + 1].value, ev.value);
    ASSERT_EQ(written[i + 2].value, ev.value);
    ASSERT_GE(ev.value, 0);
    ASSERT_LT(ev.value, static_cast<std::int32_t>(tick_seen.size()));
    ++tick_seen[static_cast<std::size_t>(ev.value)];
    i += 2;
  }
  EXPECT_EQ(main_next, passes * 5);
  for (std::size_t t = 0; t < tick_seen.size(); ++t) EXPECT_EQ(tick_seen[t], 1) << "tick " << t;
}

TEST(UinputClose, ClosesOnceAndThenDoesNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ui_fd = fds[1];
  uinput_close();
  EXPECT_EQ(ui_fd, -1);
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1) << "the descriptor is closed";
  uinput_close();
  EXPECT_EQ(ui_fd, -1);
  close(fds[0]);
}

const std::string kNotice =
    "uinput initialization failed. Make sure uinput module is loaded or available in the "
    "kernel.  Continue anyway.\n";

// Set-up paths that end without a device: each is reported, followed by the
// notice.
TEST(UinputOpen, FailuresLeaveNoDeviceAndTheRunGoesOn) {
  char dir[] = "/tmp/velmora-uinput-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string regular = std::string(dir) + "/regular";
  { std::ofstream(regular) << "keep me"; }
  struct Case {
    std::string path;
    std::string err;
    int set_event_bits_calls;
  };
  const Case cases[] = {
      {"/nonexistent/uinput", "open: /nonexistent/uinput: No such file or directory\n", 0},
      {dir, "open: " + std::string(dir) + ": Is a directory\n", 0},
      {regular, "open: " + regular + ": not a character device\n", 0},
      {"/dev/null", "open: /dev/null: not a uinput device\n", 0},
      {"/dev/full", "open: /dev/full: not a uinput device\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    set_event_bits_calls = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uinput_open(c.path.c_str());
    // The sources are opened between the two steps; a node that failed
    // makes the second do nothing, and the notice is said once.
    const int sources[] = {0};
    uinput_create(c.path.c_str(), 1, sources);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNotice);
    EXPECT_EQ(ui_fd, -1);
    EXPECT_FALSE(virtual_device_exists());
    EXPECT_EQ(set_event_bits_calls, c.set_event_bits_calls);
  }
  std::ifstream in(regular);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep me");
  std::remove(regular.c_str());
  rmdir(dir);
}

// A terminal named as the node (a slip of the hand, as root: -u /dev/tty1)
// is refused before anything reaches it, and does not become the relay's
// controlling terminal on the way: a relay started by a service has none,
// and one it took would bring it the terminal's hang-up and job signals.
TEST(UinputOpen, ATerminalNamedAsTheNodeGetsNothingAndIsNotTaken) {
  std::optional<harness::Terminal> terminal = harness::open_terminal();
  ASSERT_TRUE(terminal);
  int err_pipe[2];
  ASSERT_EQ(pipe2(err_pipe, O_CLOEXEC), 0);

  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A new session has no controlling terminal, so the first terminal it
    // opens without O_NOCTTY becomes its own.
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (setsid() < 0 || quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 ||
        dup2(err_pipe[1], STDERR_FILENO) < 0) {
      _exit(2);
    }
    uinput_open(terminal->path.c_str());
    int controlling = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    _exit(controlling < 0 && ui_fd.load() < 0 ? 0 : 1);
  }
  close(err_pipe[1]);
  std::string err;
  char chunk[256];
  ssize_t got;
  while ((got = read(err_pipe[0], chunk, sizeof chunk)) > 0) {
    err.append(chunk, static_cast<std::size_t>(got));
  }
  close(err_pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the terminal became the controlling terminal, or was kept as the node";
  EXPECT_EQ(err, "open: " + terminal->path + ": not a uinput device\n");
  EXPECT_TRUE(harness::received_nothing(*terminal)) << "the terminal received bytes";
  harness::close_terminal(*terminal);
}

}  // namespace
