// The framework's view of each source: what it hands on after the kernel
// dropped records, the key records it leaves out, the releases when a
// source leaves, and the same through the loop with pipes as sources.  A
// stand-in for the queries of the event node gives each case's present
// state, and handle_event records what it is handed.
#include "source_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ostream>
#include <tuple>
#include <vector>

#include "hand_over.h"
#include "passes.h"
#include "relay.h"
#include "stuck_loop.h"
#include "transcripts.h"

namespace {

// A record as the handler gets it, with the source's descriptor.
struct Handed {
  int fd;
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
  // Lets whole vectors be compared with EXPECT_EQ, so a case fails on a wrong order or count as
  // well as on a wrong field.
  bool operator==(const Handed&) const = default;
};

// std::hex stays in force on the stream, so std::dec is put back before the value; without it the
// value and the next record's descriptor would print in hex too.
std::ostream& operator<<(std::ostream& out, const Handed& h) {
  return out << "{" << h.fd << " " << h.type << " 0x" << std::hex << h.code << std::dec << " "
             << h.value << "}";
}

// Filled by handle_event and emptied by reset_records; a test that skips the reset would compare
// against the records of an earlier one.
std::vector<Handed> handed;
// Runs parallel to handed: the stamp at an index belongs to the record at the same index.
std::vector<timeval> handed_stamps;

// What the stand-in for the queries answers: the errors of the next
// queries in turn, then the present state.
PresentState present{};
std::vector<int> query_errors;

// What a source of the loop's cases sends later: after a drain of it, or
// once the handler got a record of a given value.  It is written into the
// source's pipe then, and the write end is closed.
struct Later {
  int read_end;
  int write_end;
  std::vector<input_event> records;
  bool on_drain;  // after a drain of the source on `drained`, else on the
                  // handing of a record of this value:
  std::int32_t on_value;
  int drained;
};
std::vector<Later> laters;

void send_later(Later& later) {
  if (later.write_end < 0) return;
  std::size_t bytes = later.records.size() * sizeof(input_event);
  EXPECT_EQ(write(later.write_end, later.records.data(), bytes), static_cast<ssize_t>(bytes));
  close(later.write_end);
  later.write_end = -1;
}

}  // namespace

// The stand-in drains a pipe as the real one drains an event node, without
// waiting; then the source sends what comes after the drain.
void drain_source(const SourceState& source) {
  for (;;) {
    pollfd queued{source.fd, POLLIN, 0};
    if (poll(&queued, 1, 0) <= 0 || (queued.revents & POLLIN) == 0) break;
    input_event scratch[64];
    if (read(source.fd, scratch, sizeof scratch) <= 0) break;
  }
  for (Later& later : laters) {
    if (later.on_drain && later.drained == source.fd) send_later(later);
  }
}

int read_present_state(const SourceState&, PresentState* now) {
  if (!query_errors.empty()) {
    int err = query_errors.front();
    query_errors.erase(query_errors.begin());
    return err;
  }
  *now = present;
  return 0;
}

// The handler side that the loop and the device's set-up would use.
extern const char name[] = "sourcestatetest";
extern const char description[] = "";
extern const char version_information[] = "\n";
void set_event_bits(int, int, const int*) {}

void handle_event(int fd, HandlerState*, input_event ev) {
  handed.push_back({fd, ev.type, ev.code, ev.value});
  handed_stamps.push_back({ev.input_event_sec, ev.input_event_usec});
  for (Later& later : laters) {
    if (!later.on_drain && later.on_value == ev.value) send_later(later);
  }
}

