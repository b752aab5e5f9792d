// The virtual device's own unit: set-up failures, removal and the emit
// operations, with pipes and files standing where the uinput node would be.
// Its success path against the real driver is proven in the VM test bed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "relay.h"

// The rest of the framework, as far as this unit needs it: the handler
// entries that set-up uses.
extern const char name[] = "unittest";
extern const char description[] = "";
extern const char version_information[] = "\n";

namespace {

int set_event_bits_calls = 0;
int set_event_bits_fd = -1;

}  // namespace

void set_event_bits(int uinput_fd) {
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
      {"/dev/null", "ioctl: /dev/null: Inappropriate ioctl for device\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    set_event_bits_calls = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    uinput_open(c.path.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNotice);
    EXPECT_EQ(ui_fd, -1);
    EXPECT_EQ(set_event_bits_calls, c.set_event_bits_calls);
  }
  std::ifstream in(regular);
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep me");
  std::remove(regular.c_str());
  rmdir(dir);
}

}  // namespace
