// vantorel against the real evdev and uinput drivers: a libevdev gamepad
// feeds it, and its virtual device "vantorel" is read back as the desktop
// would read it, report by report.
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "vm_devices.h"

namespace {

using vm::milliseconds;
using vm::Record;

constexpr const char kVirtualName[] = "vantorel";
constexpr Record kSyn{EV_SYN, SYN_REPORT, 0};

// Everything vantorel can emit; the kernel adds EV_SYN by itself.
const vm::Capabilities kDeclared = {
    {EV_REL, REL_WHEEL}, {EV_REL, REL_X},   {EV_REL, REL_Y},      {EV_KEY, KEY_LEFTCTRL},
    {EV_KEY, KEY_HOME},  {EV_KEY, KEY_END}, {EV_KEY, KEY_PAGEUP}, {EV_KEY, KEY_PAGEDOWN},
    {EV_KEY, KEY_W},     {EV_KEY, KEY_T},   {EV_KEY, BTN_LEFT},   {EV_KEY, BTN_RIGHT},
};

constexpr std::initializer_list<std::uint16_t> kButtons = {
    BTN_TRIGGER, BTN_THUMB, BTN_THUMB2, BTN_TOP, BTN_TOP2, BTN_PINKIE, BTN_BASE, BTN_BASE2};

// Each record as a report of its own, as a gamepad driver sends one change.
std::vector<Record> reports_of(std::initializer_list<Record> records) {
  std::vector<Record> out;
  for (const Record& r : records) {
    out.push_back(r);
    out.push_back(kSyn);
  }
  return out;
}

// The sticks at rest.  The kernel drops a value equal to the axis's last
// one, and a fresh device's axes stand at 0, so rest has to be sent first.
std::vector<Record> at_rest(std::int32_t center) {
  return reports_of({{EV_ABS, ABS_X, center}, {EV_ABS, ABS_Y, center}});
}

// One clockwise turn of the first stick of a 0..255 pad, from up back to up.
std::vector<Record> clockwise_turn() {
  return reports_of({{EV_ABS, ABS_Y, 0},
                     {EV_ABS, ABS_X, 255},
                     {EV_ABS, ABS_Y, 127},
                     {EV_ABS, ABS_Y, 255},
                     {EV_ABS, ABS_X, 127},
                     {EV_ABS, ABS_X, 0},
                     {EV_ABS, ABS_Y, 127},
                     {EV_ABS, ABS_Y, 0},
                     {EV_ABS, ABS_X, 127}});
}

std::vector<Record> repeated(const std::vector<Record>& part, int times) {
  std::vector<Record> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Splits records into reports, each ending with its SYN_REPORT; records after
// the last sync stay out.
std::vector<std::vector<Record>> split_reports(const std::vector<Record>& records) {
  std::vector<std::vector<Record>> reports;
  std::vector<Record> current;
  for (const Record& r : records) {
    current.push_back(r);
    if (r == kSyn) {
      reports.push_back(current);
      current.clear();
    }
  }
  return reports;
}

class Vantorel : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(vm::device_exists(kVirtualName))
        << "a virtual device is left from an earlier case";
  }

  // Starts vantorel on the pad and opens its virtual device.
  void start(const vm::SourceDevice& pad) {
    program_ = vm::spawn({VANTOREL_PATH, pad.node});
    std::optional<std::string> node = vm::wait_for_device(kVirtualName);
    ASSERT_TRUE(node) << "stdout:\n"
                      << vm::standard_output(program_) << "stderr:\n"
                      << vm::standard_error(program_);
    output_ = vm::open_device(*node);
    ASSERT_NE(output_.evdev, nullptr);
    // The virtual device exists before the pad is opened; records sent to
    // the pad before that would never reach vantorel.
    ASSERT_TRUE(vm::wait_until_open(program_, pad.node)) << pad.node << " was not opened";
  }

  // Everything the virtual device delivers within the window.
  std::vector<Record> collect(milliseconds window) {
    return vm::records_of(vm::read_events(output_.fd, 100000, window));
  }

