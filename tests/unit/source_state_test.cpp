// The framework's view of each source: what it hands on after the kernel
// dropped records, the key records it leaves out, the releases when a
// source leaves, and the same through the loop with pipes as sources.  A
// stand-in for the queries of the event node gives each case's present
// state, and handle_event records what it is handed.
#include "source_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <ostream>
#include <vector>

#include "relay.h"
#include "transcripts.h"

namespace {

// A record as the handler gets it, with the source's descriptor.
struct Handed {
  int fd;
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
  bool operator==(const Handed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Handed& h) {
  return out << "{" << h.fd << " " << h.type << " 0x" << std::hex << h.code << std::dec << " "
             << h.value << "}";
}

std::vector<Handed> handed;
std::vector<timeval> handed_stamps;

// What the stand-in for the queries answers.
PresentState present{};
bool present_readable = true;
int present_reads = 0;

}  // namespace

bool read_present_state(const SourceState&, PresentState* now) {
  ++present_reads;
  if (!present_readable) return false;
  *now = present;
  return true;
}

// The handler side that the loop and the device's set-up would use.
extern const char name[] = "sourcestatetest";
extern const char description[] = "";
extern const char version_information[] = "\n";
void set_event_bits(int) {}

void handle_event(int fd, HandlerState*, input_event ev) {
  handed.push_back({fd, ev.type, ev.code, ev.value});
  handed_stamps.push_back({ev.input_event_sec, ev.input_event_usec});
}

namespace {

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
constexpr Record kMotion{EV_REL, REL_X, 3};

input_event event_of(const Record& r, long sec = 0) {
  input_event ev{};
  ev.input_event_sec = sec;
  ev.type = r.type;
  ev.code = r.code;
  ev.value = r.value;
  return ev;
}

std::vector<Handed> from(int fd, const std::vector<Record>& records) {
  std::vector<Handed> list;
  for (const Record& r : records) list.push_back({fd, r.type, r.code, r.value});
  return list;
}

void reset_records() {
  handed.clear();
  handed_stamps.clear();
  present_reads = 0;
}

struct HandOverCase {
  const char* title;
  SourceState view;
  std::vector<Record> records;  // handed to hand_over one by one
  PresentState present;         // what the queries answer
  bool readable_now;            // whether they answer at all
  std::vector<Record> expected;
  int reads;  // how often the present state is asked for
};

TEST(SourceState, HandsOnRecordsAndRepairsTheViewAfterADrop) {
  const std::vector<HandOverCase> cases = {
      {"a press lost in the drop",
       view_of(true, {}),
       {kDropped, key(BTN_LEFT, 1), kMotion, kReport},
       present_of({BTN_LEFT}),
       true,
       {key(BTN_LEFT, 1), kReport},
       1},
      {"a release lost in the drop",
       view_of(true, {BTN_LEFT}),
       {kDropped, kReport},
       present_of({}),
       true,
       {key(BTN_LEFT, 0), kReport},
       1},
      {"releases and presses lost: the releases first, each in code order",
       view_of(true, {KEY_A, BTN_RIGHT}),
       {kDropped, key(BTN_RIGHT, 0), kReport},
       present_of({KEY_B, BTN_LEFT}),
       true,
       {key(KEY_A, 0), key(BTN_RIGHT, 0), key(KEY_B, 1), key(BTN_LEFT, 1), kReport},
       1},
      {"an axis moved",
       view_of(true, {}, {{ABS_X, 0, 0}, {ABS_Y, 5, 0}}),
       {kDropped, axis(ABS_X, 40), kReport},
       present_of({}, {{ABS_X, 100, 0}, {ABS_Y, 5, 0}}),
       true,
       {axis(ABS_X, 100), kReport},
       1},
      {"keys before axes",
       view_of(true, {BTN_SOUTH}, {{ABS_RX, 0, 0}}),
       {kDropped, kReport},
       present_of({}, {{ABS_RX, -7, 0}}),
       true,
       {key(BTN_SOUTH, 0), axis(ABS_RX, -7), kReport},
       1},
      {"an axis the source does not declare is never compared",
       view_of(true, {}),
       {kDropped, kReport},
       present_of({}, {{ABS_X, 9, 0}}),
       true,
       {},
       1},
      {"nothing differs: nothing at all",
       view_of(true, {BTN_LEFT}, {{ABS_X, 3, 0}}),
       {kDropped, key(BTN_LEFT, 0), key(BTN_LEFT, 1), kReport},
       present_of({BTN_LEFT}, {{ABS_X, 3, 0}}),
       true,
       {},
       1},
      {"a second SYN_DROPPED in the drop changes nothing",
       view_of(true, {}),
       {kDropped, kMotion, kDropped, kReport},
       present_of({BTN_LEFT}),
       true,
       {key(BTN_LEFT, 1), kReport},
       1},
      // The kernel queued the press again behind the drop: the resync
      // already handed it on, so it would be a second press.
      {"a press still queued after the resync is not handed on twice",
       view_of(true, {}),
       {kDropped, kReport, key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport},
       present_of({BTN_LEFT}),
       true,
       {key(BTN_LEFT, 1), kReport, kReport, key(BTN_LEFT, 0), kReport},
       1},
      {"a release or repeat still queued after the resync let the key go is left out",
       view_of(true, {KEY_A}),
       {kDropped, kReport, key(KEY_A, 2), key(KEY_A, 0), kReport, kMotion},
       present_of({}),
       true,
       {key(KEY_A, 0), kReport, kReport, kMotion},
       1},
      {"the queries fail (the device is going): nothing is handed on",
       view_of(true, {BTN_LEFT}),
       {kDropped, kReport, kMotion},
       present_of({}),
       false,
       {kMotion},
       1},
      {"SYN_DROPPED from a source without readable state: dropped up to the report, no "
       "queries",
       view_of(false, {BTN_LEFT}),
       {kDropped, key(BTN_RIGHT, 1), kReport, key(BTN_LEFT, 1), kReport},
       present_of({BTN_RIGHT}),
       true,
       {key(BTN_LEFT, 1), kReport},
       0},
      {"the records a readable source sends that change the view go on",
       view_of(true, {BTN_RIGHT}, {{ABS_X, 0, 0}}),
       {key(BTN_LEFT, 1), key(BTN_LEFT, 2), key(BTN_RIGHT, 0), key(KEY_A, 5), axis(ABS_X, 4),
        axis(ABS_X, 4), kMotion, kReport},
       present_of({}),
       true,
       {key(BTN_LEFT, 1), key(BTN_LEFT, 2), key(BTN_RIGHT, 0), key(KEY_A, 5), axis(ABS_X, 4),
        axis(ABS_X, 4), kMotion, kReport},
       0},
      {"key records of a readable source that change nothing are left out",
       view_of(true, {BTN_RIGHT}),
       {key(BTN_LEFT, 0), key(BTN_LEFT, 2), key(BTN_RIGHT, 1), key(BTN_RIGHT, -1), kReport},
       present_of({}),
       true,
       {kReport},
       0},
      {"a source without readable state has every key record handed on",
       view_of(false, {BTN_RIGHT}),
       {key(BTN_LEFT, 0), key(BTN_LEFT, 2), key(BTN_RIGHT, 1), kReport},
       present_of({}),
       true,
       {key(BTN_LEFT, 0), key(BTN_LEFT, 2), key(BTN_RIGHT, 1), kReport},
       0},
      {"codes beyond the key range pass as they are",
       view_of(true, {}),
       {key(KEY_CNT, 0), key(0xffff, 1), kReport},
       present_of({}),
       true,
       {key(KEY_CNT, 0), key(0xffff, 1), kReport},
       0},
  };
  for (const HandOverCase& c : cases) {
    SCOPED_TRACE(c.title);
    reset_records();
    SourceState view = c.view;
    view.fd = kFd;
    present = c.present;
    present_readable = c.readable_now;
    for (const Record& r : c.records) hand_over(view, nullptr, event_of(r));
    EXPECT_EQ(handed, from(kFd, c.expected));
    EXPECT_EQ(present_reads, c.reads);
  }
  present_readable = true;
}

// What the resync makes carries the stamp of the report that ended the drop.
TEST(SourceState, TheResyncIsStampedAsTheReportThatEndedTheDrop) {
  reset_records();
  SourceState view = view_of(true, {BTN_LEFT});
  view.fd = kFd;
  present = present_of({BTN_RIGHT});
  hand_over(view, nullptr, event_of(kDropped, 10));
  input_event report = event_of(kReport, 12);
  report.input_event_usec = 345;
  hand_over(view, nullptr, report);
  ASSERT_EQ(handed.size(), 3u);
  for (const timeval& t : handed_stamps) {
    EXPECT_EQ(t.tv_sec, 12);
    EXPECT_EQ(t.tv_usec, 345);
  }
}

struct LeaveCase {
  const char* title;
  SourceState view;
  std::vector<Record> records;   // handed over before the source leaves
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
       {key(BTN_LEFT, 1), key(BTN_RIGHT, 1), kReport, key(BTN_RIGHT, 0), key(KEY_A, 2), kReport,
        key(BTN_LEFT, 0), kReport}},
      {"the view as the device moved it",
       view_of(true, {}, {{ABS_HAT0X, 0, 0}}),
       {axis(ABS_HAT0X, -1), key(BTN_EAST, 1), kReport},
       {axis(ABS_HAT0X, -1), key(BTN_EAST, 1), kReport, key(BTN_EAST, 0), axis(ABS_HAT0X, 0),
        kReport}},
      {"a source that leaves in a drop lets go of its view",
       view_of(true, {BTN_LEFT}),
       {kDropped, key(BTN_LEFT, 0)},
       {key(BTN_LEFT, 0), kReport}},
  };
  for (const LeaveCase& c : cases) {
    SCOPED_TRACE(c.title);
    reset_records();
    SourceState view = c.view;
    view.fd = kFd;
    for (const Record& r : c.records) hand_over(view, nullptr, event_of(r));
    source_left(view, nullptr);
    EXPECT_EQ(handed, from(kFd, c.expected));
    EXPECT_FALSE(view.dropping);
    // Let go of once: a second leave has nothing left to hand on.
    std::size_t before = handed.size();
    source_left(view, nullptr);
    EXPECT_EQ(handed.size(), before);
  }
}

