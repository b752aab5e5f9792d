// The relay framework against the real evdev and uinput drivers, through its
// test handler: the virtual device it creates, the records it relays and the
// ways a run ends, which one table shows for every relay.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "case_names.h"
#include "quillane_case.h"
#include "reliability.h"
#include "vantorel_case.h"
#include "vm_case.h"

namespace {

using harness::kSyn;
using harness::Record;

constexpr const char kVirtualName[] = "relayprobe";

// What the test handler declares; the kernel adds EV_SYN by itself.
const harness::Capabilities kDeclared = {
    {EV_KEY, KEY_A}, {EV_KEY, BTN_LEFT}, {EV_REL, REL_X}, {EV_REL, REL_Y}, {EV_REL, REL_WHEEL},
};

class Framework : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(harness::device_exists(kVirtualName))
        << "a virtual device is left from an earlier case";
    log_path_ = harness::scratch_directory() + "/calls";
  }

  harness::SourceDevice make_source(const std::string& device_name) {
    return harness::create_device(
        harness::mouse(device_name, {KEY_A, BTN_LEFT}, {REL_X, REL_Y, REL_WHEEL}));
  }

  // Starts the test relay on the given sources; returns once it is ready.
  void start(const std::vector<std::string>& sources, std::vector<std::string> environment = {}) {
    std::vector<std::string> argv{RELAY_PROBE_PATH};
    argv.insert(argv.end(), sources.begin(), sources.end());
    environment.push_back("RELAY_PROBE_LOG=" + log_path_);
    relay_ = harness::start_relay(argv, kVirtualName, {.environment = environment});
    ASSERT_GE(relay_.output.fd, 0);
  }

  std::vector<std::string> calls() const {
    return harness::lines_of(harness::read_file(log_path_));
  }

  std::string log_path_;
  harness::Relay relay_;
};

TEST_F(Framework, DeviceCarriesTheHandlersNameZeroIdsAndExactlyTheDeclaredCodes) {
  harness::SourceDevice source = make_source("vm source mouse");
  ASSERT_NO_FATAL_FAILURE(start({source.node}));

  harness::expect_relay_device(relay_.output.evdev, kVirtualName, kDeclared);

  // The device came up, so the set-up notice must not have been printed.
  EXPECT_EQ(harness::standard_output(relay_.program).find("uinput initialization failed"),
            std::string::npos)
      << harness::standard_output(relay_.program);
  // The device is declared once the sources are open, and the handler is
  // given them there as init_event_handler gets them.
  std::vector<std::string> log = calls();
  ASSERT_GE(log.size(), 2u) << harness::read_file(log_path_);
  EXPECT_EQ(log[1].rfind("init 1 ", 0), 0u) << log[1];
  EXPECT_EQ(log[0], "set_event_bits" + log[1].substr(std::string("init").size()));
}

// A handler that refuses its sources ends the run with status 1: the
// framework calls nothing more of it, removes the device and says nothing
// of its own.
TEST_F(Framework, AHandlerThatRefusesItsSourcesEndsTheRunWithStatusOne) {
  harness::SourceDevice source = make_source("vm source mouse");
  harness::Program program =
      harness::spawn({RELAY_PROBE_PATH, source.node},
                     {.environment = {"RELAY_PROBE_LOG=" + log_path_, "RELAY_PROBE_REFUSE=1"}});
  EXPECT_EQ(harness::exit_status(program), 1);
  EXPECT_EQ(harness::standard_output(program), "") << "the device was made: no set-up notice";
  EXPECT_EQ(harness::standard_error(program), "relayprobe: the sources are refused\n");
  EXPECT_FALSE(harness::device_exists(kVirtualName));
  std::vector<std::string> log = calls();
  ASSERT_EQ(log.size(), 2u) << harness::read_file(log_path_);
  EXPECT_EQ(log[0].rfind("set_event_bits 1 ", 0), 0u) << log[0];
  EXPECT_EQ(log[1].rfind("init 1 ", 0), 0u) << log[1];
}