  void expect_quiet(milliseconds window = milliseconds{300}) {
    std::vector<Record> late = collect(window);
    EXPECT_TRUE(late.empty()) << "unexpected records: " << testing::PrintToString(late);
  }

  // The wait status of the ended run, failing the case if it does not end.
  int exit_status() {
    std::optional<int> status = vm::wait_for_exit(program_);
    if (!status) {
      ADD_FAILURE() << "vantorel still runs";
      return -1;
    }
    EXPECT_TRUE(WIFEXITED(*status)) << vm::describe_status(*status);
    return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
  }

  vm::Program program_;
  vm::OpenedDevice output_;
};

TEST_F(Vantorel, DeclaresExactlyItsCapabilities) {
  vm::SourceDevice pad = vm::create_device(vm::eight_button_pad("vm gamepad"));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  libevdev* dev = output_.evdev;
  vm::expect_relay_device(dev, kVirtualName, kDeclared);

  // A pad with all four axes leaves none out.
  expect_quiet();
  EXPECT_EQ(vm::standard_error(program_), "");
}

TEST_F(Vantorel, FullCircleScrollsEightStepsEachInItsOwnReport) {
  vm::SourceDevice pad = vm::create_device(vm::eight_button_pad("vm gamepad"));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  ASSERT_TRUE(vm::inject(pad, at_rest(127)));
  ASSERT_TRUE(vm::inject(pad, clockwise_turn()));

  std::vector<Record> expected = repeated({{EV_REL, REL_WHEEL, -1}, kSyn}, 8);
  EXPECT_EQ(vm::records_of(vm::read_events(output_.fd, expected.size())), expected);
  expect_quiet();
}

TEST_F(Vantorel, HeldSecondStickMovesThePointerEveryTickUntilItRests) {
  vm::SourceDevice pad = vm::create_device(vm::eight_button_pad("vm gamepad"));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  ASSERT_TRUE(vm::inject(pad, reports_of({{EV_ABS, ABS_Z, 255}})));

  // Twenty ticks a second; the emulated machine may lose some, never add any.
  constexpr milliseconds kWindow{2000};
  std::vector<Record> moved = collect(kWindow);
  std::vector<std::vector<Record>> reports = split_reports(moved);
  std::vector<Record> tick = {{EV_REL, REL_X, 9}, kSyn};
  for (const auto& report : reports) EXPECT_EQ(report, tick);
  EXPECT_GE(reports.size(), 15u) << "ticks in " << kWindow.count() << " ms";
  EXPECT_LE(reports.size(), 42u) << "ticks in " << kWindow.count() << " ms";

  ASSERT_TRUE(vm::inject(pad, reports_of({{EV_ABS, ABS_Z, 127}})));
  // A tick may already be on its way; after that, nothing.
  collect(milliseconds{150});
  expect_quiet(milliseconds{500});
}

TEST_F(Vantorel, SignedAxesKeepTheirUnevenExtremes) {
  vm::SourceDevice pad = vm::create_device(vm::gamepad(
      "vm signed gamepad", kButtons,
      {{ABS_X, -128, 127}, {ABS_Y, -128, 127}, {ABS_Z, -128, 127}, {ABS_RZ, -128, 127}}));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  ASSERT_TRUE(vm::inject(pad, {{EV_ABS, ABS_Z, -128}, {EV_ABS, ABS_RZ, 127}, kSyn}));

  std::vector<std::vector<Record>> reports = split_reports(collect(milliseconds{1000}));
  ASSERT_GE(reports.size(), 3u);
  // The first tick may come between the two axis records; every later one
  // carries both, X first, in one report.
  std::vector<Record> tick = {{EV_REL, REL_X, -10}, {EV_REL, REL_Y, 9}, kSyn};
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_EQ(reports[i], tick) << "report " << i;
}

