// What the relays hold on their virtual devices against what their sources
// hold, when the kernel or the user does something unplanned: the kernel
// drops a source's queue (SYN_DROPPED) under a relay that was not scheduled,
// a source leaves while it holds something, records of several sources
// queue up behind a backlog, quillane starts while a mouse button is held
// and finds its release queued with more behind it, and a relay starts
// while a key it maps is held (Muhenkan, a pad's chord button).
//
// A relay that is "not scheduled for a while" is made certain: it is
// stopped with SIGSTOP (and /proc shows it stopped), its source is written
// four times over what evdev queues for a reader, with the records under
// test first, and it is continued.  The relay's own reads (/proc/PID/io)
// show that the kernel dropped records.  The verdict is the kernel's key
// state of the virtual device (EVIOCGKEY, through libevdev) against the
// sources' own: nothing may be held that the sources do not hold.
//
// "The pointer stops" is shown as vantorel's standard-pad cases show it: a
// second stick held out on the other pad is a clock whose every tick writes
// one known step, a marker click proves vantorel has handled everything
// before it, and twenty ticks are then counted off the clock with no step of
// the axis under test among them.  Counted in ticks, not waited for.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillane_case.h"
#include "vantorel_case.h"
#include "vm_case.h"

namespace {

using harness::append;
using harness::expect_held;
using harness::KeyState;
using harness::kScanCode;
using harness::kSyn;
using harness::Record;
using harness::shown;
using harness::reports_of;

// --- quillane ----------------------------------------------------------------

class HeldStateQuillane : public QuillaneBed {
 protected:
  void expect_held_now(const KeyState& device_holds, const KeyState& sources_hold) {
    expect_held(relay_.output.fd, device_holds, {&mouse_, &keyboard_}, sources_hold);
  }
};

// A press or release of the mouse or the keyboard lost in an overflow of
// that source's queue.  The relay reads the source's state when it finds the
// gap and writes the difference at once: a release is never lost, a press
// goes out late.
struct QuillaneOverflow {
  const char* what;
  QuillaneSource overflowed;
  std::vector<harness::Step> before;  // handled as usual, before the gap
  std::vector<Record> gap;            // the records the overflow takes away
  std::vector<Record> repaired;       // what quillane writes once it goes on
  KeyState device_holds;              // then, on the virtual device
  KeyState sources_hold;              // and on the mouse and the keyboard
  std::vector<harness::Step> after;   // handled as usual, after the repair
};

TEST_F(HeldStateQuillane, APressOrReleaseLostInAnOverflowIsRepaired) {
  const std::vector<QuillaneOverflow> rows = {
      {"left released during a mouse overflow: no drag left",
       mouse,
       {click(BTN_LEFT, 1, BTN_LEFT)},
       {{EV_KEY, BTN_LEFT, 0}, kSyn},
       {{EV_KEY, BTN_LEFT, 0}, kSyn},
       {},
       {},
       {click(BTN_LEFT, 1, BTN_LEFT), click(BTN_LEFT, 0, BTN_LEFT)}},
      {"left pressed during a mouse overflow: the press goes out late",
       mouse,
       {},
       {{EV_KEY, BTN_LEFT, 1}, kSyn},
       {{EV_KEY, BTN_LEFT, 1}, kSyn},
       {BTN_LEFT},
       {BTN_LEFT},
       {click(BTN_LEFT, 0, BTN_LEFT)}},
      {"left pressed and released during a mouse overflow: nothing to repair",
       mouse,
       {},
       {{EV_KEY, BTN_LEFT, 1}, kSyn, {EV_KEY, BTN_LEFT, 0}, kSyn},
       {},
       {},
       {},
       {click(BTN_RIGHT, 1, BTN_RIGHT), click(BTN_RIGHT, 0, BTN_RIGHT)}},
      {"toggle released during a keyboard overflow: scroll mode ends",
       keyboard,
       {toggle(1)},
       {{EV_KEY, KEY_MUHENKAN, 0}, kSyn},
       {{EV_KEY, BTN_SIDE, 0}, kSyn},
       {},
       {},
       {click(BTN_LEFT, 1, BTN_LEFT), click(BTN_LEFT, 0, BTN_LEFT)}},
      {"toggle pressed during a keyboard overflow: scroll mode begins late",
       keyboard,
       {},
       {{EV_KEY, KEY_MUHENKAN, 1}, kSyn},
       {{EV_KEY, BTN_SIDE, 1}, kSyn},
       {BTN_SIDE},
       {KEY_MUHENKAN},
       {click(BTN_LEFT, 1, KEY_HOME), click(BTN_LEFT, 0, KEY_HOME), toggle(0)}},
      {"right held, then the toggle released during a keyboard overflow",
       keyboard,
       {toggle(1), click(BTN_RIGHT, 1, KEY_END)},
       {{EV_KEY, KEY_MUHENKAN, 0}, kSyn},
       {{EV_KEY, BTN_SIDE, 0}, kSyn},
       {KEY_END},
       {BTN_RIGHT},
       {click(BTN_RIGHT, 0, KEY_END), click(BTN_LEFT, 1, BTN_LEFT), click(BTN_LEFT, 0, BTN_LEFT)}},
  };
  ASSERT_NO_FATAL_FAILURE(start());
  for (const QuillaneOverflow& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NO_FATAL_FAILURE(run(row.before));
    const harness::SourceDevice& source = row.overflowed == mouse ? mouse_ : keyboard_;
    harness::Overflow overflow =
        harness::overflow_while_stopped(relay_.program, source, row.gap, kScanCode);
    ASSERT_TRUE(overflow.seen()) << "quillane read " << overflow.read << " of " << overflow.written
                                 << " records: the queue did not overflow";
    EXPECT_EQ(harness::queued(relay_.output), row.repaired);
    expect_held_now(row.device_holds, row.sources_hold);
    ASSERT_NO_FATAL_FAILURE(run(row.after));
    expect_held_now({}, {});
  }
}

// The keyboard's end hands quillane the release of the toggle it held, so
// scroll mode ends as it would for the key let go.  Unplugged while quillane
// is not scheduled, so that the kernel's own releases are never read.
TEST_F(HeldStateQuillane, KeyboardUnpluggedWithTheToggleHeldEndsScrollMode) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(run({toggle(1)}));
  const std::string node = keyboard_.node;
  ASSERT_TRUE(harness::unplug_while_stopped(relay_.program, keyboard_));
  EXPECT_EQ(harness::standard_error(relay_.program), "read: " + node + ": No such device\n");
  EXPECT_EQ(harness::queued(relay_.output), (std::vector<Record>{{EV_KEY, BTN_SIDE, 0}, kSyn}));
  expect_held(relay_.output.fd, {}, {&mouse_}, {});

