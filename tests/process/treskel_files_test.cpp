// treskel pointed at files that are no event device: every one gives the
// report of a device that answers nothing, then dumps the whole records the
// file holds or says why it cannot, never crashes, and modifies nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "files.h"
#include "programs.h"
#include "snapshot.h"

namespace {

std::string random_bytes(std::size_t count) {
  std::mt19937 generator(20261222);
  std::string bytes(count, '\0');
  for (char& b : bytes) b = static_cast<char>(generator() & 0xff);
  return bytes;
}

struct FileCase {
  const char* title;
  std::string path;        // relative to the working directory, or absolute
  std::string fifo_input;  // written to the path as a FIFO once treskel has opened it
  std::string err;
  int status;
  bool reported;   // the report of a device that answers nothing comes first
  int dump_lines;  // lines after the report
};

const std::size_t kRecord = sizeof(input_event);
const std::string kRandom = random_bytes(1000);  // 41 whole records and 16 bytes

const std::vector<FileCase> kCases = {
    {"a directory", "adir", "", "read: adir: Is a directory\n", 1, true, 0},
    {"a symlink to a directory", "dirlink", "", "read: dirlink: Is a directory\n", 1, true, 0},
    {"the null device", "/dev/null", "", "", 0, true, 0},
    {"an empty file", "empty", "", "", 0, true, 0},
    {"a file of random bytes", "random", "", "", 0, true, static_cast<int>(1000 / kRecord)},
    {"a FIFO fed random bytes", "afifo", kRandom, "", 0, true, static_cast<int>(1000 / kRecord)},
    {"a socket", "asocket", "", "open: asocket: No such device or address\n", 1, false, 0},
};

class TreskelFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = harness::scratch_directory();
    ASSERT_FALSE(dir_.empty());
    ASSERT_EQ(mkdir((dir_ + "/adir").c_str(), 0755), 0);
    ASSERT_EQ(symlink("adir", (dir_ + "/dirlink").c_str()), 0);
    harness::write_file(dir_ + "/empty", "");
    harness::write_file(dir_ + "/random", kRandom);
    ASSERT_EQ(mkfifo((dir_ + "/afifo").c_str(), 0644), 0);
    socket_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socket_path = dir_ + "/asocket";
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  void TearDown() override {
    close(socket_);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;
  int socket_ = -1;
};

TEST_F(TreskelFiles, NonDevicesEndCleanlyAndStayUnchanged) {
  for (const FileCase& c : kCases) {
    SCOPED_TRACE(c.title);
    auto before = snapshot(dir_);
    harness::Program child = harness::spawn({TRESKEL_PATH, c.path}, {.cwd = dir_});
    if (!c.fifo_input.empty()) {
      // Blocks until treskel has the FIFO open for reading.
      int fifo = open((dir_ + "/" + c.path).c_str(), O_WRONLY | O_CLOEXEC);
      ASSERT_GE(fifo, 0);
      ASSERT_EQ(write(fifo, c.fifo_input.data(), c.fifo_input.size()),
                static_cast<ssize_t>(c.fifo_input.size()));
      close(fifo);
    }
    harness::Outcome run = harness::finish(child);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    std::string dump = run.out;
    if (c.reported) {
      ASSERT_EQ(run.out.substr(0, kZeroReport.size()), kZeroReport);
      dump = run.out.substr(kZeroReport.size());
    } else {
      EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(static_cast<int>(harness::lines_of(dump).size()), c.dump_lines);
    EXPECT_EQ(snapshot(dir_), before);
  }
}

// The report and the dump are treskel's whole answer: one that cannot be
// written ends the run with a message and status 1, at the first flush.
TEST_F(TreskelFiles, OutputThatCannotBeWrittenEndsTheRun) {
  for (const char* path : {"empty", "random"}) {
    SCOPED_TRACE(path);
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    harness::Outcome run =
        harness::run_to_end({TRESKEL_PATH, path}, {.stdout_fd = full, .cwd = dir_});
    close(full);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "write: standard output: No space left on device\n");
  }
}

}  // namespace