TEST_F(Framework, RelaysRecordsInOrderStampedWhenRelayed) {
  harness::SourceDevice source = make_source("vm source mouse");
  // The handler holds every record at a gate until the case lets it go.  The
  // kernel stamps what is written through uinput itself, a frame when its
  // SYN_REPORT is written, so a record relayed while the handler still held
  // it, or stamped with the source's time, shows as a record out too soon or
  // a stamp from before its report was let go.
  std::string gate = harness::scratch_directory() + "/gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0) << "mkfifo: " << gate << ": " << std::strerror(errno);
  // Read and write, so that neither end waits for the other to open it.
  int gate_fd = open(gate.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(gate_fd, 0) << "open: " << gate << ": " << std::strerror(errno);
  ASSERT_NO_FATAL_FAILURE(start({source.node}, {"RELAY_PROBE_GATE=" + gate}));
  harness::OpenedDevice source_reader = harness::open_device(source.node);
  ASSERT_GE(source_reader.fd, 0);

  const std::vector<Record> injected = {
      {EV_KEY, KEY_A, 1},
      kSyn,
      {EV_REL, REL_X, 5},
      {EV_REL, REL_Y, -7},
      kSyn,
      {EV_KEY, BTN_LEFT, 1},
      {EV_REL, REL_WHEEL, 3},
      kSyn,
      {EV_KEY, KEY_A, 0},
      {EV_KEY, BTN_LEFT, 0},
      {EV_REL, REL_WHEEL, -2},
      kSyn,
  };
  std::vector<Record> expected = injected;
  for (Record& record : expected) {
    if (record.type == EV_REL && record.code == REL_WHEEL) record.value = -record.value;
  }
  ASSERT_TRUE(harness::inject(source, injected));
  ASSERT_EQ(harness::queued(source_reader), injected);

  // Each record let through once the handler holds it, and when.
  std::vector<std::int64_t> let_go;
  std::vector<input_event> relayed;
  for (std::size_t held = 0; held < injected.size(); ++held) {
    // The handler holds the record once it has logged it and sleeps.
    ASSERT_TRUE(harness::wait_until([&] {
      std::size_t events = 0;
      for (const std::string& line : calls()) events += line.rfind("event ", 0) == 0;
      return events > held;
    })) << "the handler did not get record "
        << held << ":\n"
        << harness::read_file(log_path_);
    ASSERT_TRUE(harness::wait_until_idle(relay_.program));
    std::vector<input_event> now = harness::queued_events(relay_.output.fd);
    relayed.insert(relayed.end(), now.begin(), now.end());
    ASSERT_LE(relayed.size(), held) << "relayed while the handler held record " << held;
    let_go.push_back(harness::realtime_ns());
    ASSERT_EQ(write(gate_fd, "+", 1), 1) << "write: " << gate << ": " << std::strerror(errno);
  }
  std::vector<input_event> rest =
      harness::read_events(relay_.output.fd, expected.size() - relayed.size());
  relayed.insert(relayed.end(), rest.begin(), rest.end());
  std::int64_t read_back = harness::realtime_ns();
  close(gate_fd);

  ASSERT_EQ(harness::records_of(relayed), expected);
  for (std::size_t i = 0; i < relayed.size(); ++i) {
    std::size_t report = i;  // the SYN_REPORT that ends record i's frame
    while (!(expected[report] == kSyn)) ++report;
    std::int64_t stamp = harness::timestamp_ns(relayed[i]);
    EXPECT_GE(stamp, let_go[report]) << "record " << i;
    EXPECT_LE(stamp, read_back) << "record " << i;
    if (i > 0) {
      EXPECT_GE(stamp, harness::timestamp_ns(relayed[i - 1])) << "record " << i;
    }
  }
  // Nothing beyond what was relayed: once the relay is idle, all it wrote is here.
  ASSERT_TRUE(harness::wait_until_idle(relay_.program));
  EXPECT_EQ(harness::queued(relay_.output), std::vector<Record>{});
}

// The uinput node and the sources are held close-on-exec, and the sources
// in blocking mode although they were opened without blocking: the flags of
// each descriptor, as /proc shows them.
TEST_F(Framework, DescriptorsAreCloseOnExecAndSourcesBlock) {
  harness::SourceDevice source = make_source("vm source mouse");
  ASSERT_NO_FATAL_FAILURE(start({source.node}));
  std::string proc = "/proc/" + std::to_string(relay_.program.pid);
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(source.node.c_str(), resolved), nullptr);
  struct Held {
    std::string node;
    bool seen = false;
  };
  std::vector<Held> held = {{"/dev/uinput"}, {resolved}};
  for (int fd = 3; fd < 64; ++fd) {
    char target[PATH_MAX];
    std::string link = proc + "/fd/" + std::to_string(fd);
    ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
    if (length < 0) continue;
    target[length] = '\0';
    for (Held& h : held) {
      if (h.node != target) continue;
      h.seen = true;
      std::string info = harness::read_file(proc + "/fdinfo/" + std::to_string(fd));
      std::size_t at = info.find("flags:");
      ASSERT_NE(at, std::string::npos) << info;
      unsigned long flags = std::strtoul(info.c_str() + at + 6, nullptr, 8);
      EXPECT_NE(flags & O_CLOEXEC, 0u) << h.node;
      EXPECT_EQ(flags & O_NONBLOCK, 0u) << h.node;
    }
  }
  for (const Held& h : held) EXPECT_TRUE(h.seen) << h.node << " is not held open";
}