  harness::play(relay_, {&mouse_},
                {click(BTN_LEFT, 1, BTN_LEFT), click(BTN_LEFT, 0, BTN_LEFT),
                 click(BTN_RIGHT, 1, BTN_RIGHT), click(BTN_RIGHT, 0, BTN_RIGHT)});
  expect_held(relay_.output.fd, {}, {&mouse_}, {});
}

// A backlog of one source longer than a read's batch (64 records), queued
// ahead of a later record of the other: the later record comes out after
// the whole backlog, in the order the records were made.
TEST_F(HeldStateQuillane, ABacklogOfTheMouseComesOutBeforeTheKeyboardsLaterToggle) {
  ASSERT_NO_FATAL_FAILURE(start());
  constexpr int kReports = 50;
  std::vector<Record> motion;
  for (int n = 1; n <= kReports; ++n) append(motion, {{EV_REL, REL_X, n}, kSyn});
  // More than a batch, less than the mouse's queue: nothing is dropped.
  ASSERT_GT(motion.size(), 64u);
  ASSERT_LT(motion.size(), harness::evdev_queue_length(mouse_));
  const std::vector<Record> toggle_down = {{EV_KEY, KEY_MUHENKAN, 1}, kSyn};

  std::optional<std::size_t> read =
      harness::write_while_stopped(relay_.program, {{&mouse_, motion}, {&keyboard_, toggle_down}});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, motion.size() + toggle_down.size()) << "records were dropped";
  std::vector<Record> due = motion;
  append(due, {{EV_KEY, BTN_SIDE, 1}, kSyn});
  EXPECT_EQ(harness::queued(relay_.output), due);

  ASSERT_NO_FATAL_FAILURE(run({toggle(0)}));
  expect_held_now({}, {});
}

