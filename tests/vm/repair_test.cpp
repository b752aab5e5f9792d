// The repair of a relay's view of a source, on the real kernel: after the
// kernel dropped a source's queue (SYN_DROPPED) the relay must hand on what
// changed as of the moment it asked, in the order things happened, never an
// older state after a newer one, and never a view it knows to be wrong;
// and a source that is a pipe must have its records whole however its
// writer cut them.
//
// A drop is made certain as the held-state cases make it: the relay is
// stopped (SIGSTOP, and /proc shows it stopped), its source is written four
// times over what evdev queues for a reader, and it is continued; its own
// reads (/proc/PID/io) show that the kernel dropped records.  What the
// relay's virtual device delivers is read with libevdev from its node, and
// the key and axis states of the devices are read through libevdev too,
// which asks the kernel afresh.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quillane_case.h"
#include "vantorel_case.h"
#include "vm_case.h"

namespace {

using harness::expect_held;
using harness::KeyState;
using harness::kScanCode;
using harness::kSyn;
using harness::Record;
using harness::shown;
using harness::reports_of;

bool holds(const std::vector<Record>& records, const Record& record) {
  return std::find(records.begin(), records.end(), record) != records.end();
}

// Everything queued on the relay's device, read through libevdev as a
// desktop's library reads it.  This reader is the case's own; it is read
// after each step, so it never falls behind by a queue's length, and a
// SYN_DROPPED of its own would be the case's fault: a failure.
std::vector<Record> read_with_libevdev(const harness::OpenedDevice& device) {
  std::vector<Record> records;
  if (device.evdev == nullptr) {
    ADD_FAILURE() << "no libevdev over " << device.node;
    return records;
  }
  for (;;) {
    input_event ev{};
    int rc = libevdev_next_event(device.evdev, LIBEVDEV_READ_FLAG_NORMAL, &ev);
    if (rc == -EAGAIN) break;
    if (rc == LIBEVDEV_READ_STATUS_SYNC) {
      ADD_FAILURE() << "the case's own reader of " << device.node << " overflowed after "
                    << shown(records);
      break;
    }
    if (rc != LIBEVDEV_READ_STATUS_SUCCESS) {
      ADD_FAILURE() << "libevdev_next_event: " << device.node << ": " << std::strerror(-rc);
      break;
    }
    records.push_back({ev.type, ev.code, ev.value});
  }
  return records;
}

// Scan codes enough to overflow the source's queue four times over.
std::vector<Record> filling(const harness::SourceDevice& source) {
  const std::size_t least = 4 * harness::evdev_queue_length(source);
  std::vector<Record> filler;
  while (filler.size() < least) filler.insert(filler.end(), kScanCode.begin(), kScanCode.end());
  return filler;
}

std::size_t total(const std::vector<harness::Write>& writes) {
  std::size_t count = 0;
  for (const harness::Write& write : writes) count += write.records.size();
  return count;
}

// The question for a source's key state, asked in the repair of a drop,
// fails once.  Interrupted (EINTR: evdev takes the device's mutex
// interruptibly, and vantorel's tick is a signal every 50 ms), it is asked
// again at once; failed otherwise (EIO), the view is unreliable until a
// later question succeeds, which comes no later than the source's next
// report.
struct QueryFault {
  const char* what;
  int err;
  bool repaired_at_once;  // else by the source's next report
};

void PrintTo(const QueryFault& fault, std::ostream* out) {
  *out << fault.what;
}

const auto kQueryFaults =
    testing::Values(QueryFault{"interrupted", EINTR, true}, QueryFault{"failed", EIO, false});

std::string query_fault_name(const testing::TestParamInfo<QueryFault>& param) {
  return param.param.what;
}

// The files of the query_fault shim in `directory`: the one whose existence
// arms it, and its log.
struct QueryFaultFiles {
  std::string arm;
  std::string log;
};

QueryFaultFiles query_fault_files(const std::string& directory) {
  return {directory + "/arm", directory + "/log"};
}

// The shim's files, in a scratch directory of the case's own that goes with
// the case.
struct QueryFaultScratch {
  std::string directory = harness::scratch_directory();
  QueryFaultFiles files = query_fault_files(directory);
  ~QueryFaultScratch() {
    if (!directory.empty()) std::filesystem::remove_all(directory);
  }
};

// The environment that preloads the shim under a relay.
std::vector<std::string> query_fault_environment(const QueryFaultFiles& files, int err) {
  return {"LD_PRELOAD=" VM_QUERY_FAULT_PATH, "VELMORA_QUERY_FAULT_ARM=" + files.arm,
          "VELMORA_QUERY_FAULT_ERRNO=" + std::to_string(err),
          "VELMORA_QUERY_FAULT_LOG=" + files.log,
          // The sanitizer builds want their runtime first among the libraries.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

// Fails the case unless the shim failed exactly one question, with `err`.
void expect_one_failed_query(const QueryFaultFiles& files, int err) {
  const std::vector<std::string> failed = harness::lines_of(harness::read_file(files.log));
  ASSERT_EQ(failed.size(), 1u) << "no single question for a key state failed: "
                               << harness::read_file(files.log);
  EXPECT_TRUE(failed[0].starts_with("EVIOCGKEY ")) << failed[0];
  EXPECT_TRUE(failed[0].ends_with(" failed " + std::to_string(err))) << failed[0];
}

// --- quillane ----------------------------------------------------------------

// The bed of quillane's own cases, with the check of what is held on both
// sides.
class RepairQuillane : public QuillaneBed {
 protected:
  void expect_held_now(const KeyState& device_holds, const KeyState& sources_hold) {
    expect_held(relay_.output.fd, device_holds, {&mouse_, &keyboard_}, sources_hold);
  }

  // While quillane is stopped: the keyboard's queue overflows, then the
  // mouse sends `before` and a click, then Muhenkan goes down.  Gives what
  // quillane wrote once it went on, through Muhenkan's repair.
  std::vector<Record> click_during_a_keyboard_drop(const std::vector<Record>& before) {
    std::vector<harness::Write> writes = {{&keyboard_, filling(keyboard_)}};
    if (!before.empty()) writes.push_back({&mouse_, before});
    writes.push_back({&mouse_, {{EV_KEY, BTN_LEFT, 1}, kSyn}});
    writes.push_back({&mouse_, {{EV_KEY, BTN_LEFT, 0}, kSyn}});
    writes.push_back({&keyboard_, {{EV_KEY, KEY_MUHENKAN, 1}, kSyn}});
    std::optional<std::size_t> read = harness::write_while_stopped(relay_.program, writes);
    if (!read) {
      ADD_FAILURE() << "the writes under a stopped quillane failed";
      return {};
    }
    EXPECT_LT(*read, total(writes)) << "quillane read " << *read << " of " << total(writes)
                                    << " records: the keyboard's queue did not overflow";
    return read_with_libevdev(relay_.output);
  }
};

// While quillane is not scheduled, the keyboard's queue overflows, then the
// mouse is clicked, then Muhenkan goes down.  The repair of the keyboard
// finds Muhenkan held, but it learns so only when it asks, after the click:
// the click goes out as it was made, BTN_LEFT, and scroll mode begins after
// it.  The click is read in the same pass as the drop, and what keeps it
// first is that the repair waits for the next pass: a repair merged in the
// pass that asked, and stamped at the drop, would begin scroll mode first
// and turn the click into KEY_HOME.  The case after this one pins the stamp.
TEST_F(RepairQuillane, AClickDuringAKeyboardDropGoesOutBeforeTheToggleFoundByTheRepair) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::vector<Record> out = click_during_a_keyboard_drop({});
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(
      out,
      (std::vector<Record>{
          {EV_KEY, BTN_LEFT, 1}, kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn, {EV_KEY, BTN_SIDE, 1}, kSyn}));
  EXPECT_FALSE(holds(out, {EV_KEY, KEY_HOME, 1}) || holds(out, {EV_KEY, KEY_HOME, 0}))
      << "the click made before Muhenkan went out in scroll mode: " << shown(out);
  expect_held_now({BTN_SIDE}, {KEY_MUHENKAN});

  ASSERT_NO_FATAL_FAILURE(
      run({click(BTN_LEFT, 1, KEY_HOME), click(BTN_LEFT, 0, KEY_HOME), toggle(0),
           click(BTN_LEFT, 1, BTN_LEFT), click(BTN_LEFT, 0, BTN_LEFT)}));
  expect_held_now({}, {});
}

// The same, with more motion of the mouse queued before the click than one
// read takes (64 records): the click is read in the pass after the drop's,
// together with the repair, and only the stamps put it first.  A repair
// stamped at the drop would go before the motion that is left, and the
// click would go out in scroll mode, as KEY_HOME.
TEST_F(RepairQuillane, AClickBehindALongBacklogGoesOutBeforeTheToggleFoundByTheRepair) {
  ASSERT_NO_FATAL_FAILURE(start());
  std::vector<Record> motion;
  for (int n = 1; n <= 40; ++n) {
    motion.push_back({EV_REL, REL_X, n});
    motion.push_back(kSyn);
  }
  ASSERT_GT(motion.size(), 64u);
  ASSERT_LT(motion.size() + 4, harness::evdev_queue_length(mouse_))
      << "the mouse's own queue would overflow";
  const std::vector<Record> out = click_during_a_keyboard_drop(motion);
  ASSERT_FALSE(HasFailure());
  std::vector<Record> due = motion;
  due.insert(due.end(), {{EV_KEY, BTN_LEFT, 1}, kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn,
                         {EV_KEY, BTN_SIDE, 1}, kSyn});
  auto at = [&](const Record& r) { return std::find(out.begin(), out.end(), r) - out.begin(); };
  EXPECT_EQ(out, due) << "of " << out.size() << " records, BTN_SIDE 1 came at "
                      << at({EV_KEY, BTN_SIDE, 1}) << ", BTN_LEFT 1 at "
                      << at({EV_KEY, BTN_LEFT, 1}) << ", KEY_HOME 1 at "
                      << at({EV_KEY, KEY_HOME, 1});
  expect_held_now({BTN_SIDE}, {KEY_MUHENKAN});

  ASSERT_NO_FATAL_FAILURE(
      run({toggle(0), click(BTN_LEFT, 1, BTN_LEFT), click(BTN_LEFT, 0, BTN_LEFT)}));
  expect_held_now({}, {});
}

// The question for the mouse's key state, asked in the repair of a drop,
// fails once (see QueryFault): the release lost in the drop is still
// repaired, and the user's next press is not taken for one already held.
class RepairQueryFault : public RepairQuillane, public testing::WithParamInterface<QueryFault> {};

TEST_P(RepairQueryFault, TheLostReleaseIsRepairedAndTheNextPressComesOut) {
  const QueryFaultScratch scratch;
  ASSERT_FALSE(scratch.directory.empty());
  const QueryFaultFiles& files = scratch.files;
  ASSERT_NO_FATAL_FAILURE(start(query_fault_environment(files, GetParam().err)));
  ASSERT_NO_FATAL_FAILURE(run({click(BTN_LEFT, 1, BTN_LEFT)}));
  expect_held_now({BTN_LEFT}, {BTN_LEFT});

  // From here on the next question for a key state fails: the repair's.
  ASSERT_TRUE(harness::write_file(files.arm, ""));
  const std::vector<Record> release = {{EV_KEY, BTN_LEFT, 0}, kSyn};
  harness::Overflow overflow =
      harness::overflow_while_stopped(relay_.program, mouse_, release, kScanCode);
  ASSERT_TRUE(overflow.seen()) << "quillane read " << overflow.read << " of " << overflow.written
                               << " records: the mouse's queue did not overflow";
  ASSERT_NO_FATAL_FAILURE(expect_one_failed_query(files, GetParam().err));

  std::vector<Record> out = read_with_libevdev(relay_.output);
  if (!GetParam().repaired_at_once) {
    const std::vector<Record> motion = {{EV_REL, REL_X, 3}, kSyn};
    ASSERT_TRUE(harness::inject(mouse_, motion));
    ASSERT_TRUE(harness::wait_until_idle(relay_.program));
    std::vector<Record> more = read_with_libevdev(relay_.output);
    EXPECT_TRUE(holds(more, {EV_REL, REL_X, 3})) << "the motion did not come: " << shown(more);
    out.insert(out.end(), more.begin(), more.end());
  }
  if (GetParam().repaired_at_once) {
    EXPECT_EQ(out, (std::vector<Record>{{EV_KEY, BTN_LEFT, 0}, kSyn}))
        << "the release lost in the drop was not repaired";
  } else {
    // The motion and the repair, in whichever order their stamps put them.
    EXPECT_TRUE(holds(out, {EV_KEY, BTN_LEFT, 0}))
        << "the release lost in the drop was not repaired: " << shown(out);
  }
  expect_held_now({}, {});

  // A press of its own, seen by a reader of the virtual device as a press.
  ASSERT_NO_FATAL_FAILURE(run({click(BTN_LEFT, 1, BTN_LEFT)}));
  expect_held_now({BTN_LEFT}, {BTN_LEFT});
  ASSERT_NO_FATAL_FAILURE(run({click(BTN_LEFT, 0, BTN_LEFT)}));
  expect_held_now({}, {});
  EXPECT_EQ(harness::lines_of(harness::read_file(files.log)).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(RepairFaults, RepairQueryFault, kQueryFaults, query_fault_name);

// The keyboard is a pipe, written in pieces of 1000 bytes, which no record's
// size divides: most pieces end inside a record.  A relay must keep the part
// it has and complete it from the next read; every record then arrives
// whole and in order, each its own value, and none is made up.
struct SplitFeed {
  const char* what;
  bool standard_input;  // else a FIFO named on the command line
};

void PrintTo(const SplitFeed& feed, std::ostream* out) {
  *out << feed.what;
}

class RepairSplitRecords : public RepairQuillane, public testing::WithParamInterface<SplitFeed> {
 protected:
  void TearDown() override {
    if (fifo_writer_ >= 0) close(fifo_writer_);
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }

  std::string directory_;
  int fifo_writer_ = -1;
};

TEST_P(RepairSplitRecords, EveryRecordArrivesWhole) {
  int writer = -1;
  if (GetParam().standard_input) {
    relay_ =
        harness::start_relay({QUILLANE_PATH, mouse_.node, "-"}, kQuillaneDevice, {.stdin_pipe = true});
    ASSERT_GE(relay_.output.fd, 0);
    writer = relay_.program.stdin_fd;
  } else {
    directory_ = harness::scratch_directory();
    ASSERT_FALSE(directory_.empty());
    const std::string fifo = directory_ + "/keyboard";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << "mkfifo: " << fifo << ": " << std::strerror(errno);
    // Held open for reading and writing, so that quillane's open finds a
    // writer and never waits for one.
    fifo_writer_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo_writer_, 0) << "open: " << fifo << ": " << std::strerror(errno);
    writer = fifo_writer_;
    relay_ = harness::start_relay({QUILLANE_PATH, mouse_.node, fifo}, kQuillaneDevice);
    ASSERT_GE(relay_.output.fd, 0);
  }
  ASSERT_GE(writer, 0);

  constexpr int kReports = 600;
  constexpr std::size_t kPiece = 1000;
  static_assert(kPiece % sizeof(input_event) != 0);
  std::vector<input_event> stream;
  std::vector<Record> due;
  timespec now{};
  ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &now), 0);
  for (int n = 1; n <= kReports; ++n) {
    for (const Record& r : {Record{EV_REL, REL_X, n}, kSyn}) {
      input_event ev{};
      ev.input_event_sec = now.tv_sec;
      ev.input_event_usec = static_cast<suseconds_t>(now.tv_nsec / 1000);
      ev.type = r.type;
      ev.code = r.code;
      ev.value = r.value;
      stream.push_back(ev);
      due.push_back(r);
    }
  }
  const auto* bytes = reinterpret_cast<const char*>(stream.data());
  const std::size_t size = stream.size() * sizeof(input_event);

  // A piece at a time, each read by quillane before the next is written, so
  // that every read ends where a piece does.
  std::vector<Record> out;
  for (std::size_t at = 0; at < size; at += kPiece) {
    const std::size_t length = std::min(kPiece, size - at);
    ssize_t written = write(writer, bytes + at, length);
    ASSERT_EQ(written, static_cast<ssize_t>(length)) << "write: " << std::strerror(errno);
    ASSERT_TRUE(harness::wait_until_idle(relay_.program));
    std::vector<Record> more = read_with_libevdev(relay_.output);
    out.insert(out.end(), more.begin(), more.end());
  }
  const auto motion =
      std::count_if(out.begin(), out.end(), [](const Record& r) { return r.type == EV_REL; });
  EXPECT_EQ(out, due) << motion << " of " << kReports << " REL_X records arrived";
  expect_held_now({}, {});
}

INSTANTIATE_TEST_SUITE_P(RepairFeeds, RepairSplitRecords,
                         testing::Values(SplitFeed{"fifo", false},
                                         SplitFeed{"standard_input", true}),
                         [](const testing::TestParamInfo<SplitFeed>& param) {
                           return std::string(param.param.what);
                         });

// --- vantorel ------------------------------------------------------------------

// On the pad under test, the second stick held right, and left.
const Record kRight{EV_REL, REL_X, 9};
const Record kLeft{EV_REL, REL_X, -9};

class RepairVantorel : public VantorelBed {
 protected:
  // Counts twenty of the clock's ticks; fails the case on any record among
  // them but a tick, a sync and a step right.  Gives what came.
  std::vector<Record> twenty_ticks() {
    std::optional<std::vector<Record>> seen = harness::read_ticks(
        relay_.output.fd, 20, [](const Record& r) { return r == kClock; },
        [](const Record& r) { return r == kClock || r == kSyn || r == kRight; });
    return seen ? *seen : std::vector<Record>{};
  }

};

// While vantorel is not scheduled, the pad's queue overflows, then its
// second stick goes left, then right.  The kernel's state of a device runs
// ahead of its readers' queues by the report not yet ended: with the move
// right written but its report not yet ended, the pad answers right while
// every reader's queue ends with the stick left.  A repair that asks first
// and then hands on what is queued behind the drop puts the stick back
// left, older than what it was told, and the pointer runs against the
// stick; one that takes the queue in first and then asks leaves it right.
// Nothing else ever moves the pointer left: the clock runs on the other
// axis, and before the drop the stick under test was at rest.
//
// The stick's move left is queued either within the first read after the
// drop or beyond it (a read takes 64 records), so that a repair must take
// in the whole queue, not only the read that found the drop.
struct StaleMove {
  const char* what;
  std::size_t queued_after_drop;  // records queued from the drop on, before the move left
};

void PrintTo(const StaleMove& move, std::ostream* out) {
  *out << move.what;
}

// Scan codes that overflow the source's queue several times and leave it
// holding `level` records, the drop's SYN_DROPPED first.  evdev's rule
// (__pass_event): a record that fills the queue of length L leaves the drop
// and that record, 2 in all, so after N >= L records L + k (L - 2) + (level
// - 2) fills to `level`.  The case checks it on a reader of its own.
std::vector<Record> filling_to(const harness::SourceDevice& source, std::size_t level) {
  const std::size_t length = harness::evdev_queue_length(source);
  const std::size_t count = length + 3 * (length - 2) + (level - 2);
  return harness::repeated(kScanCode, static_cast<int>(count / kScanCode.size()));
}

class RepairVantorelStale : public RepairVantorel, public testing::WithParamInterface<StaleMove> {};

TEST_P(RepairVantorelStale, ThePointerNeverRunsAgainstTheStickAfterARepair) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(harness::inject(clock_pad_, reports_of({{EV_ABS, ABS_RZ, 255}})));
  ASSERT_TRUE(harness::read_until(relay_.output.fd, [](const Record& r) { return r == kClock; }));
  harness::OpenedDevice watcher = harness::open_device(pad_.node);
  ASSERT_GE(watcher.fd, 0);
  harness::queued(watcher);