namespace {

// Only a label in the tests that call hand_over and source_left directly: they open no descriptor,
// and their expected lists are built with the same number.
constexpr int kFd = 7;

// A record of the source, for the cases' lists.
struct Record {
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
};

constexpr Record key(std::uint16_t code, std::int32_t value) {
  return {EV_KEY, code, value};
}
constexpr Record axis(std::uint16_t code, std::int32_t value) {
  return {EV_ABS, code, value};
}
constexpr Record kReport{EV_SYN, SYN_REPORT, 0};
constexpr Record kDropped{EV_SYN, SYN_DROPPED, 0};
// Relative motion has no present state to compare, so motion inside a drop is lost for good, while
// motion outside one is expected to pass through.
constexpr Record kMotion{EV_REL, REL_X, 3};

// Microseconds stay zero from the value initialisation; a test that needs them sets them on the
// result.
input_event event_of(const Record& r, long sec = 0) {
  input_event ev{};
  ev.input_event_sec = sec;
  ev.type = r.type;
  ev.code = r.code;
  ev.value = r.value;
  return ev;
}

// Puts the descriptor into the expected records, so the lists can be written without it. The loop
// tests need this because their descriptors are known only once the pipes are open.
std::vector<Handed> from(int fd, const std::vector<Record>& records) {
  std::vector<Handed> list;
  for (const Record& r : records) list.push_back({fd, r.type, r.code, r.value});
  return list;
}

void reset_records() {
  handed.clear();
  handed_stamps.clear();
  query_errors.clear();
}

// Hands one source's records over through the loop's own passes, each read
// in a pass of its own, so that what follows a SYN_DROPPED is what the
// source sends after the drain; then, if it leaves, its end of file; then
// the run's last pass.  Gives what went to standard error.
std::string hand_over_in_passes(SourceState& view, const std::vector<Record>& records,
                                bool then_leaves = false) {
  std::vector<In> in;
  for (const Record& r : records) in.push_back({0, r.type, r.code, r.value});
  if (then_leaves) in.push_back(leaves(0));
  testing::internal::CaptureStderr();
  {
    harness::Passes passes(1, &view.fd, &view, nullptr);
    for (std::size_t i = 0; i < in.size(); ++i) harness::deliver(passes, in, i);
    passes.run(true);
  }
  return testing::internal::GetCapturedStderr();
}

struct ViewCase {
  const char* title;
  SourceState view;
  std::vector<Record> records;  // each read in a pass of its own
  PresentState present;         // what the queries answer
  std::vector<int> errors;      // what the first queries answer instead
  std::vector<Record> expected;
};

TEST(SourceState, HandsOnRecordsAndRepairsTheViewAfterADrop) {
  const std::vector<ViewCase> cases = {
      {"a press lost in the drop",
       view_of(true, {}),
       {kDropped},
       present_of({BTN_LEFT}),
       {},
       {key(BTN_LEFT, 1), kReport}},
      {"a release lost in the drop",
       view_of(true, {BTN_LEFT}),
       {kDropped},
       present_of({}),
       {},
       {key(BTN_LEFT, 0), kReport}},
      {"releases and presses lost: the releases first, each in code order",
       view_of(true, {KEY_A, BTN_RIGHT}),
       {kDropped},
       present_of({KEY_B, BTN_LEFT}),
       {},
       {key(KEY_A, 0), key(BTN_RIGHT, 0), key(KEY_B, 1), key(BTN_LEFT, 1), kReport}},
      {"an axis moved",
       view_of(true, {}, {{ABS_X, 0, 0}, {ABS_Y, 5, 0}}),
       {kDropped},
       present_of({}, {{ABS_X, 100, 0}, {ABS_Y, 5, 0}}),
       {},
       {axis(ABS_X, 100), kReport}},
      {"keys before axes",
       view_of(true, {BTN_SOUTH}, {{ABS_RX, 0, 0}}),
       {kDropped},
       present_of({}, {{ABS_RX, -7, 0}}),
       {},
       {key(BTN_SOUTH, 0), axis(ABS_RX, -7), kReport}},
      {"an axis the source does not declare is never compared",
       view_of(true, {}),
       {kDropped},
       present_of({}, {{ABS_X, 9, 0}}),
       {},
       {}},
      {"nothing differs: nothing at all",
       view_of(true, {BTN_LEFT}, {{ABS_X, 3, 0}}),
       {kDropped},
       present_of({BTN_LEFT}, {{ABS_X, 3, 0}}),
       {},
       {}},
      {"every SYN_DROPPED is a sync of its own",
       view_of(true, {}),
       {kDropped, kMotion, kReport, kDropped},
       present_of({BTN_LEFT}),
       {},
       {key(BTN_LEFT, 1), kReport, kMotion, kReport}},
      // The release was lost in the drop and the query failed: the view
      // still holds the button, and the user's next press must go on.
      {"after a failed query the user's next press goes on",
       view_of(true, {BTN_LEFT}),
       {kDropped, key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport},
       present_of({BTN_LEFT}),
       {EIO},
       {key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport}},
      {"after a failed query the sync is tried again at each SYN_REPORT until one succeeds",
       view_of(true, {BTN_LEFT}),
       {kDropped, kMotion, kReport, kMotion, kReport, kMotion},
       present_of({}),
       {EIO, ENOMEM},
       {kMotion, kReport, kMotion, kReport, key(BTN_LEFT, 0), kReport, kMotion}},
      // Asked again at the last report, the node would press the button
      // released since.
      {"once a sync succeeds, the next report asks nothing",
       view_of(true, {}),
       {kDropped, kReport, key(BTN_LEFT, 0), kReport},
       present_of({BTN_LEFT}),
       {EIO},
       {kReport, key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport}},
      // The view may be wrong (another reader's query of the node takes the
      // queued key records out of this reader's queue): a real press must
      // still go on.
      {"a press of an event node goes on even where the view holds the key",
       view_of(true, {BTN_LEFT}),
       {key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport},
       present_of({}),
       {},
       {key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport}},
      {"SYN_DROPPED from a source without readable state: the cut frame is left out up to its "
       "report, nothing is asked",
       view_of(false, {BTN_LEFT}),
       {kDropped, key(BTN_RIGHT, 1), kReport, key(BTN_LEFT, 0), kReport},
       present_of({BTN_RIGHT}),
       {},
       {key(BTN_LEFT, 0), kReport}},
      {"the records a readable source sends that change the view go on",
       view_of(true, {BTN_RIGHT}, {{ABS_X, 0, 0}}),
       {key(BTN_LEFT, 1), key(BTN_LEFT, 2), key(BTN_RIGHT, 0), key(KEY_A, 5), axis(ABS_X, 4),
        axis(ABS_X, 4), kMotion, kReport},
       present_of({}),
       {},
       {key(BTN_LEFT, 1), key(BTN_LEFT, 2), key(BTN_RIGHT, 0), key(KEY_A, 5), axis(ABS_X, 4),
        axis(ABS_X, 4), kMotion, kReport}},
      // A replay can release what it never pressed, or press twice.
      {"key records of a pipe that change nothing of what it sent are left out",
       view_of(false, {BTN_RIGHT}),
       {key(BTN_LEFT, 0), key(BTN_LEFT, 2), key(BTN_RIGHT, 1), key(BTN_RIGHT, -1), kReport},
       present_of({}),
       {},
       {kReport}},
      {"the key records a pipe sends that change what it sent go on",
       view_of(false, {BTN_RIGHT}),
       {key(BTN_LEFT, 1), key(BTN_LEFT, 2), key(BTN_RIGHT, 0), key(KEY_A, 5), kReport},
       present_of({}),
       {},
       {key(BTN_LEFT, 1), key(BTN_LEFT, 2), key(BTN_RIGHT, 0), key(KEY_A, 5), kReport}},
      {"codes beyond the key range pass as they are",
       view_of(true, {}),
       {key(KEY_CNT, 0), key(0xffff, 1), kReport},
       present_of({}),
       {},
       {key(KEY_CNT, 0), key(0xffff, 1), kReport}},
  };
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.title);
    reset_records();
    SourceState view = c.view;
    view.fd = kFd;
    present = c.present;
    query_errors = c.errors;
    hand_over_in_passes(view, c.records);
    EXPECT_EQ(handed, from(kFd, c.expected));
  }
}