TEST_F(Vantorel, TriggerReleaseTypesCtrlWAsFourPromptReports) {
  vm::SourceDevice pad = vm::create_device(vm::eight_button_pad("vm gamepad"));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  ASSERT_TRUE(vm::inject(pad, reports_of({{EV_KEY, BTN_TRIGGER, 1}})));
  expect_quiet();

  std::int64_t released = vm::realtime_ns();
  ASSERT_TRUE(vm::inject(pad, reports_of({{EV_KEY, BTN_TRIGGER, 0}})));
  // With the second stick at rest nothing else would push held-back records
  // out, so each report must come on its own, at once.
  std::vector<Record> expected = reports_of({{EV_KEY, KEY_LEFTCTRL, 1},
                                             {EV_KEY, KEY_W, 1},
                                             {EV_KEY, KEY_W, 0},
                                             {EV_KEY, KEY_LEFTCTRL, 0}});
  std::vector<Record> got;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::vector<input_event> one = vm::read_events(output_.fd, 1, milliseconds{1000});
    ASSERT_EQ(one.size(), 1u) << "record " << i << " did not arrive; got so far "
                              << testing::PrintToString(got);
    got.push_back(vm::records_of(one)[0]);
    std::int64_t waited_ms = (vm::realtime_ns() - released) / 1000000;
    EXPECT_LT(waited_ms, 250) << "record " << i << " arrived " << waited_ms << " ms after release";
  }
  EXPECT_EQ(got, expected);
  expect_quiet();
}

TEST_F(Vantorel, SigtermStopsTicksRemovesTheDeviceAndExitsWithZero) {
  vm::SourceDevice pad = vm::create_device(vm::eight_button_pad("vm gamepad"));
  ASSERT_NO_FATAL_FAILURE(start(pad));
  ASSERT_TRUE(vm::inject(pad, reports_of({{EV_ABS, ABS_Z, 255}})));
  ASSERT_EQ(vm::records_of(vm::read_events(output_.fd, 2)),
            (std::vector<Record>{{EV_REL, REL_X, 9}, kSyn}));

  ASSERT_TRUE(vm::send_signal(program_, SIGTERM));
  // Ended by itself with status 0: no tick met the default action of SIGALRM.
  EXPECT_EQ(exit_status(), 0);
  EXPECT_TRUE(vm::wait_for_device_gone(kVirtualName));
  std::int64_t ended = vm::realtime_ns();

  // The device is gone for its reader too: whatever is still readable was
  // written before the end, and then the node reports its removal.
  input_event left[64];
  ssize_t got = 0;
  while ((got = read(output_.fd, left, sizeof left)) > 0) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(input_event); ++i) {
      EXPECT_LE(vm::timestamp_ns(left[i]), ended);
    }
  }
  EXPECT_EQ(got, -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(vm::standard_error(program_), "");
  EXPECT_EQ(vm::standard_output(program_), "");
}

TEST_F(Vantorel, PadWithoutSecondStickWarnsOnceAndStillScrollsAndClicks) {
  vm::SourceDevice pad = vm::create_device(
      vm::gamepad("vm one-stick gamepad", kButtons, {{ABS_X, 0, 255}, {ABS_Y, 0, 255}}));
  ASSERT_NO_FATAL_FAILURE(start(pad));

  const std::string warning =
      "vantorel: axes left out, missing or without range on the first device: ABS_Z ABS_RZ\n";
  auto deadline = std::chrono::steady_clock::now() + vm::kPatience;
  while (vm::standard_error(program_).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds{10});
  }
  EXPECT_EQ(vm::standard_error(program_), warning);

  ASSERT_TRUE(vm::inject(pad, at_rest(127)));
  ASSERT_TRUE(vm::inject(pad, clockwise_turn()));
  std::vector<Record> turn = repeated({{EV_REL, REL_WHEEL, -1}, kSyn}, 8);
  EXPECT_EQ(vm::records_of(vm::read_events(output_.fd, turn.size())), turn);

  ASSERT_TRUE(vm::inject(pad, reports_of({{EV_KEY, BTN_PINKIE, 1}, {EV_KEY, BTN_PINKIE, 0}})));
  std::vector<Record> click = reports_of({{EV_KEY, BTN_LEFT, 1}, {EV_KEY, BTN_LEFT, 0}});
  EXPECT_EQ(vm::records_of(vm::read_events(output_.fd, click.size())), click);

  expect_quiet();
  EXPECT_EQ(vm::standard_error(program_), warning) << "warned once only";
}

}  // namespace