  const std::vector<Record> filler = filling_to(pad_, GetParam().queued_after_drop);
  const std::vector<harness::Write> writes = {
      {&pad_, filler},
      {&pad_, {{EV_ABS, ABS_Z, 0}, kSyn}},
      {&pad_, {{EV_ABS, ABS_Z, 255}}},  // the report not yet ended
  };
  std::optional<std::size_t> read = harness::write_while_stopped(relay_.program, writes);
  ASSERT_TRUE(read);
  ASSERT_LT(*read, total(writes)) << "vantorel read " << *read << " of " << total(writes)
                                  << " records: the pad's queue did not overflow";

  // What a reader of the pad found: the drop, the stick left behind it, and
  // not yet the stick right; while the pad itself answers right.
  const std::vector<Record> on_pad = harness::queued(watcher);
  const auto drop = std::find(on_pad.begin(), on_pad.end(), Record{EV_SYN, SYN_DROPPED, 0});
  ASSERT_NE(drop, on_pad.end()) << "no drop on the pad: " << shown(on_pad);
  ASSERT_NE(std::find(drop, on_pad.end(), Record{EV_ABS, ABS_Z, 0}), on_pad.end())
      << "the stick's move left was not queued behind the drop: " << shown(on_pad);
  ASSERT_FALSE(holds(on_pad, {EV_ABS, ABS_Z, 255})) << shown(on_pad);
  ASSERT_EQ(std::find(drop, on_pad.end(), Record{EV_ABS, ABS_Z, 0}) - drop,
            static_cast<std::ptrdiff_t>(GetParam().queued_after_drop))
      << "the move left is not where the case put it: " << shown(on_pad);
  {
    harness::OpenedDevice asked = harness::open_device(pad_.node);
    ASSERT_NE(asked.evdev, nullptr);
    ASSERT_EQ(libevdev_get_event_value(asked.evdev, EV_ABS, ABS_Z), 255);
  }