// An unplugged node answers ENODEV: the source leaves, once, and nothing
// more of it is handed over but its leave.
TEST(SourceState, ASourceWhoseNodeIsGoneLeaves) {
  reset_records();
  SourceState view = view_of(true, {BTN_LEFT});
  view.fd = kFd;
  query_errors = {ENODEV};
  std::string errors = hand_over_in_passes(view, {kDropped, kMotion, kReport});
  EXPECT_EQ(handed, from(kFd, {key(BTN_LEFT, 0), kReport}));
  EXPECT_EQ(errors, "ioctl: source: No such device\n");
}

// What the resync makes carries the time of the query on the source's
// clock, not the stamp of the drop nor of anything queued behind it.
TEST(SourceState, TheResyncIsStampedWithTheTimeOfTheQuery) {
  reset_records();
  SourceState view = view_of(true, {BTN_LEFT});
  view.fd = kFd;
  view.clock = CLOCK_MONOTONIC;
  present = present_of({BTN_RIGHT});
  harness::Passes passes(1, &view.fd, &view, nullptr);
  timespec before{};
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &before), 0);
  ASSERT_TRUE(passes.queue(0, event_of(kDropped, 10)));
  passes.run();
  timespec after{};
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &after), 0);
  EXPECT_TRUE(handed.empty());  // not before the next pass
  passes.run();
  ASSERT_EQ(handed.size(), 3u);
  auto micros = [](long sec, long usec) { return sec * 1000000 + usec; };
  for (const timeval& t : handed_stamps) {
    EXPECT_GE(micros(t.tv_sec, t.tv_usec), micros(before.tv_sec, before.tv_nsec / 1000));
    EXPECT_LE(micros(t.tv_sec, t.tv_usec), micros(after.tv_sec, after.tv_nsec / 1000));
  }
}