// Started with a mouse button held, quillane leaves the mouse to the desktop
// until that button is released, and takes it at the end of the release's
// report.  Records queued behind the release were queued for the desktop as
// well, before the take, so they are the desktop's alone: quillane, stopped
// while the release and motion after it were written, finds them all queued
// at once and must relay none of them, nor leave anything held.
TEST_F(HeldStateQuillane, RecordsQueuedBehindTheHeldButtonsReleaseReachOnlyTheDesktop) {
  harness::OpenedDevice desktop = harness::open_device(mouse_.node);
  ASSERT_GE(desktop.fd, 0);
  const std::vector<Record> press = {{EV_KEY, BTN_LEFT, 1}, kSyn};
  ASSERT_TRUE(harness::inject(mouse_, press));
  ASSERT_EQ(harness::queued(desktop), press);
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string notice =
      "quillane: a button of the mouse is held: the mouse is taken once it is released\n";
  EXPECT_EQ(harness::standard_error(relay_.program), notice);

  const std::vector<Record> release_and_after = {
      {EV_KEY, BTN_LEFT, 0}, kSyn, {EV_REL, REL_X, 5}, kSyn, {EV_REL, REL_Y, -1}, kSyn};
  std::optional<std::size_t> read =
      harness::write_while_stopped(relay_.program, {{&mouse_, release_and_after}});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, release_and_after.size());
  EXPECT_EQ(harness::queued(desktop), release_and_after);
  EXPECT_EQ(harness::queued(relay_.output), std::vector<Record>{});
  EXPECT_EQ(harness::keys_held(desktop.fd), KeyState{});
  expect_held_now({}, {});

  // Taken: relayed, and kept from the desktop.
  const std::vector<Record> motion = {{EV_REL, REL_X, -3}, kSyn};
  ASSERT_NO_FATAL_FAILURE(run({{"motion after the take", mouse, motion, motion},
                               click(BTN_LEFT, 1, BTN_LEFT),
                               click(BTN_LEFT, 0, BTN_LEFT)}));
  EXPECT_EQ(harness::queued(desktop), std::vector<Record>{});
  expect_held_now({}, {});
  EXPECT_EQ(harness::standard_error(relay_.program), notice);
}

// Started while Muhenkan is held, quillane has seen no press of it: scroll
// mode has not begun, and a click is a click.  The keyboard's view holds
// the key, so its release is handed on; it ends a mode that never began,
// and nothing reaches the desktop.  The next press begins scroll mode.
TEST_F(HeldStateQuillane, StartedWithTheToggleHeldItsReleaseLeavesNothingHeld) {
  ASSERT_TRUE(harness::inject(keyboard_, {{EV_KEY, KEY_MUHENKAN, 1}, kSyn}));
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(run({click(BTN_LEFT, 1, BTN_LEFT), click(BTN_LEFT, 0, BTN_LEFT)}));
  expect_held_now({}, {KEY_MUHENKAN});

  ASSERT_TRUE(harness::inject(keyboard_, {{EV_KEY, KEY_MUHENKAN, 0}, kSyn}));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  EXPECT_EQ(harness::queued(relay_.output), std::vector<Record>{});
  expect_held_now({}, {});

  ASSERT_NO_FATAL_FAILURE(run({toggle(1), click(BTN_LEFT, 1, KEY_HOME),
                               click(BTN_LEFT, 0, KEY_HOME), toggle(0)}));
  expect_held_now({}, {});
}

// --- vantorel ------------------------------------------------------------------

// On the pad under test, the second stick held right: this step.
const Record kRunning{EV_REL, REL_X, 9};