  // From the stop on, the pointer never ran left, and it runs right now.
  const std::vector<Record> since = harness::queued(relay_.output);
  EXPECT_FALSE(holds(since, kLeft)) << "the pointer ran against the stick: " << shown(since);
  std::vector<Record> ticks = twenty_ticks();
  EXPECT_TRUE(holds(ticks, kRight)) << "the pointer did not follow the stick: " << shown(ticks);

  // The report ends: the stick stays right, and so does the pointer.
  ASSERT_TRUE(harness::inject(pad_, {kSyn}));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  const std::vector<Record> after = harness::queued(relay_.output);
  EXPECT_FALSE(holds(after, kLeft)) << "the pointer ran against the stick: " << shown(after);
  ticks = twenty_ticks();
  EXPECT_TRUE(holds(ticks, kRight)) << shown(ticks);

  ASSERT_TRUE(harness::inject(pad_, reports_of({{EV_ABS, ABS_Z, 127}})));
  ASSERT_TRUE(harness::inject(clock_pad_, reports_of({{EV_ABS, ABS_RZ, 127}})));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  expect_held(relay_.output.fd, {}, {&clock_pad_, &pad_}, {});
}

INSTANTIATE_TEST_SUITE_P(RepairMoves, RepairVantorelStale,
                         testing::Values(StaleMove{"in_the_first_read", 8},
                                         StaleMove{"beyond_the_first_read", 100}),
                         [](const testing::TestParamInfo<StaleMove>& param) {
                           return std::string(param.param.what);
                         });