struct LeaveCase {
  const char* title;
  SourceState view;
  std::vector<Record> records;   // handed over before the source ends
  std::vector<Record> expected;  // all that is handed on, the leave's last
};

TEST(SourceState, ASourceThatLeavesLetsGoOfWhatItHolds) {
  const std::vector<LeaveCase> cases = {
      {"keys in code order, then the axes away from their rest",
       view_of(true, {BTN_LEFT, KEY_A}, {{ABS_X, 30, 0}, {ABS_Y, 5, 5}, {ABS_RZ, -1, 127}}),
       {},
       {key(KEY_A, 0), key(BTN_LEFT, 0), axis(ABS_X, 0), axis(ABS_RZ, 127), kReport}},
      {"nothing held: nothing at all", view_of(true, {}, {{ABS_X, 0, 0}, {ABS_Y, -3, -3}}), {}, {}},
      {"the view of a pipe is what it sent",
       view_of(false, {}),
       {key(BTN_LEFT, 1), key(BTN_RIGHT, 1), kReport, key(BTN_RIGHT, 0), key(KEY_A, 2), kReport},
       {key(BTN_LEFT, 1), key(BTN_RIGHT, 1), kReport, key(BTN_RIGHT, 0), kReport, key(BTN_LEFT, 0),
        kReport}},
      {"the view as the device moved it",
       view_of(true, {}, {{ABS_HAT0X, 0, 0}}),
       {axis(ABS_HAT0X, -1), key(BTN_EAST, 1), kReport},
       {axis(ABS_HAT0X, -1), key(BTN_EAST, 1), kReport, key(BTN_EAST, 0), axis(ABS_HAT0X, 0),
        kReport}},
      {"a source that leaves in the frame a drop cut lets go of its view",
       view_of(false, {BTN_LEFT}),
       {kDropped, key(BTN_LEFT, 0)},
       {key(BTN_LEFT, 0), kReport}},
      {"a source that leaves in the middle of a frame has that frame closed first",
       view_of(true, {BTN_LEFT}),
       {kMotion},
       {kMotion, kReport, key(BTN_LEFT, 0), kReport}},
      {"a frame left open by a source that holds nothing is closed",
       view_of(false, {}),
       {kReport, kMotion},
       {kReport, kMotion, kReport}},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.title);
    reset_records();
    SourceState view = c.view;
    view.fd = kFd;
    hand_over_in_passes(view, c.records, true);
    EXPECT_EQ(handed, from(kFd, c.expected));
    EXPECT_EQ(view.sync, Sync::none);
    // Let go of once: a second leave has nothing left to hand on.
    std::size_t before = handed.size();
    source_left(view, nullptr);
    EXPECT_EQ(handed.size(), before);
  }
}

// Through the loop, with pipes as sources whose views the case starts.
struct LoopSource {
  bool readable;
  std::vector<std::uint16_t> keys_down;  // at open
  std::vector<Axis> axes;                // declared, at open
  std::vector<Record> records;           // stamped from first_stamp on, a second apart
  long first_stamp;
  std::vector<Record> later = {};  // sent later, stamped on from there:
  bool on_drain = true;            // after a drain, else once a record of
  std::int32_t on_value = 0;       // this value was handed on;
  int drained = -1;                // the drain of the source at this place (-1: its own)
};

struct LoopRun {
  std::vector<int> fds;
  std::vector<Handed> handed;
  LoopEnd end;
  std::string errors;
};

