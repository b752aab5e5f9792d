// The event loop's own unit, driven with pipes as sources and a recording
// handle_event.  Everything a case writes is in the pipes before the loop
// starts and their write ends are closed, so the first pass finds every
// source ready, and the run ends at the first source's end of file.  Where
// the handler relays what it gets, a datagram socket stands for the device:
// it keeps the bounds of each write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "datagram_device.h"
#include "hand_over.h"
#include "relay.h"
#include "source_state.h"
#include "stuck_loop.h"
#include "transcripts.h"

namespace {

// What the loop handed over: the source by its first place in the list, and
// the value.
struct Handed {
  int source;
  std::int32_t value;
  bool operator==(const Handed&) const = default;
};

std::vector<int> listed_fds;  // the descriptors the case gave the loop
std::vector<Handed> handed;
int copies_emitted = 0;  // how often handle_event relays each record
// When handle_event gets a record with this value, it closes this
// descriptor: a case's way to end a source at a given point of the run.
std::int32_t close_at_value = -1;
int close_on_handing = -1;
// When it gets a record with this value, it stops the run as SIGTERM does.
std::int32_t stop_at_value = -1;
// Called for every record handed on: a case's way to send more while the
// loop runs.
std::function<void()> feed;

}  // namespace

// The handler side that the device's set-up would use; no case sets it up.
extern const char name[] = "looptest";
extern const char description[] = "";
extern const char version_information[] = "\n";
void set_event_bits(int, int, const int*) {}

void handle_event(int fd, HandlerState*, input_event ev) {
  // The cases' sources send motion only, never a SYN_REPORT: the one that
  // closes a source's last frame when it leaves is the framework's, and
  // source_state_test looks at it.
  if (ev.type == EV_SYN) return;
  int source = -1;
  for (std::size_t i = 0; i < listed_fds.size(); ++i) {
    if (listed_fds[i] == fd) {
      source = static_cast<int>(i);
      break;
    }
  }
  handed.push_back({source, ev.value});
  if (ev.value == close_at_value) close(close_on_handing);
  if (ev.value == stop_at_value) running = -SIGTERM;
  for (int i = 0; i < copies_emitted; ++i) send_event(ev.type, ev.code, ev.value);
  if (feed) feed();
}