// Started at once: every case here begins with vantorel running.
class HeldStateVantorel : public VantorelBed {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(VantorelBed::SetUp());
    ASSERT_NO_FATAL_FAILURE(start());
  }

  // Reads until `marker` and the sync after it; fails the case on anything
  // before it but a sync and the allowed records.  Gives what came before.
  std::vector<Record> through(const Record& marker, const std::vector<Record>& allowed) {
    std::optional<std::vector<Record>> before = harness::read_through(relay_.output.fd, marker);
    if (!before) return {};
    for (const Record& r : *before) {
      if (r == kSyn || std::find(allowed.begin(), allowed.end(), r) != allowed.end()) continue;
      ADD_FAILURE() << "unexpected " << testing::PrintToString(r) << " in " << shown(*before);
      break;
    }
    return *before;
  }

  // A button of the clock pad whose click is known to come out: once it has
  // come, everything the pads sent before it has been handled.
  std::vector<Record> marker(std::int32_t value, const std::vector<Record>& allowed) {
    EXPECT_TRUE(harness::inject(clock_pad_, reports_of({{EV_KEY, BTN_BASE2, value}})));
    return through({EV_KEY, BTN_RIGHT, value}, allowed);
  }

  // Counts twenty of the clock's ticks; fails the case on any other record
  // but a sync among them.
  void expect_only_the_clock_for_twenty_ticks() {
    EXPECT_TRUE(harness::read_ticks(
        relay_.output.fd, 20, [](const Record& r) { return r == kClock; },
        [](const Record& r) { return r == kClock || r == kSyn; }));
  }

};

// What takes the pad's release and its stick's return away from vantorel's
// main flow: the kernel dropping the pad's queue, or the pad unplugged while
// vantorel is not scheduled (so that the kernel's own release is never read).
struct PadLoss {
  const char* what;
  bool unplugged;  // else the queue overflows
};

void PrintTo(const PadLoss& loss, std::ostream* out) {
  *out << loss.what;
}

class HeldStateVantorelLoss : public HeldStateVantorel,
                              public testing::WithParamInterface<PadLoss> {};

// The pad under test holds button 6 (the left click) and its second stick
// right (the pointer runs) while the clock pad's second stick is held down.
// Then the pad's release and its stick's return are lost: after the repair
// the left click is let go and the pointer's run stops, and the clock goes
// on alone.
TEST_P(HeldStateVantorelLoss, TheButtonIsReleasedAndThePointerStops) {
  ASSERT_TRUE(harness::inject(clock_pad_, reports_of({{EV_ABS, ABS_RZ, 255}})));
  ASSERT_TRUE(harness::inject(pad_, {{EV_KEY, BTN_PINKIE, 1}, {EV_ABS, ABS_Z, 255}, kSyn}));
  // The press, then a tick that runs the pointer.
  ASSERT_TRUE(harness::read_until(relay_.output.fd, [](const Record& r) {
    return r == Record{EV_KEY, BTN_LEFT, 1};
  }));
  ASSERT_TRUE(harness::read_until(relay_.output.fd, [](const Record& r) { return r == kRunning; }));
  expect_held(relay_.output.fd, {BTN_LEFT}, {&clock_pad_, &pad_}, {BTN_PINKIE});

  if (GetParam().unplugged) {
    // Stopped across the unplug, vantorel meets the pad's node gone: the
    // kernel answers ENODEV before any record still queued, so the release
    // it queues as it removes the pad is never read, and only the view's
    // release can let the click go.
    const std::string node = pad_.node;
    ASSERT_TRUE(harness::unplug_while_stopped(relay_.program, pad_));
    EXPECT_EQ(harness::standard_error(relay_.program), "read: " + node + ": No such device\n");
  } else {
    const std::vector<Record> gap = {{EV_KEY, BTN_PINKIE, 0}, {EV_ABS, ABS_Z, 127}, kSyn};
    harness::Overflow overflow =
        harness::overflow_while_stopped(relay_.program, pad_, gap, kScanCode);
    ASSERT_TRUE(overflow.seen()) << "vantorel read " << overflow.read << " of " << overflow.written
                                 << " records: the queue did not overflow";
  }

  // Up to the marker: the release and the ticks already on their way.
  std::vector<Record> before = marker(1, {{EV_KEY, BTN_LEFT, 0}, kRunning, kClock});
  const Record released{EV_KEY, BTN_LEFT, 0};
  EXPECT_TRUE(std::find(before.begin(), before.end(), released) != before.end())
      << "no release of the left click before the marker: " << shown(before);
  expect_only_the_clock_for_twenty_ticks();
  marker(0, {kClock});
  std::vector<const harness::SourceDevice*> sources = {&clock_pad_};
  if (!GetParam().unplugged) sources.push_back(&pad_);
  expect_held(relay_.output.fd, {}, sources, {});
  ASSERT_TRUE(harness::inject(clock_pad_, reports_of({{EV_ABS, ABS_RZ, 127}})));
}

