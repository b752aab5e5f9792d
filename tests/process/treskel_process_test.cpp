// treskel run as a program on the host: its usage and open failure, files of
// recorded records (where every device request fails, so the report shows
// zeroed answers), a read that fails, and a FIFO that shows when output is
// pushed out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "expected_texts.h"
#include "files.h"
#include "programs.h"
#include "waiting.h"

namespace {

harness::Outcome run_treskel(const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  argv.insert(argv.begin(), TRESKEL_PATH);
  return harness::run_to_end(argv);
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
    dir_ = harness::scratch_directory();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write_file(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(harness::write_file(path, bytes));
    return path;
  }

  // Makes the FIFO `name` in the case's directory, starts treskel on it and
  // opens it for blocking writes once treskel has it open for reading (a
  // non-blocking open fails until then).
  void start_on_fifo(const std::string& name, harness::Program* child, int* writer) {
    const std::string path = dir_ + "/" + name;
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    *child = harness::spawn({TRESKEL_PATH, path});
    ASSERT_GT(child->pid, 0);
    ASSERT_TRUE(harness::wait_until([&] {
      *writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return *writer >= 0;
    })) << "treskel never opened the FIFO";
    ASSERT_EQ(fcntl(*writer, F_SETFL, 0), 0);
  }

  std::string dir_;
};

TEST_F(TreskelProcess, NoArgumentPrintsUsageWithoutNewline) {
  const harness::Outcome run = run_treskel({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "Usage: treskel event_device_file");
  EXPECT_EQ(run.err, "");
}

TEST_F(TreskelProcess, MissingFileIsAnOpenFailure) {
  const std::string path = dir_ + "/missing";
  const harness::Outcome run = run_treskel({path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "open: " + path + ": " + std::strerror(ENOENT) + "\n");
}

// A descriptor that opens but cannot be read: the report, then one "read"
// message and status 1, rather than a loop on a failing read.
TEST_F(TreskelProcess, FailedReadIsReportedOnce) {
  const harness::Outcome run = run_treskel({dir_});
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
    const harness::Outcome run = run_treskel(args);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.out, kZeroReport + c.dump) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
  }
}

// Output to a pipe is fully buffered by stdio; the report and every batch
// must still reach the reader as soon as they are complete.  A FIFO keeps no
// write boundaries: the bytes of a record cut by the end of a read are
// joined to the next read, and the record is printed once it is whole.
TEST_F(TreskelProcess, FifoShowsReportAndEachBatchAsTheyCome) {
  harness::Program child;
  int writer = -1;
  ASSERT_NO_FATAL_FAILURE(start_on_fifo("fifo", &child, &writer));

  // Output to a file is fully buffered by stdio, as to a pipe.
  auto shows = [&](const std::string& text) {
    return harness::wait_until(
        [&] { return harness::standard_output(child).find(text) != std::string::npos; });
  };
  ASSERT_TRUE(shows(kZeroReport)) << harness::standard_output(child);
  EXPECT_EQ(harness::standard_output(child), kZeroReport);

  const std::string first = bytes_of({record(5, 1, EV_KEY, KEY_ESC, 1)});
  const std::string second = bytes_of({record(6, 2, EV_SYN, SYN_REPORT, 0)});
  const std::size_t half = sizeof(input_event) / 2;
  const std::string with_half = first + second.substr(0, half);
  ASSERT_EQ(write(writer, with_half.data(), with_half.size()),
            static_cast<ssize_t>(with_half.size()));
  const std::string first_line = "5.000001: key code 0x1 (Esc) value 0x1\n";
  ASSERT_TRUE(shows(first_line)) << harness::standard_output(child);
  EXPECT_EQ(harness::standard_output(child), kZeroReport + first_line);

  const std::string rest = second.substr(half);
  ASSERT_EQ(write(writer, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  const std::string second_line = "6.000002: sync code 0x0 (Report) value 0x0\n";
  ASSERT_TRUE(shows(second_line)) << harness::standard_output(child);

  close(writer);
  harness::Outcome run = harness::finish(child);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kZeroReport + first_line + second_line);
  EXPECT_EQ(run.err, "");
}

// A recording fed through a FIFO in pieces of 1000 bytes, each written once
// the records before it are shown, so that every piece ends inside a
// record: every record comes out whole, none lost or misread.
TEST_F(TreskelProcess, FifoFedInPiecesSplittingRecordsLosesNone) {
  harness::Program child;
  int writer = -1;
  ASSERT_NO_FATAL_FAILURE(start_on_fifo("pieces", &child, &writer));

  std::vector<input_event> records;
  std::vector<std::string> lines;
  for (int i = 0; i < 150; ++i) {
    records.push_back(record(200 + i, 7 * i, EV_REL, REL_X, i - 75));
    char line[96];
    std::snprintf(line, sizeof line, "%d.%06d: relative code 0x0 (X) value 0x%x\n", 200 + i, 7 * i,
                  static_cast<unsigned>(i - 75));
    lines.emplace_back(line);
  }
  const std::string bytes = bytes_of(records);
  constexpr std::size_t kPiece = 1000;
  static_assert(kPiece % sizeof(input_event) != 0);
  std::string expected = kZeroReport;
  std::size_t shown = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::string piece = bytes.substr(at, kPiece);
    ASSERT_EQ(write(writer, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    const std::size_t whole = (at + piece.size()) / sizeof(input_event);
    for (; shown < whole; ++shown) expected += lines[shown];
    // A piece that never shows ends the case: the next would wait as long.
    ASSERT_TRUE(harness::wait_until([&] { return harness::standard_output(child) == expected; }))
        << "after " << at + piece.size() << " bytes:\n"
        << harness::standard_output(child);
  }
  close(writer);
  harness::Outcome run = harness::finish(child);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(shown, records.size());
  EXPECT_EQ(run.err, "");
}

}  // namespace