// The kernel creates the device under a lock it takes interruptibly, so a
// SIGTERM during set-up must wait until set-up is over: the device is then
// made all the same, and the run ends at once without reading anything.  The
// stop request survives the rest of set-up: standard input holds a record
// from the start, which a loop that ran would read, and a FIFO without a
// writer, opened after the signal, must not keep the run waiting for one.
TEST_F(Framework, SigtermDuringSetUpWaitsForTheDeviceAndThenEndsTheRun) {
  harness::SourceDevice source = make_source("vm source mouse");
  std::string fifo = log_path_ + ".fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  input_event key{};
  key.type = EV_KEY;
  key.code = KEY_A;
  key.value = 1;
  harness::Program program = harness::spawn(
      {RELAY_PROBE_PATH, source.node, "-", fifo},
      {.environment = {"RELAY_PROBE_LOG=" + log_path_, "RELAY_PROBE_RAISE_IN_SETUP=1"},
       .input = std::string(reinterpret_cast<const char*>(&key), sizeof key)});
  EXPECT_EQ(harness::exit_status(program), 0) << harness::standard_error(program);
  EXPECT_EQ(harness::standard_output(program), "") << "the device was made: no set-up notice";
  EXPECT_EQ(harness::standard_error(program), "");
  std::vector<std::string> log = calls();
  ASSERT_EQ(log.size(), 4u) << harness::read_file(log_path_);
  EXPECT_EQ(log[0].rfind("set_event_bits 3 ", 0), 0u) << log[0];
  EXPECT_EQ(log[1], "SIGTERM raised in set-up waits");
  EXPECT_EQ(log[2].rfind("init 3 ", 0), 0u) << log[2];
  EXPECT_EQ(log[3], "finalize state ok");
  EXPECT_FALSE(harness::device_exists(kVirtualName));
  std::remove(fifo.c_str());
}

// The mousedev node of an event node's input device (/dev/input/mouseN),
// or "" when it has none.
std::string mousedev_node_of(const std::string& event_node) {
  const std::string dir =
      "/sys/class/input/" + event_node.substr(event_node.rfind('/') + 1) + "/device";
  std::string found;
  EXPECT_TRUE(harness::wait_until([&] {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      const std::string entry_name = entry.path().filename().string();
      if (entry_name.rfind("mouse", 0) == 0) found = "/dev/input/" + entry_name;
    }
    return !found.empty() && access(found.c_str(), F_OK) == 0;
  })) << "no mouseN beside "
      << event_node;
  return found;
}