LoopRun run_loop(const std::vector<LoopSource>& sources, const std::vector<int>& errors = {}) {
  LoopRun run;
  laters.clear();
  for (const LoopSource& s : sources) {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    std::vector<input_event> records;
    long sec = s.first_stamp;
    for (const Record& r : s.records) records.push_back(event_of(r, sec++));
    // More than a pipe's buffer would need a writer beside the loop; the
    // cases stay well below it.
    std::size_t bytes = records.size() * sizeof(input_event);
    EXPECT_EQ(write(ends[1], records.data(), bytes), static_cast<ssize_t>(bytes));
    if (s.later.empty()) {
      close(ends[1]);
    } else {
      std::vector<input_event> later;
      for (const Record& r : s.later) later.push_back(event_of(r, sec++));
      laters.push_back({ends[0], ends[1], later, s.on_drain, s.on_value, s.drained});
    }
    run.fds.push_back(ends[0]);
  }
  for (Later& later : laters) {
    later.drained =
        later.drained < 0 ? later.read_end : run.fds[static_cast<std::size_t>(later.drained)];
  }
  std::vector<const char*> names(sources.size(), "source");
  std::vector<SourceBatch> batches(sources.size());
  std::vector<SourceState> views(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    views[i] = view_of(sources[i].readable, sources[i].keys_down, sources[i].axes);
    views[i].fd = run.fds[i];
  }
  reset_records();
  query_errors = errors;
  harness::loop_stuck = false;
  running = 1;
  testing::internal::CaptureStderr();
  run.end = event_loop(static_cast<int>(sources.size()), run.fds.data(), names.data(), nullptr,
                       batches.data(), views.data());
  run.errors = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(harness::loop_stuck) << "the loop waited for records that never came";
  for (int fd : run.fds) close(fd);
  for (Later& later : laters) {
    if (later.write_end >= 0) close(later.write_end);
  }
  laters.clear();
  run.handed = handed;
  return run;
}

