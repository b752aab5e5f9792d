// treskel run as a program on the host: its usage and open failure, files of
// recorded records (where every device request fails, so the report shows
// zeroed answers), a read that fails, and a FIFO that shows when output is
// pushed out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A run that has not finished after this long has hung; it is killed and the
// test fails instead of blocking the suite.
constexpr int kHangMilliseconds = 10000;

// The report of something that answers no device request.
constexpr char kZeroReport[] =
    "evdev driver version: 0.0.0\n"
    "vendor 0x0000 product 0x0000 version 0x0000 is on an unknown bus 0x00\n"
    "\n";

struct TreskelChild {
  pid_t pid = -1;
  int out = -1;  // the child's standard output, read end
  int err = -1;  // the child's standard error, read end
};

TreskelChild start_treskel(const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::vector<char*> argv;
  std::string program = TRESKEL_BINARY;
  argv.push_back(program.data());
  std::vector<std::string> words = args;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  TreskelChild child;
  const int failed =
      posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (failed != 0) {
    ADD_FAILURE() << "posix_spawn: " << program << ": " << std::strerror(failed);
    close(out[0]);
    close(err[0]);
    return {};
  }
  child.out = out[0];
  child.err = err[0];
  return child;
}

// Reads what arrives on `fd` into `text` until `want` is part of it, the
// writer closes, or the hang limit passes.  Gives whether `want` arrived.
bool read_until(int fd, std::string& text, const std::string& want) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliseconds);
  while (text.find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

// Reads both streams to their end, then reaps the child; -1 when it did not
// exit normally or hung.
int finish(TreskelChild& child, std::string& out, std::string& err) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliseconds);
  std::vector<pollfd> open_ends = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  while (!open_ends.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "treskel did not finish";
      kill(child.pid, SIGKILL);
      break;
    }
    if (poll(open_ends.data(), open_ends.size(), static_cast<int>(left.count())) <= 0) continue;
    for (std::size_t i = 0; i < open_ends.size();) {
      if (open_ends[i].revents == 0) {
        ++i;
        continue;
      }
      char chunk[4096];
      const ssize_t got = read(open_ends[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        (open_ends[i].fd == child.out ? out : err).append(chunk, static_cast<std::size_t>(got));
        ++i;
      } else {
        open_ends.erase(open_ends.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  close(child.out);
  close(child.err);
  int status = 0;
  if (waitpid(child.pid, &status, 0) != child.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Finished {
  int status;
  std::string out;
  std::string err;
};

Finished run_treskel(const std::vector<std::string>& args) {
  Finished result{-1, {}, {}};
  TreskelChild child = start_treskel(args);
  if (child.pid < 0) return result;
  result.status = finish(child, result.out, result.err);
  return result;
}

input_event record(long seconds, long microseconds, int type, int code, std::int32_t value) {
  input_event event{};
  event.input_event_sec = seconds;
  event.input_event_usec = microseconds;
  event.type = static_cast<std::uint16_t>(type);
  event.code = static_cast<std::uint16_t>(code);
  event.value = value;
  return event;
}

std::string bytes_of(const std::vector<input_event>& records) {
  return std::string(reinterpret_cast<const char*>(records.data()),
                     records.size() * sizeof(input_event));
}

class TreskelProcess : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/treskel_process.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr) << path;
    if (file == nullptr) return path;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    std::fclose(file);
    return path;
  }

  std::string dir_;
};

TEST_F(TreskelProcess, NoArgumentPrintsUsageWithoutNewline) {
  const Finished run = run_treskel({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Usage: treskel event_device_file");
  EXPECT_EQ(run.err, "");
}

TEST_F(TreskelProcess, MissingFileIsAnOpenFailure) {
  const std::string path = dir_ + "/missing";
  const Finished run = run_treskel({path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "open: " + path + ": " + std::strerror(ENOENT) + "\n");
}

// A descriptor that opens but cannot be read: the report, then one "read"
// message and status 1, rather than a loop on a failing read.
TEST_F(TreskelProcess, FailedReadIsReportedOnce) {
  const Finished run = run_treskel({dir_});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, kZeroReport);
  EXPECT_EQ(run.err, "read: " + dir_ + ": " + std::strerror(EISDIR) + "\n");
}

struct RecordedCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> extra_args;
  std::string dump;
};

std::vector<RecordedCase> recorded_cases() {
  const std::vector<input_event> examples = {
      record(12, 5, EV_KEY, KEY_A, 1),
      record(12, 5, EV_SYN, SYN_REPORT, 0),
      record(12, 250000, 0x05, 0, 1),
      record(12, 260000, EV_REL, REL_X, -2),
  };
  const std::string example_dump =
      "12.000005: key code 0x1e (A) value 0x1\n"
      "12.000005: sync code 0x0 (Report) value 0x0\n"
      "12.250000: unknown 0x05 code 0x0 value 0x1\n"
      "12.260000: relative code 0x0 (X) value 0xfffffffe\n";
  const std::string partial(sizeof(input_event) - 1, '\x7f');

  // More than two batches of 64, so records cross read boundaries.
  std::vector<input_event> many;
  std::string many_dump;
  for (int i = 0; i < 150; ++i) {
    many.push_back(record(100 + i, i, EV_KEY, BTN_LEFT, i % 2));
    char line[96];
    std::snprintf(line, sizeof line, "%d.%06d: key code 0x110 (Mouse Button Left) value 0x%d\n",
                  100 + i, i, i % 2);
    many_dump += line;
  }

  return {
      {"examples, partial trailing record dropped",
       bytes_of(examples) + partial.substr(0, 10),
       {},
       example_dump},
      {"second argument ignored", bytes_of(examples), {"/nonexistent"}, example_dump},
      {"three batches, one record short of a fourth", bytes_of(many) + partial, {}, many_dump},
      {"empty file", "", {}, ""},
      {"nothing but a partial record", partial, {}, ""},
  };
}

TEST_F(TreskelProcess, RecordedFileIsDumpedToItsEnd) {
  int index = 0;
  for (const RecordedCase& c : recorded_cases()) {
    const std::string path = write_file("recorded" + std::to_string(index++), c.bytes);
    std::vector<std::string> args = {path};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const Finished run = run_treskel(args);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, kZeroReport + c.dump) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

// Output to a pipe is fully buffered by stdio; the report and every batch
// must still reach the reader as soon as they are complete.  Bytes short of
// a whole record are lost with their read, not joined to the next one.
TEST_F(TreskelProcess, FifoShowsReportAndEachBatchAsTheyCome) {
  const std::string path = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
  TreskelChild child = start_treskel({path});
  ASSERT_GE(child.pid, 0);

  // The non-blocking open fails until treskel has the FIFO open for reading.
  int writer = -1;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangMilliseconds);
  while (writer < 0 && std::chrono::steady_clock::now() < deadline) {
    writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (writer < 0) {
    kill(child.pid, SIGKILL);
    std::string out, err;
    finish(child, out, err);
    FAIL() << "treskel never opened the FIFO";
  }
  ASSERT_EQ(fcntl(writer, F_SETFL, 0), 0);

  std::string out;
  EXPECT_TRUE(read_until(child.out, out, kZeroReport)) << out;
  EXPECT_EQ(out, kZeroReport);

  const std::string first = bytes_of({record(5, 1, EV_KEY, KEY_ESC, 1)});
  const std::string half(sizeof(input_event) / 2, '\x55');
  const std::string with_half = first + half;
  ASSERT_EQ(write(writer, with_half.data(), with_half.size()),
            static_cast<ssize_t>(with_half.size()));
  const std::string first_line = "5.000001: key code 0x1 (Esc) value 0x1\n";
  EXPECT_TRUE(read_until(child.out, out, first_line)) << out;

  const std::string second = bytes_of({record(6, 2, EV_SYN, SYN_REPORT, 0)});
  ASSERT_EQ(write(writer, second.data(), second.size()), static_cast<ssize_t>(second.size()));
  const std::string second_line = "6.000002: sync code 0x0 (Report) value 0x0\n";
  EXPECT_TRUE(read_until(child.out, out, second_line)) << out;

  close(writer);
  std::string err;
  EXPECT_EQ(finish(child, out, err), 0);
  EXPECT_EQ(out, kZeroReport + first_line + second_line);
  EXPECT_EQ(err, "");
}

}  // namespace