// The same failed question under vantorel, whose tick is the signal that
// interrupts it in use: button 6 (the left click) held, its release lost in
// a drop of the pad whose repair asks once in vain.
class RepairVantorelQueryFault : public RepairVantorel,
                                 public testing::WithParamInterface<QueryFault> {
 protected:
  // Presses or releases button 6 and reads its click through the sync that
  // ends it; fails the case on anything else but a sync before it.
  void click(std::int32_t value) {
    ASSERT_TRUE(harness::inject(pad_, reports_of({{EV_KEY, BTN_PINKIE, value}})));
    std::optional<std::vector<Record>> before =
        harness::read_until(relay_.output.fd, [&](const Record& r) {
          return r == Record{EV_KEY, BTN_LEFT, value};
        });
    ASSERT_TRUE(before);
    for (const Record& r : *before) EXPECT_EQ(r, kSyn) << shown(*before);
    ASSERT_TRUE(harness::read_until(relay_.output.fd, [](const Record& r) { return r == kSyn; }));
  }
};

TEST_P(RepairVantorelQueryFault, TheLostReleaseIsRepairedAndTheNextPressComesOut) {
  const QueryFaultScratch scratch;
  ASSERT_FALSE(scratch.directory.empty());
  const QueryFaultFiles& files = scratch.files;
  ASSERT_NO_FATAL_FAILURE(start(query_fault_environment(files, GetParam().err)));
  ASSERT_NO_FATAL_FAILURE(click(1));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  expect_held(relay_.output.fd, {BTN_LEFT}, {&clock_pad_, &pad_}, {BTN_PINKIE});

  ASSERT_TRUE(harness::write_file(files.arm, ""));
  const std::vector<Record> release = {{EV_KEY, BTN_PINKIE, 0}, kSyn};
  harness::Overflow overflow =
      harness::overflow_while_stopped(relay_.program, pad_, release, kScanCode);
  ASSERT_TRUE(overflow.seen()) << "vantorel read " << overflow.read << " of " << overflow.written
                               << " records: the pad's queue did not overflow";
  ASSERT_NO_FATAL_FAILURE(expect_one_failed_query(files, GetParam().err));

  std::vector<Record> out = harness::queued(relay_.output);
  if (!GetParam().repaired_at_once) {
    // A report of the pad that changes nothing vantorel keeps.
    ASSERT_TRUE(harness::inject(pad_, kScanCode));
    ASSERT_TRUE(harness::wait_until_idle(relay_.program));
    std::vector<Record> more = harness::queued(relay_.output);
    out.insert(out.end(), more.begin(), more.end());
  }
  EXPECT_EQ(out, (std::vector<Record>{{EV_KEY, BTN_LEFT, 0}, kSyn}))
      << "the release lost in the drop was not repaired";
  expect_held(relay_.output.fd, {}, {&clock_pad_, &pad_}, {});

  ASSERT_NO_FATAL_FAILURE(click(1));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  expect_held(relay_.output.fd, {BTN_LEFT}, {&clock_pad_, &pad_}, {BTN_PINKIE});
  ASSERT_NO_FATAL_FAILURE(click(0));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  expect_held(relay_.output.fd, {}, {&clock_pad_, &pad_}, {});
  EXPECT_EQ(harness::lines_of(harness::read_file(files.log)).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(RepairFaults, RepairVantorelQueryFault, kQueryFaults, query_fault_name);

}  // namespace