std::vector<Handed> joined(std::initializer_list<std::vector<Handed>> parts) {
  std::vector<Handed> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(SourceState, TheLoopRepairsADropAndLetsGoOfSourcesThatEnd) {
  {
    SCOPED_TRACE("what the batch holds behind the drop and the queue are in the answer");
    std::vector<Record> records = {kDropped};
    for (int i = 0; i < 70; ++i) records.push_back(key(BTN_RIGHT, i % 2 == 0 ? 1 : 0));
    for (const Record& r : {kReport, key(BTN_LEFT, 1), kReport}) records.push_back(r);
    present = present_of({BTN_LEFT});
    LoopRun run = run_loop({{true, {}, {}, records, 1, {}}});
    EXPECT_EQ(run.end, LoopEnd::sources_ended);
    EXPECT_EQ(run.handed, from(run.fds[0], {key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport}));
  }
  {
    SCOPED_TRACE("sources that end holding keys are let go of after their last records");
    LoopRun run = run_loop({{false, {}, {}, {key(KEY_A, 1), kReport}, 5, {}},
                            {true, {BTN_RIGHT}, {}, {key(BTN_LEFT, 1), kReport}, 1, {}}});
    EXPECT_EQ(run.handed,
              joined({from(run.fds[1], {key(BTN_LEFT, 1), kReport}),
                      from(run.fds[0], {key(KEY_A, 1), kReport, key(KEY_A, 0), kReport}),
                      from(run.fds[1], {key(BTN_LEFT, 0), key(BTN_RIGHT, 0), kReport})}));
  }
}

// The resync takes its place among the other sources' records by the time
// of the query, from the pass after the one that asked: what they delivered
// before it goes first, read in the same pass as the drop or after it.  The
// views' clock is the wall clock, so the query comes after every case's
// stamp.
TEST(SourceState, TheResyncIsMergedAtTheTimeOfTheQuery) {
  {
    // The click is read in the pass of the drop, or, sent while the
    // keyboard is drained, in the next: then only its stamp puts it first,
    // where a resync merged in the pass that asked would go before it.
    LoopSource in_the_first_read{
        true, {}, {}, {key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport}, 3};
    const LoopSource keyboard{
        true, {}, {}, {kDropped, key(KEY_A, 1), kReport, key(KEY_MUHENKAN, 1), kReport}, 1};
    LoopSource while_drained{true, {}, {}, {}, 3};
    while_drained.later = in_the_first_read.records;
    while_drained.drained = 1;
    for (const auto& [title, mouse] :
         {std::pair{"the mouse clicks while the keyboard's drop waits: the click goes first",
                    in_the_first_read},
          std::pair{"the mouse clicks while the keyboard is drained: the click goes first",
                    while_drained}}) {
      SCOPED_TRACE(title);
      present = present_of({KEY_MUHENKAN});
      LoopRun run = run_loop({mouse, keyboard});
      EXPECT_EQ(run.end, LoopEnd::sources_ended);
      EXPECT_EQ(run.handed,
                joined({from(run.fds[0], {key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport}),
                        from(run.fds[1], {key(KEY_MUHENKAN, 1), kReport}),
                        from(run.fds[1], {key(KEY_MUHENKAN, 0), kReport})}));
    }
  }
  {
    SCOPED_TRACE("a stick never goes back to a value queued behind the drop");
    present = present_of({}, {{ABS_X, 40, 0}});
    LoopRun run = run_loop(
        {{true,
          {},
          {{ABS_X, 0, 0}},
          {axis(ABS_X, 10), kReport, kDropped, axis(ABS_X, 20), kReport, axis(ABS_X, 30), kReport},
          1,
          {}}});
    EXPECT_EQ(run.handed, from(run.fds[0], {axis(ABS_X, 10), kReport, axis(ABS_X, 40), kReport,
                                            axis(ABS_X, 0), kReport}));
  }
  {
    SCOPED_TRACE("what the source sends after the drain follows its resync");
    present = present_of({BTN_LEFT});
    LoopRun run = run_loop({{true, {}, {}, {kDropped, kMotion, kReport}, 1, {kMotion, kReport}}});
    EXPECT_EQ(run.handed, from(run.fds[0], {key(BTN_LEFT, 1), kReport, kMotion, kReport,
                                            key(BTN_LEFT, 0), kReport}));
  }
}

// A query that fails is tried again at the source's next SYN_REPORT; a
// node that is gone is a source that leaves.
TEST(SourceState, TheLoopTriesAFailedSyncAgainAndLetsAGoneNodeLeave) {
  {
    // The query at the report finds BTN_RIGHT down, and takes in the
    // motion queued behind the report.
    SCOPED_TRACE("a failed query: the press after it goes on, and the next report repairs");
    present = present_of({BTN_RIGHT});
    LoopRun run = run_loop(
        {{true, {BTN_LEFT}, {}, {kDropped}, 1, {key(BTN_LEFT, 1), kReport, kMotion}}}, {EIO});
    EXPECT_EQ(run.end, LoopEnd::sources_ended);
    EXPECT_EQ(run.handed,
              from(run.fds[0], {key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), key(BTN_RIGHT, 1),
                                kReport, key(BTN_RIGHT, 0), kReport}));
    EXPECT_EQ(run.errors, "ioctl: source: Input/output error\n");
  }
  {
    SCOPED_TRACE("the first source's node is gone: it leaves, and the run ends as at an unplug");
    LoopRun run = run_loop({{true, {BTN_LEFT}, {}, {kDropped, kMotion, kReport}, 1}}, {ENODEV});
    EXPECT_EQ(run.end, LoopEnd::primary_unplugged);
    EXPECT_EQ(run.handed, from(run.fds[0], {key(BTN_LEFT, 0), kReport}));
    EXPECT_EQ(run.errors, "ioctl: source: No such device\n");
  }
  {
    SCOPED_TRACE("another source's node is gone: it leaves, and the others go on");
    LoopRun run = run_loop(
        {{false, {}, {}, {kMotion, kReport}, 5}, {true, {BTN_RIGHT}, {}, {kDropped}, 1}}, {ENODEV});
    EXPECT_EQ(run.end, LoopEnd::sources_ended);
    EXPECT_EQ(run.handed, joined({from(run.fds[1], {key(BTN_RIGHT, 0), kReport}),
                                  from(run.fds[0], {kMotion, kReport})}));
  }
}