// mousedev's nodes send PS/2 packets, not event records: read as records
// they would relay garbage.  Every relay refuses them, as any character
// device that is no event node, before it makes its device.
TEST_F(Framework, EveryRelayRefusesAMousedevNodeAsASource) {
  harness::SourceDevice source = make_source("vm source mouse");
  const std::string mouse_node = mousedev_node_of(source.node);
  ASSERT_FALSE(mouse_node.empty());
  struct Relay {
    const char* path;
    const char* device_name;
  };
  const Relay relays[] = {
      {RELAY_PROBE_PATH, kVirtualName}, {QUILLANE_PATH, "quillane"}, {VANTOREL_PATH, "vantorel"}};
  for (const Relay& relay : relays) {
    for (const std::string& node : {std::string("/dev/input/mice"), mouse_node}) {
      SCOPED_TRACE(std::string(relay.path) + " on " + node);
      harness::Program program = harness::spawn({relay.path, node, source.node},
                                                {.environment = {"RELAY_PROBE_LOG=" + log_path_}});
      EXPECT_EQ(harness::exit_status(program), 1) << harness::where_it_waits(program.pid);
      EXPECT_EQ(harness::standard_error(program),
                "open: " + node + ": not an event device (name a /dev/input/event* node)\n");
      EXPECT_EQ(harness::standard_output(program), "");
      EXPECT_FALSE(harness::device_exists(relay.device_name));
    }
  }
  EXPECT_EQ(harness::read_file(log_path_), "") << "the probe's handler was called";
}

// --- how a run ends, for every relay ---------------------------------------

// What a run is doing when it is ended.
enum class Busy { idle, toggle_held, stick_held };

// One way a relay's run ends: what it runs on and is doing, then the source
// unplugged (its first ends the run, another leaves it going on without
// it) and the signal sent, and what the end must show.
struct EndingCase {
  const char* name;
  const char* path;
  const char* device_name;
  int sources;  // how many of the relay's sources it is started on
  Busy busy;
  int unplugged;  // the source unplugged first, or -1
  int signal;     // then sent to end the run, or 0
  int status;
  // With another source unplugged: a report of the first source that the
  // run, going on, still relays.
  std::vector<Record> still_relayed = {};
  // A report of the first source that a reader of it gets once the run is
  // over and has let go of its grab; none: nothing to let go of, or the
  // source is gone.
  std::vector<Record> given_back = {};
};

void PrintTo(const EndingCase& c, std::ostream* out) {
  *out << c.name;
}

// The relay's sources as its own cases make them, started as they start
// it: the probe logs its handler's calls; under vantorel call_log logs how
// it sets its timer.
class RelayEnding : public testing::TestWithParam<EndingCase> {
 protected:
  void SetUp() override {
    const EndingCase& c = GetParam();
    ASSERT_FALSE(harness::device_exists(c.device_name))
        << "a virtual device is left from an earlier case";
    log_path_ = harness::scratch_directory() + "/calls";
    const std::string path = c.path;
    std::vector<harness::DeviceDescription> described;
    std::vector<std::string> environment;
    if (path == RELAY_PROBE_PATH) {
      for (const char* name : {"vm source mouse", "vm second mouse"}) {
        described.push_back(harness::mouse(name, {KEY_A, BTN_LEFT}, {REL_X, REL_Y, REL_WHEEL}));
      }
      environment = {"RELAY_PROBE_LOG=" + log_path_};
    } else if (path == QUILLANE_PATH) {
      described = {quillane_mouse(), quillane_keyboard()};
    } else {
      described = {harness::eight_button_pad("vm gamepad")};
      environment = reliability::call_log_environment(VM_CALL_LOG_PATH, log_path_);
    }
    std::vector<std::string> argv = {path};
    for (int i = 0; i < c.sources; ++i) {
      sources_.push_back(harness::create_device(described[static_cast<std::size_t>(i)]));
      ASSERT_FALSE(sources_.back().node.empty());
      argv.push_back(sources_.back().node);
    }
    if (!c.given_back.empty()) {
      other_ = harness::open_device(sources_[0].node);
      ASSERT_GE(other_.fd, 0);
    }
    relay_ = harness::start_relay(argv, c.device_name, {.environment = environment});
    ASSERT_GE(relay_.output.fd, 0);
  }

