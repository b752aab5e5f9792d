#include "vm_case.h"

#include <gtest/gtest.h>
#include <libevdev/libevdev.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <vector>

#include "failures.h"
#include "hid_files.h"

namespace harness {

namespace {

// Non-fatal, so the helper that failed still runs on to its own return. GoogleTest reports the
// line below as the place, so the text must say what failed.
void add_failure(const std::string& what) {
  ADD_FAILURE() << what;
}

// The helpers' failures are the cases' failures.
[[maybe_unused]] const bool failures_reported = (set_failure_sink(add_failure), true);

// Returns once udevd has handled every event the kernel had sent when it
// was called; false, and a failure, when it has not within a minute.
bool wait_for_udevd() {
  constexpr int kPatienceS = 60;
  // settle's own limit is the patience; the tool's is above it, so that
  // settle says what it was waiting for.
  Outcome settled = run_to_end({kUdevadm, "settle", "--timeout=" + std::to_string(kPatienceS)}, {},
                               milliseconds{(kPatienceS + 30) * 1000});
  if (settled.status != 0) {
    ADD_FAILURE() << "udevd did not handle the events it was sent within " << kPatienceS
                  << " s (udevadm settle: status " << settled.status << ")\n"
                  << settled.err;
    return false;
  }
  return true;
}

// The bed's own rules file and the device it marks, for reload_udev_rules.
constexpr char kRulesWitness[] = "/etc/udev/rules.d/99-bed-rules-loaded.rules";
constexpr char kWitnessDevice[] = "/sys/devices/virtual/misc/uinput";

}  // namespace

void expect_exactly(libevdev* dev, const Capabilities& declared) {
  std::vector<Record> missing;
  std::vector<Record> extra;
  for (unsigned type = 0; type <= EV_MAX; ++type) {
    bool wanted = type == EV_SYN || std::any_of(declared.begin(), declared.end(),
                                                [&](auto entry) { return entry.first == type; });
    if (libevdev_has_event_type(dev, type) != wanted) {
      (wanted ? missing : extra).push_back({static_cast<std::uint16_t>(type), 0, 0});
    }
    if (type == EV_SYN) continue;
    // This is -1 for a type without codes, hence the signed loop, which then runs zero times.
    int max = libevdev_event_type_get_max(type);
    for (int code = 0; code <= max; ++code) {
      bool is_declared = declared.count({type, static_cast<unsigned>(code)}) != 0;
      if (libevdev_has_event_code(dev, type, static_cast<unsigned>(code)) != is_declared) {
        (is_declared ? missing : extra)
            .push_back({static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(code), 0});
      }
    }
  }
  EXPECT_TRUE(missing.empty()) << "declared but absent: " << testing::PrintToString(missing);
  EXPECT_TRUE(extra.empty()) << "present but not declared: " << testing::PrintToString(extra);
  for (unsigned prop = 0; prop <= INPUT_PROP_MAX; ++prop) {
    EXPECT_FALSE(libevdev_has_property(dev, prop)) << "input property " << prop;
  }
}

void expect_relay_device(libevdev* dev, const std::string& name, const Capabilities& declared) {
  // Leaves this function before libevdev is handed a null pointer.
  ASSERT_NE(dev, nullptr) << "the relay's device was not opened";
  EXPECT_STREQ(libevdev_get_name(dev), name.c_str());
  EXPECT_EQ(libevdev_get_id_bustype(dev), 0);
  EXPECT_EQ(libevdev_get_id_vendor(dev), 0);
  EXPECT_EQ(libevdev_get_id_product(dev), 0);
  EXPECT_EQ(libevdev_get_id_version(dev), 0);
  expect_exactly(dev, declared);
}

void expect_held(int virtual_fd, const KeyState& device_holds,
                 const std::vector<const SourceDevice*>& sources, const KeyState& sources_hold) {
  KeyState on_device = keys_held(virtual_fd);
  EXPECT_EQ(on_device, device_holds)
      << "held on the virtual device: " << key_names(on_device) << ", due "
      << key_names(device_holds);
  KeyState on_sources;
  for (const SourceDevice* source : sources) {
    KeyState held = keys_held(source->node);
    on_sources.insert(held.begin(), held.end());
  }
  EXPECT_EQ(on_sources, sources_hold) << "held on the sources: " << key_names(on_sources);
}

std::optional<std::string> run_tool(const std::vector<std::string>& argv) {
  Outcome run = run_to_end(argv, {}, milliseconds{60000});
  if (run.status != 0) {
    ADD_FAILURE() << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": status " << run.status
                  << "\n"
                  << run.err;
    return std::nullopt;
  }
  return run.out;
}

bool reload_udev_rules() {
  if (mkdir("/etc/udev/rules.d", 0755) < 0 && errno != EEXIST) {
    ADD_FAILURE() << "mkdir: /etc/udev/rules.d: " << system_text(errno);
    return false;
  }
  static int reloads = 0;
  const std::string token = std::to_string(getpid()) + "-" + std::to_string(++reloads);
  const std::string witness = "ACTION==\"change\", SUBSYSTEM==\"misc\", KERNEL==\"uinput\", " +
                              std::string("ENV{BED_RULES_LOADED}=\"") + token + "\"\n";
  if (!write_file(kRulesWitness, witness)) return false;
  bool failed = false;
  auto loaded = [&] {
    if (!run_tool({kUdevadm, "control", "--reload"}) ||
        !run_tool({kUdevadm, "trigger", "--settle", "--action=change", kWitnessDevice})) {
      failed = true;
      return true;
    }
    std::optional<std::string> marks =
        run_tool({kUdevadm, "info", "--query=property", std::string("--path=") + kWitnessDevice});
    failed = !marks;
    return failed || marks->find("BED_RULES_LOADED=" + token + "\n") != std::string::npos;
  };
  constexpr milliseconds kReloadPatience{60000};
  if (!wait_until(loaded, kReloadPatience, std::chrono::milliseconds{50})) {
    ADD_FAILURE() << "udevd did not load the rules files within " << kReloadPatience.count()
                  << " ms: " << kWitnessDevice << " never had BED_RULES_LOADED=" << token;
    return false;
  }
  return !failed;
}

std::map<std::string, std::string> udev_properties(const std::string& node) {
  std::map<std::string, std::string> properties;
  bool failed = false;
  auto handled = [&] {
    properties.clear();
    std::optional<std::string> out;
    if (!wait_for_udevd() ||
        !(out = run_tool({kUdevadm, "info", "--query=property", "--name=" + node}))) {
      failed = true;  // a failure of its own, already recorded
      return true;
    }
    for (const std::string& line : lines_of(*out)) {
      std::size_t equals = line.find('=');
      if (equals != std::string::npos) properties[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return properties.count("USEC_INITIALIZED") != 0;
  };
  constexpr milliseconds kUdevPatience{60000};
  if (!wait_until(handled, kUdevPatience, std::chrono::milliseconds{50}) && !failed) {
    std::ostringstream shown;
    for (const auto& [key, value] : properties) shown << "\n  " << key << "=" << value;
    ADD_FAILURE() << "udevd had no entry for " << node << " within " << kUdevPatience.count()
                  << " ms (no USEC_INITIALIZED); its properties:" << shown.str();
  }
  return properties;
}

HidDescription hid_description(const char* file) {
  std::string error;
  std::optional<HidDescription> d = parse_hid_description(hid_file_text(file), &error);
  if (!d) {
    ADD_FAILURE() << "hid/" << file << ".hid: " << (error.empty() ? "no such file" : error);
    return {};
  }
  return *d;
}

std::string shown(const std::vector<Record>& records) {
  return testing::PrintToString(records);
}

std::string treskel_version_line(libevdev* dev) {
  const int version = libevdev_get_driver_version(dev);
  char line[64];
  std::snprintf(line, sizeof line, "evdev driver version: %d.%d.%d", version >> 16,
                (version >> 8) & 0xff, version & 0xff);
  return line;
}

std::string treskel_stamp(const input_event& event) {
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%ld.%06ld: ", static_cast<long>(event.input_event_sec),
                static_cast<long>(event.input_event_usec));
  return stamp;
}

void expect_treskel_dump(const std::vector<std::string>& lines,
                         const std::vector<input_event>& read) {
  std::string all;
  for (const std::string& line : lines) all += "\n  " + line;
  ASSERT_EQ(lines.size(), read.size()) << "treskel's lines:" << all;
  for (std::size_t i = 0; i < read.size(); ++i) {
    const input_event& e = read[i];
    char code[24];
    std::snprintf(code, sizeof code, " code 0x%x ", e.code);
    char value[24];
    std::snprintf(value, sizeof value, " value 0x%x", static_cast<std::uint32_t>(e.value));
    const std::string suffix = value;
    const std::string& line = lines[i];
    const Record record{e.type, e.code, e.value};
    EXPECT_EQ(line.rfind(treskel_stamp(e), 0), 0u) << "line " << i << ": " << line;
    EXPECT_NE(line.find(code), std::string::npos) << "line " << i << ": " << line;
    EXPECT_TRUE(line.size() >= suffix.size() &&
                line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
        << "line " << i << ": " << line << " for " << record;
  }
}

Program start_libinput(const std::string& node, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {kLibinput, "debug-events", "--show-keycodes"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--device", node});
  udev_properties(node);
  Program client = spawn(argv);
  EXPECT_TRUE(wait_until_open(client, node));
  EXPECT_TRUE(wait_until_idle(client));
  return client;
}

}  // namespace harness