// A source that leaves while its batch still holds what the hold-back kept,
// a SYN_DROPPED and the report after it among them, is not asked about its
// node: its leave lets go of what it held, and it leaves once, so the run
// goes on with the first source, which is still open.
TEST(SourceState, ASourceThatLeavesIsNeverSyncedAndLeavesOnce) {
  std::vector<Record> full;
  for (std::int32_t i = 0; i < 63; ++i) full.push_back({EV_REL, REL_X, 100 + i});
  full.push_back(kReport);
  constexpr Record kThree{EV_REL, REL_X, 3};
  constexpr Record kFive{EV_REL, REL_Y, 5};
  // The first source sends once the second's last records are handed on.
  LoopRun run = run_loop({{false, {}, {}, {}, 2000, {kFive, kReport}, false, 3},
                          {true, {BTN_RIGHT}, {}, {kDropped, kThree, kReport}, 1000},
                          {false, {}, {}, full, 1}},
                         {ENODEV});
  EXPECT_EQ(run.end, LoopEnd::sources_ended);
  EXPECT_EQ(run.handed, joined({from(run.fds[2], full),
                                from(run.fds[1], {kThree, kReport, key(BTN_RIGHT, 0), kReport}),
                                from(run.fds[0], {kFive, kReport})}));
  EXPECT_EQ(run.errors, "");
}

// Where the loop has read every event node, or found it empty, only up to
// a moment, an event node's record stamped after it waits for the next
// pass: another node may have made a record before it that no read has
// taken in yet.  A pipe's stamps are its writer's, and it waits for nothing.
TEST(SourceState, ANodesRecordStampedAfterEveryNodeWasReadWaitsForTheNextPass) {
  constexpr int kMouse = 7;
  constexpr int kKeyboard = 8;
  constexpr Record kToggle = key(KEY_MUHENKAN, 1);
  constexpr Record kClick = key(BTN_LEFT, 1);
  for (const auto& [title, mouse_is_a_node, first_pass] :
       {std::tuple{"the click made after the reads began waits for the toggle made before it", true,
                   from(kMouse, {kMotion})},
        std::tuple{"a pipe's click goes at once", false, from(kMouse, {kMotion, kClick})}}) {
    SCOPED_TRACE(title);
    reset_records();
    std::array<SourceState, 2> views = {view_of(mouse_is_a_node, {}), view_of(true, {})};
    views[0].fd = kMouse;
    views[1].fd = kKeyboard;
    for (SourceState& view : views) view.clock = CLOCK_MONOTONIC;
    const std::array<int, 2> fds = {kMouse, kKeyboard};
    harness::Passes passes(2, fds.data(), views.data(), nullptr);
    // The mouse's read took in the motion, made before the reads began at
    // 100 s, and the click, made at 100.5 s while the keyboard, found empty
    // before, got the toggle at 100.2 s.
    auto at = [](const Record& r, long usec) {
      input_event ev = event_of(r, 100);
      ev.input_event_usec = usec;
      return ev;
    };
    input_event motion = event_of(kMotion, 99);
    ASSERT_TRUE(passes.queue(0, motion));
    ASSERT_TRUE(passes.queue(0, at(kClick, 500000)));
    passes.pass.seen_known = true;
    passes.pass.seen = {100, 0};
    passes.run();
    EXPECT_EQ(handed, first_pass);
    ASSERT_TRUE(passes.queue(1, at(kToggle, 200000)));
    passes.pass.seen = {101, 0};
    passes.run();
    EXPECT_EQ(handed, mouse_is_a_node
                          ? joined({from(kMouse, {kMotion}), from(kKeyboard, {kToggle}),
                                    from(kMouse, {kClick})})
                          : joined({from(kMouse, {kMotion, kClick}), from(kKeyboard, {kToggle})}));
  }
}

// A source that leaves in the middle of a frame has it closed before
// anything else's next frame goes.
TEST(SourceState, TheLoopClosesTheFrameOfASourceThatLeaves) {
  constexpr Record kSeven{EV_REL, REL_X, 7};
  LoopRun run = run_loop(
      {{false, {}, {}, {}, 5, {kMotion, kReport}, false, 7}, {true, {BTN_LEFT}, {}, {kSeven}, 1}});
  EXPECT_EQ(run.end, LoopEnd::sources_ended);
  EXPECT_EQ(run.handed, joined({from(run.fds[1], {kSeven, kReport, key(BTN_LEFT, 0), kReport}),
                                from(run.fds[0], {kMotion, kReport})}));
}

}  // namespace