namespace {

// One record as a source delivers it: its kernel time stamp, and a value
// that tells the records apart.
struct Stamped {
  long sec;
  long usec;
  std::int32_t value;
};

std::string describe(const std::vector<Handed>& records) {
  std::ostringstream text;
  for (const Handed& h : records) text << " " << h.source << ":" << h.value;
  return text.str();
}

// Runs the loop over the listed descriptors, named so, each with a fresh
// batch and view, with nothing handed on yet; gives how the loop ended.  A
// loop that waited for what never comes fails the case.
LoopEnd loop_over(const std::vector<const char*>& names) {
  std::vector<SourceBatch> batches(listed_fds.size());
  std::vector<SourceState> views(listed_fds.size());
  for (std::size_t i = 0; i < listed_fds.size(); ++i) watch_source(views[i], listed_fds[i]);
  handed.clear();
  harness::loop_stuck = false;
  running = 1;
  LoopEnd end = event_loop(static_cast<int>(listed_fds.size()), listed_fds.data(), names.data(),
                           nullptr, batches.data(), views.data());
  EXPECT_FALSE(harness::loop_stuck)
      << "the loop waited for records that never came; it had:" << describe(handed);
  return end;
}

// Runs the loop over sources that hold these records; the list names the
// sources in this order (an entry may repeat an earlier one's pipe).
std::vector<Handed> run_loop(const std::vector<std::vector<Stamped>>& sources,
                             const std::vector<int>& list) {
  std::vector<std::array<int, 2>> pipes(sources.size());
  for (std::size_t s = 0; s < sources.size(); ++s) {
    EXPECT_EQ(pipe2(pipes[s].data(), O_CLOEXEC), 0);
    std::vector<input_event> records;
    for (const Stamped& r : sources[s]) {
      input_event ev{};
      ev.input_event_sec = r.sec;
      ev.input_event_usec = r.usec;
      ev.type = EV_REL;
      ev.code = REL_X;
      ev.value = r.value;
      records.push_back(ev);
    }
    std::size_t bytes = records.size() * sizeof(input_event);
    EXPECT_EQ(write(pipes[s][1], records.data(), bytes), static_cast<ssize_t>(bytes));
    close(pipes[s][1]);
  }
  listed_fds.clear();
  std::vector<const char*> names;
  for (int s : list) {
    listed_fds.push_back(pipes[static_cast<std::size_t>(s)][0]);
    names.push_back("source");
  }
  LoopEnd end = loop_over(names);
  EXPECT_EQ(end, LoopEnd::sources_ended);
  for (auto& p : pipes) close(p[0]);
  return handed;
}

struct MergeCase {
  const char* title;
  std::vector<std::vector<Stamped>> sources;
  std::vector<int> list;  // the command line's order of the sources
  std::vector<Handed> expected;
};

TEST(EventLoop, HandsOverTheRecordsOfAPassInTheOrderTheyHappened) {
  const std::vector<MergeCase> cases = {
      {"interleaved stamps are merged",
       {{{10, 1, 1}, {10, 3, 3}}, {{10, 2, 2}, {10, 4, 4}}},
       {0, 1},
       {{0, 1}, {1, 2}, {0, 3}, {1, 4}}},
      {"the second source's earlier records come first",
       {{{20, 0, 3}}, {{10, 0, 1}, {15, 0, 2}}},
       {0, 1},
       {{1, 1}, {1, 2}, {0, 3}}},
      {"seconds count before microseconds",
       {{{2, 0, 2}}, {{1, 999999, 1}}},
       {0, 1},
       {{1, 1}, {0, 2}}},
      {"equal stamps keep the command line's order",
       {{{5, 5, 1}, {5, 5, 2}}, {{5, 5, 3}}},
       {0, 1},
       {{0, 1}, {0, 2}, {1, 3}}},
      {"equal stamps follow the command line, not the descriptor numbers",
       {{{5, 5, 1}}, {{5, 5, 2}}},
       {1, 0},
       {{0, 2}, {1, 1}}},
      // A merge, not a sort: standard input or a file may carry any stamps.
      {"a source's own records keep their order whatever their stamps",
       {{{9, 0, 1}, {1, 0, 2}, {8, 0, 3}}, {{5, 0, 4}}},
       {0, 1},
       {{1, 4}, {0, 1}, {0, 2}, {0, 3}}},
      {"stamps before the epoch are earliest",
       {{{0, 0, 2}}, {{-1, 0, 1}}},
       {0, 1},
       {{1, 1}, {0, 2}}},
      {"three sources",
       {{{3, 0, 3}, {6, 0, 6}}, {{1, 0, 1}, {5, 0, 5}}, {{2, 0, 2}, {4, 0, 4}}},
       {0, 1, 2},
       {{1, 1}, {2, 2}, {0, 3}, {2, 4}, {1, 5}, {0, 6}}},
      {"a source named twice is read once",
       {{{1, 0, 1}, {3, 0, 3}}, {{2, 0, 2}}},
       {0, 1, 0},
       {{0, 1}, {1, 2}, {0, 3}}},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<Handed> got = run_loop(c.sources, c.list);
    EXPECT_EQ(got, c.expected) << "got:" << describe(got) << "\nexpected:" << describe(c.expected);
  }
}

// A pass still reads at most 64 records of a source, but the records of
// the others stamped after the 64th wait until the rest of the long queue
// is read: the whole goes over in stamp order.
TEST(EventLoop, APassReadsAtMost64RecordsOfASource) {
  std::vector<Stamped> long_queue;
  for (std::int32_t i = 0; i < 100; ++i) long_queue.push_back({100 + i, 0, i});
  // Stamped as the first source's 51st record, and as its 81st, which only
  // the second pass reads.
  std::vector<Stamped> other = {{150, 0, 1000}, {180, 0, 1001}};
  std::vector<Handed> expected;
  for (std::int32_t i = 0; i <= 50; ++i) expected.push_back({0, i});
  expected.push_back({1, 1000});
  for (std::int32_t i = 51; i <= 80; ++i) expected.push_back({0, i});
  expected.push_back({1, 1001});
  for (std::int32_t i = 81; i < 100; ++i) expected.push_back({0, i});
  std::vector<Handed> got = run_loop({long_queue, other}, {0, 1});
  EXPECT_EQ(got, expected) << "got:" << describe(got);
}

std::vector<Stamped> stamped_run(long from, long to, std::int32_t first_value, long step = 1) {
  std::vector<Stamped> records;
  std::int32_t value = first_value;
  for (long sec = from; step > 0 ? sec < to : sec > to; sec += step)
    records.push_back({sec, 0, value++});
  return records;
}

std::vector<Handed> from_source(int source, std::int32_t from, std::int32_t to) {
  std::vector<Handed> records;
  for (std::int32_t v = from; v < to; ++v) records.push_back({source, v});
  return records;
}

// Across passes: while a source whose read filled its batch may hold more,
// what the others delivered stamped later waits, and its own order stays.
TEST(EventLoop, HoldsBackLaterRecordsWhileAFullSourceMayHoldEarlierOnes) {
  const std::vector<MergeCase> cases = {
      {"a later source's long queue holds the first source's records back",
       {{{150, 0, 1000}, {170, 0, 1001}}, stamped_run(100, 200, 0)},
       {0, 1},
       join({from_source(1, 0, 50),
             {{0, 1000}},
             from_source(1, 50, 70),
             {{0, 1001}},
             from_source(1, 70, 100)})},
      {"a full batch whose source then ends lets the rest go",
       {stamped_run(1, 65, 0), {{30, 0, 1000}, {70, 0, 1001}, {80, 0, 1002}}},
       {0, 1},
       join({from_source(0, 0, 30), {{1, 1000}}, from_source(0, 30, 64), {{1, 1001}, {1, 1002}}})},
      {"two long queues interleaved",
       {stamped_run(0, 200, 0, 2), stamped_run(1, 201, 1000, 2)},
       {0, 1},
       [] {
         std::vector<Handed> all;
         for (std::int32_t i = 0; i < 100; ++i) all.insert(all.end(), {{0, i}, {1, 1000 + i}});
         return all;
       }()},
      // A file's own stamps may run backwards: its batch is handed over whole,
      // so the loop never waits on itself.
      {"a full batch whose stamps run backwards still goes over whole",
       {stamped_run(100, 36, 0, -1), {{50, 0, 1000}}},
       {0, 1},
       join({from_source(0, 0, 64), {{1, 1000}}})},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.title);
    std::vector<Handed> got = run_loop(c.sources, c.list);
    EXPECT_EQ(got, c.expected) << "got:" << describe(got) << "\nexpected:" << describe(c.expected);
  }
}