  void make_busy() {
    switch (GetParam().busy) {
      case Busy::idle:
        break;
      case Busy::toggle_held:
        harness::play(relay_, {&sources_[mouse], &sources_[keyboard]}, {toggle(1)});
        break;
      case Busy::stick_held: {
        // A tick of the second stick held fully right on a 0..255 pad.
        const std::vector<Record> tick = {{EV_REL, REL_X, 9}, kSyn};
        ASSERT_TRUE(harness::inject(sources_[0], harness::reports_of({{EV_ABS, ABS_Z, 255}})));
        ASSERT_EQ(harness::records_of(harness::read_events(relay_.output.fd, 2)), tick);
        break;
      }
    }
  }

  // The device is gone for its reader too: whatever is still readable was
  // written before the end, and then the node reports its removal.
  void expect_gone_for_its_reader(std::int64_t ended) {
    input_event left[64];
    ssize_t got = 0;
    while ((got = read(relay_.output.fd, left, sizeof left)) > 0) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(input_event); ++i) {
        EXPECT_LE(harness::timestamp_ns(left[i]), ended);
      }
    }
    EXPECT_EQ(got, -1);
    EXPECT_EQ(errno, ENODEV);
  }

  // What only the relay's own teardown leaves: the probe's handler was
  // finalized with the state init gave it; vantorel put its timer back as
  // it was.  quillane's is the grab given back, which the row judges.
  void expect_torn_down() {
    const std::string path = GetParam().path;
    const std::vector<std::string> calls = harness::lines_of(harness::read_file(log_path_));
    if (path == RELAY_PROBE_PATH) {
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back(), "finalize state ok");
    } else if (path == VANTOREL_PATH) {
      EXPECT_EQ(calls, (std::vector<std::string>{"timer 50000", "timer 0"}))
          << "the timer is put back as it was";
    }
  }

  std::vector<harness::SourceDevice> sources_;
  harness::OpenedDevice other_;
  std::string log_path_;
  harness::Relay relay_;
};

TEST_P(RelayEnding, EndsWithItsStatusAndMessageAndLeavesNoDevice) {
  const EndingCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(make_busy());
  std::string said;
  if (c.unplugged >= 0) {
    harness::SourceDevice& gone = sources_[static_cast<std::size_t>(c.unplugged)];
    said = "read: " + gone.node + ": No such device\n";
    harness::destroy_device(gone);
  }
  if (c.unplugged > 0) {
    // The other source's end is handled before the first has anything to
    // read, and said once.  A dead descriptor left in the wait set would
    // make every wait return at once: the program would burn a whole
    // processor doing nothing, and never be found asleep in its select
    // again.
    EXPECT_TRUE(
        harness::wait_until([&] { return !harness::standard_error(relay_.program).empty(); }));
    ASSERT_EQ(harness::standard_error(relay_.program), said);
    ASSERT_TRUE(harness::wait_until_idle(relay_.program));
    ASSERT_TRUE(harness::inject(sources_[0], c.still_relayed));
    EXPECT_EQ(harness::records_of(harness::read_events(relay_.output.fd, c.still_relayed.size())),
              c.still_relayed);
  }
  if (c.signal != 0) {
    ASSERT_TRUE(harness::send_signal(relay_.program, c.signal));
  }

  EXPECT_EQ(harness::exit_status(relay_.program), c.status)
      << harness::standard_error(relay_.program);
  if (c.status > 128) {
    EXPECT_TRUE(relay_.program.status && WIFSIGNALED(*relay_.program.status))
        << "not by the signal";
  }
  EXPECT_FALSE(harness::device_exists(c.device_name));
  const std::int64_t ended = harness::realtime_ns();
  EXPECT_EQ(harness::standard_error(relay_.program), said) << "the read error is reported once";
  EXPECT_EQ(harness::standard_output(relay_.program), "");
  expect_gone_for_its_reader(ended);
  if (c.status <= 128) expect_torn_down();
  if (!c.given_back.empty()) {
    harness::queued(other_);
    ASSERT_TRUE(harness::inject(sources_[0], c.given_back));
    EXPECT_EQ(harness::queued(other_), c.given_back);
  }
}