INSTANTIATE_TEST_SUITE_P(Losses, HeldStateVantorelLoss,
                         testing::Values(PadLoss{"overflow", false}, PadLoss{"unplugged", true}),
                         [](const testing::TestParamInfo<PadLoss>& param) {
                           return std::string(param.param.what);
                         });

// A backlog of one pad longer than a read's batch, queued ahead of a later
// press on the other pad: the press comes out after the whole backlog.
TEST_F(HeldStateVantorel, ABacklogOfOnePadComesOutBeforeTheOtherPadsLaterPress) {
  constexpr int kClicks = 25;
  const std::vector<Record> clicks =
      harness::repeated(reports_of({{EV_KEY, BTN_PINKIE, 1}, {EV_KEY, BTN_PINKIE, 0}}), kClicks);
  ASSERT_GT(clicks.size(), 64u);
  ASSERT_LT(clicks.size(), harness::evdev_queue_length(pad_));
  const std::vector<Record> press = {{EV_KEY, BTN_BASE2, 1}, kSyn};

  std::optional<std::size_t> read =
      harness::write_while_stopped(relay_.program, {{&pad_, clicks}, {&clock_pad_, press}});
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, clicks.size() + press.size()) << "records were dropped";
  std::vector<Record> due =
      harness::repeated(reports_of({{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}}), kClicks);
  append(due, {{EV_KEY, BTN_RIGHT, 1}, kSyn});
  EXPECT_EQ(harness::queued(relay_.output), due);

  marker(0, {});
  expect_held(relay_.output.fd, {}, {&clock_pad_, &pad_}, {});
}

// Started while the pad holds button 1, whose release types Ctrl+W: its
// view holds the button, its release is handed on, and the chord is typed,
// once.  Unplugged while it holds the button again, with vantorel stopped
// so that the kernel's own release is never read, its leave lets go of the
// button and types nothing.
class HeldStateVantorelAtStart : public VantorelBed {};

TEST_F(HeldStateVantorelAtStart, AChordButtonHeldAtStartTypesItsChordOnceAtItsRelease) {
  ASSERT_TRUE(harness::inject(pad_, kPadAtRest));
  ASSERT_TRUE(harness::inject(pad_, {{EV_KEY, BTN_TRIGGER, 1}, kSyn}));
  ASSERT_NO_FATAL_FAILURE(start());
  expect_held(relay_.output.fd, {}, {&clock_pad_, &pad_}, {BTN_TRIGGER});

  ASSERT_TRUE(harness::inject(pad_, {{EV_KEY, BTN_TRIGGER, 0}, kSyn}));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  EXPECT_EQ(harness::queued(relay_.output), harness::ctrl_chord(KEY_W));
  expect_held(relay_.output.fd, {}, {&clock_pad_, &pad_}, {});

  ASSERT_TRUE(harness::inject(pad_, {{EV_KEY, BTN_TRIGGER, 1}, kSyn}));
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  const std::string node = pad_.node;
  ASSERT_TRUE(harness::unplug_while_stopped(relay_.program, pad_));
  EXPECT_EQ(harness::standard_error(relay_.program), "read: " + node + ": No such device\n");
  EXPECT_EQ(harness::queued(relay_.output), std::vector<Record>{})
      << "the pad's leave typed the chord";
  expect_held(relay_.output.fd, {}, {&clock_pad_}, {});
}

}  // namespace