// A replay whose stamps do not advance (zero stamps here) stays the
// limiting batch for as long as it fills: the hold-back lets another
// source's records wait behind it for kHoldBackPasses passes, not for the
// whole replay, and then the waiting batch goes until it is empty, all its
// records together, however many it holds.  The replay is a regular file,
// always ready and always filling the batch.
TEST(EventLoop, ASourceWhoseStampsDoNotAdvanceHoldsTheOthersBackForBoundedPasses) {
  constexpr std::int32_t kReplayed = 10000;
  for (std::int32_t live_records : {1, 5, static_cast<std::int32_t>(kBatchRecords)}) {
    SCOPED_TRACE(std::to_string(live_records) + " records of the live source");
    FILE* replay_file = std::tmpfile();
    ASSERT_NE(replay_file, nullptr);
    int replay = fileno(replay_file);
    for (std::int32_t i = 0; i < kReplayed; ++i) {
      input_event ev{};
      ev.type = EV_REL;
      ev.value = i;
      ASSERT_EQ(write(replay, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    }
    ASSERT_EQ(lseek(replay, 0, SEEK_SET), 0);
    std::array<int, 2> live{};
    ASSERT_EQ(pipe2(live.data(), O_CLOEXEC), 0);
    for (std::int32_t i = 0; i < live_records; ++i) {
      input_event press{};
      press.input_event_sec = 100 + i;
      press.type = EV_REL;
      press.value = kReplayed + i;
      ASSERT_EQ(write(live[1], &press, sizeof press), static_cast<ssize_t>(sizeof press));
    }
    // The live source stays open: its records wait for the hold-back, not
    // for its end.  The run ends with the replay's.
    listed_fds = {replay, live[0]};
    LoopEnd end = loop_over({"replay", "live"});
    EXPECT_EQ(end, LoopEnd::sources_ended);
    ASSERT_EQ(handed.size(), static_cast<std::size_t>(kReplayed + live_records));
    // The bound's last pass hands over its 64 replayed records first, by
    // their earlier stamps, then every live record.
    const std::size_t at = static_cast<std::size_t>(kHoldBackPasses + 1) * kBatchRecords;
    std::vector<Handed> expected = join({from_source(0, 0, static_cast<std::int32_t>(at)),
                                         from_source(1, kReplayed, kReplayed + live_records),
                                         from_source(0, static_cast<std::int32_t>(at), kReplayed)});
    EXPECT_EQ(handed, expected) << "the live source's records went at:" << [&] {
      std::string places;
      for (std::size_t i = 0; i < handed.size(); ++i) {
        if (handed[i].source == 1) places += " " + std::to_string(i);
      }
      return places;
    }();
    std::fclose(replay_file);
    close(live[0]);
    close(live[1]);
  }
}

// A pipe keeps no write boundaries: a record a read cuts is completed by
// the next read, whatever the size of the pieces it comes in.
TEST(EventLoop, ARecordSplitAcrossReadsIsCompletedByTheNextRead) {
  std::vector<input_event> records;
  for (std::int32_t i = 0; i < 200; ++i) {
    input_event ev{};
    ev.input_event_sec = i;
    ev.type = EV_REL;
    ev.value = i;
    records.push_back(ev);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(records.data());
  std::size_t total = records.size() * sizeof(input_event);
  for (std::size_t piece : {1u, 5u, 23u, 25u, 1000u, 1537u}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
    std::array<int, 2> ends{};
    ASSERT_EQ(pipe2(ends.data(), O_CLOEXEC), 0);
    // Each record handed on lets pieces in until one more record is
    // whole; the last piece mostly ends inside the record after it, and so
    // does the read that takes them.
    std::size_t sent = 0;
    feed = [&] {
      std::size_t whole = sent / sizeof(input_event);
      while (sent < total && sent / sizeof(input_event) == whole) {
        std::size_t n = std::min(piece, total - sent);
        ASSERT_EQ(write(ends[1], bytes + sent, n), static_cast<ssize_t>(n));
        sent += n;
      }
      if (sent == total && ends[1] >= 0) {
        close(ends[1]);
        ends[1] = -1;
      }
    };
    feed();
    listed_fds = {ends[0]};
    LoopEnd end = loop_over({"standard input"});
    feed = nullptr;
    EXPECT_EQ(end, LoopEnd::sources_ended);
    EXPECT_EQ(handed, from_source(0, 0, 200)) << "got:" << describe(handed);
    if (ends[1] >= 0) close(ends[1]);
    close(ends[0]);
  }
}

// Records held back go in the very next pass even when nothing more comes:
// the wait after a pass that held some back does not wait at all.
TEST(EventLoop, HeldBackRecordsGoInTheNextPassWithoutWaiting) {
  std::array<int, 2> first{};
  std::array<int, 2> second{};
  ASSERT_EQ(pipe2(first.data(), O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(second.data(), O_CLOEXEC), 0);
  std::vector<input_event> records;
  for (std::int32_t i = 0; i < 64; ++i) {
    input_event ev{};
    ev.input_event_sec = 1 + i;
    ev.type = EV_REL;
    ev.value = i;
    records.push_back(ev);
  }
  input_event later{};
  later.input_event_sec = 100;
  later.type = EV_REL;
  later.value = 1000;
  ASSERT_EQ(write(first[1], records.data(), records.size() * sizeof records[0]),
            static_cast<ssize_t>(records.size() * sizeof records[0]));
  ASSERT_EQ(write(second[1], &later, sizeof later), static_cast<ssize_t>(sizeof later));
  // Both writers stay open: nothing is ready after the first pass, and the
  // held-back record ends the first source when it is handed over.
  // A wait that waited for more would find nothing, and stop the run.
  close_at_value = 1000;
  close_on_handing = first[1];
  listed_fds = {first[0], second[0]};
  LoopEnd end = loop_over({"first", "second"});
  close_at_value = -1;
  EXPECT_EQ(end, LoopEnd::sources_ended);
  std::vector<Handed> expected = join({from_source(0, 0, 64), {{1, 1000}}});
  EXPECT_EQ(handed, expected) << "got:" << describe(handed);
  close(first[0]);
  close(second[0]);
  close(second[1]);
}

// A stop ends the loop, but every record already read is handed over, also
// those the order across passes held back.
TEST(EventLoop, AStopStillHandsOverTheRecordsHeldBack) {
  std::vector<Stamped> full = stamped_run(1, 65, 0);
  std::vector<Stamped> later = {{100, 0, 1000}, {101, 0, 1001}};
  stop_at_value = 10;
  listed_fds.clear();
  std::vector<std::array<int, 2>> pipes(2);
  for (std::size_t s = 0; s < 2; ++s) {
    ASSERT_EQ(pipe2(pipes[s].data(), O_CLOEXEC), 0);
    for (const Stamped& r : s == 0 ? full : later) {
      input_event ev{};
      ev.input_event_sec = r.sec;
      ev.type = EV_REL;
      ev.value = r.value;
      ASSERT_EQ(write(pipes[s][1], &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    }
    listed_fds.push_back(pipes[s][0]);
  }
  LoopEnd end = loop_over({"first", "second"});
  stop_at_value = -1;
  EXPECT_EQ(end, LoopEnd::stopped);
  std::vector<Handed> expected = join({from_source(0, 0, 64), {{1, 1000}, {1, 1001}}});
  EXPECT_EQ(handed, expected) << "got:" << describe(handed);
  for (auto& p : pipes) {
    close(p[0]);
    close(p[1]);
  }
}

std::vector<std::int32_t> values(std::int32_t from, std::int32_t to, int copies = 1) {
  std::vector<std::int32_t> v;
  for (std::int32_t i = from; i < to; ++i) v.insert(v.end(), static_cast<std::size_t>(copies), i);
  return v;
}

// The records emitted while one pass is handed over reach the device in one
// write, in the order they were emitted, whatever the number of sources; a
// pass that would gather more than the buffer holds writes it out when full.
TEST(EventLoop, EachPassIsWrittenToTheDeviceAtOnce) {
  struct Case {
    const char* title;
    int copies;
    std::vector<std::vector<Stamped>> sources;
    std::vector<std::vector<std::int32_t>> writes;
  };
  std::vector<Stamped> hundred;
  for (std::int32_t i = 0; i < 100; ++i) hundred.push_back({1, i, i});
  const std::vector<Case> cases = {
      {"two sources in one pass",
       1,
       {{{1, 1, 1}, {1, 3, 3}, {1, 5, 5}}, {{1, 2, 2}, {1, 4, 4}}},
       {{1, 2, 3, 4, 5}}},
      {"64 records and the 36 left for the next pass",
       1,
       {hundred},
       {values(0, 64), values(64, 100)}},
      {"a full buffer is written before the pass ends",
       3,
       {hundred},
       {join({values(0, 42, 3), {42, 42}}), join({{42}, values(43, 64, 3)}), values(64, 100, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    int device[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, device), 0);
    ui_fd = device[0];
    copies_emitted = c.copies;
    std::vector<int> list;
    for (std::size_t i = 0; i < c.sources.size(); ++i) list.push_back(static_cast<int>(i));
    run_loop(c.sources, list);
    copies_emitted = 0;
    ui_fd = -1;
    EXPECT_EQ(writes_received(device[1], value_of), c.writes);
    close(device[0]);
    close(device[1]);
  }
}

// A descriptor that is not open makes every select fail at once; the loop
// must say so and end instead of repeating the failure at full speed.
TEST(EventLoop, AFailingWaitIsReportedAndEndsTheLoop) {
  // Well above anything this test opens, so no capture file can take it,
  // yet inside the descriptor table: select skips numbers beyond the table.
  int fds[] = {fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 200)};
  ASSERT_GE(fds[0], 200);
  close(fds[0]);
  const char* names[] = {"source"};
  SourceBatch batch{};
  SourceState view{};
  running = 1;
  testing::internal::CaptureStderr();
  LoopEnd end = event_loop(1, fds, names, nullptr, &batch, &view);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "select: Bad file descriptor\n");
  EXPECT_EQ(end, LoopEnd::wait_failed);
}

}  // namespace