// Through the loop, with pipes as sources whose views the case starts: a
// drop whose records take more than one pass, and sources that end while
// they hold something, the first one too.
struct LoopSource {
  bool readable;
  std::vector<std::uint16_t> keys_down;  // at open
  std::vector<Record> records;           // stamped 1, 2, 3 ... in this order
  long first_stamp;
};

std::vector<Handed> run_loop(const std::vector<LoopSource>& sources, std::vector<int>* fds) {
  std::vector<int> read_ends;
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
    close(ends[1]);
    read_ends.push_back(ends[0]);
  }
  std::vector<const char*> names(sources.size(), "source");
  std::vector<SourceBatch> batches(sources.size());
  std::vector<SourceState> views(sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    views[i] = view_of(sources[i].readable, sources[i].keys_down);
    views[i].fd = read_ends[i];
  }
  reset_records();
  running = 1;
  LoopEnd end = event_loop(static_cast<int>(sources.size()), read_ends.data(), names.data(),
                           nullptr, batches.data(), views.data());
  EXPECT_EQ(end, LoopEnd::sources_ended);
  for (int fd : read_ends) close(fd);
  *fds = read_ends;
  return handed;
}

TEST(SourceState, TheLoopRepairsADropOverPassesAndLetsGoOfSourcesThatEnd) {
  {
    SCOPED_TRACE("a drop whose records take more than one pass");
    std::vector<Record> records = {kDropped};
    for (int i = 0; i < 70; ++i) records.push_back(key(BTN_RIGHT, i % 2 == 0 ? 1 : 0));
    for (const Record& r : {kReport, key(BTN_LEFT, 1), kReport, key(BTN_LEFT, 0), kReport}) {
      records.push_back(r);
    }
    present = present_of({BTN_LEFT});
    std::vector<int> fds;
    std::vector<Handed> got = run_loop({{true, {}, records, 1}}, &fds);
    EXPECT_EQ(got, from(fds[0], {key(BTN_LEFT, 1), kReport, kReport, key(BTN_LEFT, 0), kReport}));
    EXPECT_EQ(present_reads, 1);
  }
  {
    SCOPED_TRACE("sources that end holding keys are let go of after their last records");
    std::vector<int> fds;
    std::vector<Handed> got = run_loop({{false, {}, {key(KEY_A, 1), kReport}, 5},
                                        {true, {BTN_RIGHT}, {key(BTN_LEFT, 1), kReport}, 1}},
                                       &fds);
    std::vector<Handed> expected = from(fds[1], {key(BTN_LEFT, 1), kReport});
    for (const Handed& h : from(fds[0], {key(KEY_A, 1), kReport, key(KEY_A, 0), kReport})) {
      expected.push_back(h);
    }
    for (const Handed& h : from(fds[1], {key(BTN_LEFT, 0), key(BTN_RIGHT, 0), kReport})) {
      expected.push_back(h);
    }
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