// A signal, or the unplug of the first source, ends the run.  An unplug has
// a status of its own, 66, so that a supervisor can tell it from a failure
// (status 1).
const EndingCase kEndings[] = {
    {.name = "RelayProbeBySigterm",
     .path = RELAY_PROBE_PATH,
     .device_name = kVirtualName,
     .sources = 1,
     .busy = Busy::idle,
     .unplugged = -1,
     .signal = SIGTERM,
     .status = 0},
    {.name = "RelayProbeByItsSourceUnplugged",
     .path = RELAY_PROBE_PATH,
     .device_name = kVirtualName,
     .sources = 1,
     .busy = Busy::idle,
     .unplugged = 0,
     .signal = 0,
     .status = 66},
    {.name = "RelayProbeGoesOnWithoutItsSecondSource",
     .path = RELAY_PROBE_PATH,
     .device_name = kVirtualName,
     .sources = 2,
     .busy = Busy::idle,
     .unplugged = 1,
     .signal = SIGTERM,
     .status = 0,
     .still_relayed = {{EV_REL, REL_X, 4}, kSyn}},
    {.name = "QuillaneBySigtermWithTheToggleHeld",
     .path = QUILLANE_PATH,
     .device_name = kQuillaneDevice,
     .sources = 2,
     .busy = Busy::toggle_held,
     .unplugged = -1,
     .signal = SIGTERM,
     .status = 0,
     .given_back = {{EV_KEY, BTN_LEFT, 1}, kSyn}},
    // SIGINT keeps its default action, so quillane's own teardown never
    // runs; the kernel's closing of its descriptors must still free the
    // mouse and remove the virtual device.
    {.name = "QuillaneBySigint",
     .path = QUILLANE_PATH,
     .device_name = kQuillaneDevice,
     .sources = 2,
     .busy = Busy::idle,
     .unplugged = -1,
     .signal = SIGINT,
     .status = 128 + SIGINT,
     .given_back = {{EV_REL, REL_X, 2}, kSyn}},
    {.name = "QuillaneByItsMouseUnplugged",
     .path = QUILLANE_PATH,
     .device_name = kQuillaneDevice,
     .sources = 2,
     .busy = Busy::idle,
     .unplugged = 0,
     .signal = 0,
     .status = 66},
    // Losing the keyboard costs only the toggle: the mouse is still
    // relayed, and SIGTERM still ends the run cleanly.
    {.name = "QuillaneGoesOnWithoutItsKeyboard",
     .path = QUILLANE_PATH,
     .device_name = kQuillaneDevice,
     .sources = 2,
     .busy = Busy::idle,
     .unplugged = 1,
     .signal = SIGTERM,
     .status = 0,
     .still_relayed = {{EV_REL, REL_X, 5}, kSyn}},
    // Ended by itself with status 0: no tick met the default action of
    // SIGALRM.
    {.name = "VantorelBySigtermWithTheStickHeld",
     .path = VANTOREL_PATH,
     .device_name = kVantorelDevice,
     .sources = 1,
     .busy = Busy::stick_held,
     .unplugged = -1,
     .signal = SIGTERM,
     .status = 0},
};

INSTANTIATE_TEST_SUITE_P(Framework, RelayEnding, testing::ValuesIn(kEndings), harness::CaseName());

}  // namespace
