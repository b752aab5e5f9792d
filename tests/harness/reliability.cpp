#include "reliability.h"

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <utility>

#include "failures.h"
#include "files.h"
#include "overflow.h"
#include "process_state.h"
#include "reading.h"
#include "relays.h"

namespace reliability {

namespace {

using harness::kSyn;
using harness::milliseconds;

std::string text_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// The checks both endings share: finalize once where init ran, and no
// virtual device left.
void check_teardown(const RelayRun& run, Ending& ending) {
  std::vector<std::string> log = calls(run);
  int inits = harness::count_starting(log, run.kind->init_line);
  int finalizes = harness::count_starting(log, run.kind->finalize_line);
  // Each finalize line must close the init line before it.
  bool paired = true;
  int open = 0;
  for (const std::string& line : log) {
    if (line.rfind(run.kind->init_line, 0) == 0) paired = paired && open++ == 0;
    if (line.rfind(run.kind->finalize_line, 0) == 0) paired = paired && open-- == 1;
  }
  ending.initialised = run.kind->takes_again ? inits >= 1 : inits == 1;
  if ((inits > 1 && !run.kind->takes_again) || finalizes != inits || !paired) {
    ending.faults.push_back(std::to_string(inits) + " inits and " + std::to_string(finalizes) +
                            " finalizes in the calls:" + text_of(log));
  }
  if (!harness::wait_for_device_gone(run.kind->virtual_name)) {
    ending.faults.push_back("the virtual device is still there");
  }
}

// Waits for the end; a fault naming where it waits if there is none.
bool ended(RelayRun& run, Ending& ending, const std::string& after) {
  if (harness::wait_for_exit(run.program)) return true;
  ending.faults.push_back("still running " + std::to_string(harness::kPatience.count()) +
                          " ms after " + after + "\n" + harness::where_it_waits(run.program.pid) +
                          "\ncalls:" + text_of(calls(run)));
  return false;
}

}  // namespace

std::vector<RelayKind> relay_kinds(const Paths& paths) {
  const std::vector<Record> motion = {{EV_REL, REL_X, 2}, kSyn};
  return {
      {.title = "relay_probe",
       .path = paths.relay_probe,
       .virtual_name = "relayprobe",
       .sources = {harness::mouse("reliability mouse", {KEY_A, BTN_LEFT},
                                  {REL_X, REL_Y, REL_WHEEL})},
       .feed = {{{EV_REL, REL_X, 1}, kSyn}, {{EV_KEY, KEY_A, 1}, kSyn}, {{EV_KEY, KEY_A, 0}, kSyn}},
       .init_line = "init 1 ",
       .finalize_line = "finalize state ok",
       .call_log = "",
       .probe = motion},
      {.title = "quillane",
       .path = paths.quillane,
       .virtual_name = "quillane",
       .sources = {harness::mouse("reliability mouse", {BTN_LEFT, BTN_RIGHT},
                                  {REL_X, REL_Y, REL_WHEEL}),
                   harness::keyboard("reliability keyboard", {KEY_MUHENKAN, KEY_A})},
       .feed = {{{EV_REL, REL_X, 3}, {EV_REL, REL_Y, -1}, kSyn},
                {{EV_KEY, BTN_LEFT, 1}, kSyn},
                {{EV_KEY, BTN_LEFT, 0}, kSyn}},
       .init_line = "grab 1",
       .finalize_line = "grab 0",
       .call_log = paths.call_log,
       .probe = motion,
       .start_notice =
           "quillane: a button of the mouse is held: the mouse is taken once it is released\n",
       .takes_again = true},
      {.title = "vantorel",
       .path = paths.vantorel,
       .virtual_name = "vantorel",
       .sources = {harness::eight_button_pad("reliability gamepad")},
       // The second stick held out keeps every tick writing; the first
       // turned and a chord make work for the main flow.
       .feed = {{{EV_ABS, ABS_Z, 255}, {EV_ABS, ABS_RZ, 0}, kSyn},
                {{EV_ABS, ABS_X, 255}, {EV_ABS, ABS_Y, 0}, kSyn},
                {{EV_ABS, ABS_X, 0}, {EV_ABS, ABS_Y, 255}, kSyn},
                {{EV_KEY, BTN_TRIGGER, 1}, kSyn},
                {{EV_KEY, BTN_TRIGGER, 0}, kSyn}},
       .init_line = "timer 50000",
       .finalize_line = "timer 0",
       .call_log = paths.call_log,
       .probe = {{EV_ABS, ABS_RZ, 17}, kSyn}},
  };
}

std::vector<std::string> call_log_environment(const std::string& call_log, const std::string& log) {
  return {"LD_PRELOAD=" + call_log, "VELMORA_CALL_LOG=" + log,
          // The sanitizer builds want their runtime first among the libraries.
          "ASAN_OPTIONS=verify_asan_link_order=0"};
}

RelayRun::RelayRun(RelayRun&& from) noexcept
    : kind(from.kind),
      sources(std::move(from.sources)),
      other(std::move(from.other)),
      directory(std::exchange(from.directory, {})),
      log(std::move(from.log)),
      program(std::move(from.program)) {}

// The relay goes first, then its files; the sources go last.
RelayRun::~RelayRun() {
  program = harness::Program{};
  if (!directory.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }
}

RelayRun start_run(const RelayKind& kind) {
  RelayRun run;
  run.kind = &kind;
  for (const harness::DeviceDescription& described : kind.sources) {
    run.sources.push_back(harness::create_device(described));
  }
  run.other = harness::open_device(run.sources[0].node);
  run.directory = harness::scratch_directory();
  run.log = run.directory + "/calls";
  std::vector<std::string> argv{kind.path};
  for (const harness::SourceDevice& source : run.sources) argv.push_back(source.node);
  std::vector<std::string> environment;
  if (kind.call_log.empty()) {
    environment.push_back("RELAY_PROBE_LOG=" + run.log);
  } else {
    environment = call_log_environment(kind.call_log, run.log);
  }
  run.program = harness::spawn(argv, {.environment = environment});
  return run;
}

bool wait_until_sigterm_is_caught(RelayRun& run) {
  bool gone = false;
  // Looked for often, so that the campaign's moments after it begin close
  // to it: set-up takes about a millisecond.
  bool caught = harness::wait_until(
      [&] {
        gone = harness::wait_for_exit(run.program, milliseconds{0}).has_value();
        return gone || harness::catches_signal(run.program.pid, SIGTERM);
      },
      harness::kPatience, std::chrono::microseconds{200});
  if (gone || !caught) {
    harness::fail(run.kind->title + " never caught SIGTERM\n" + harness::output_of(run.program));
    return false;
  }
  return true;
}

std::vector<std::string> calls(const RelayRun& run) {
  return harness::lines_of(harness::read_file(run.log));
}

Ending sigterm_ending(RelayRun& run) {
  Ending ending;
  if (!ended(run, ending, "SIGTERM")) return ending;
  std::string err = harness::standard_error(run.program);
  const std::string& notice = run.kind->start_notice;
  bool only_notice = !notice.empty() && err == notice;
  if (harness::exit_status(run.program) != 0 || (!err.empty() && !only_notice)) {
    ending.faults.push_back(harness::describe_status(*run.program.status) +
                            ", standard error: " + err);
  }
  check_teardown(run, ending);
  // The source is everyone's again: a record written now reaches the reader
  // that the grab had shut out.
  harness::queued(run.other);
  if (!harness::inject(run.sources[0], run.kind->probe)) {
    ending.faults.push_back("the first source took no record after the run");
  } else if (std::vector<Record> got = harness::queued(run.other); got != run.kind->probe) {
    ending.faults.push_back("after the run, a reader of the first source got " +
                            harness::text_of(got) + " for " + harness::text_of(run.kind->probe));
  }
  return ending;
}

Ending unplug_ending(RelayRun& run, const std::string& node) {
  Ending ending;
  if (!ended(run, ending, "the unplug")) return ending;
  std::string err = harness::standard_error(run.program);
  // However it is found out, an unplug ends the run with the status of a
  // device that is not there.  A killed run's status is 128 and the
  // signal's number, so it cannot pass for 66.
  if (harness::exit_status(run.program) != 66) {
    ending.faults.push_back(harness::describe_status(*run.program.status) +
                            ", standard error: " + err);
  }
  // The run ends on the read that finds the device gone, or on a query of
  // its state (at the start, or in a repair after a drop) that does, or on
  // the open of a node that is gone or going (ENOENT or ENODEV).
  std::vector<std::string> errors = harness::lines_of(err);
  const std::string last = errors.empty() ? std::string() : errors.back();
  ending.by_read = last == "read: " + node + ": No such device" ||
                   last == "ioctl: " + node + ": No such device";
  bool by_open = last == "open: " + node + ": No such file or directory" ||
                 last == "open: " + node + ": No such device";
  if (!ending.by_read && !by_open) {
    ending.faults.push_back("the last message is not the gone source's: " + err);
  }
  check_teardown(run, ending);
  return ending;
}

Flood flood_quillane(const std::string& quillane_path, long records) {
  Flood flood;
  FloodOutcome& outcome = flood.outcome;
  FloodFigures& figures = flood.figures;
  harness::SourceDevice mouse =
      harness::create_device(harness::mouse("flood mouse", {BTN_LEFT, BTN_RIGHT}, {REL_X, REL_Y}));
  harness::SourceDevice keyboard =
      harness::create_device(harness::keyboard("flood keyboard", {KEY_MUHENKAN, KEY_A}));
  harness::Relay relay =
      harness::start_relay({quillane_path, mouse.node, keyboard.node}, "quillane");
  if (relay.output.fd < 0) return flood;

  // A window of reports below the 64 records that evdev queues for each
  // reader of a mouse: what is measured is the relay's rate, and never the
  // drops of a queue overrun.
  constexpr long kWindowReports = 16;
  const long reports = records / 2;
  const long sample_every = reports / 10 + 1;
  const std::int64_t started = harness::monotonic_ns();
  bool in_order = true;
  for (long first = 1; first <= reports && in_order; first += kWindowReports) {
    long last = std::min(reports, first + kWindowReports - 1);
    for (long n = first; n <= last; ++n) {
      if (!harness::inject(mouse, {{EV_REL, REL_X, static_cast<std::int32_t>(n)}, kSyn})) {
        in_order = false;
        break;
      }
      outcome.sent += 2;
      if (n % sample_every == 0)
        figures.memory_kib.push_back(harness::resident_kib(relay.program.pid));
    }
    std::vector<Record> got = harness::records_of(
        harness::read_events(relay.output.fd, static_cast<std::size_t>(2 * (last - first + 1))));
    for (std::size_t i = 0; i < got.size() && in_order; ++i) {
      long n = first + static_cast<long>(i / 2);
      Record due = i % 2 == 1 ? kSyn : Record{EV_REL, REL_X, static_cast<std::int32_t>(n)};
      if (got[i] != due) {
        std::ostringstream text;
        text << "record " << outcome.received + 1 << ": " << got[i] << " where " << due
             << " was due";
        outcome.first_wrong = text.str();
        in_order = false;
      } else {
        ++outcome.received;
      }
    }
    if (in_order && got.size() != static_cast<std::size_t>(2 * (last - first + 1))) {
      outcome.first_wrong = "record " + std::to_string(outcome.received + 1) + " never came";
      in_order = false;
    }
  }
  figures.seconds = static_cast<double>(harness::monotonic_ns() - started) / 1e9;
  figures.memory_kib.push_back(harness::resident_kib(relay.program.pid));
  outcome.status = harness::stop(relay.program);
  return flood;
}

namespace {

// What the virtual device holds against what the sources hold, counted
// into the tally; `when` names the judgement in a fault.
void judge(const OverflowKind& kind, const harness::Relay& relay,
           const std::vector<harness::SourceDevice>& sources, const std::string& when,
           OverflowTally& tally) {
  harness::KeyState device = harness::keys_held(relay.output.fd);
  std::vector<harness::KeyState> held;
  for (const harness::SourceDevice& source : sources)
    held.push_back(harness::keys_held(source.node));
  harness::KeyState accounted;
  std::string wrong;
  for (const HeldKey& key : kind.keys) {
    if (held[key.source].count(key.code) == 0) continue;
    auto as = std::find_if(key.held_as.begin(), key.held_as.end(),
                           [&](std::uint16_t code) { return device.count(code) != 0; });
    if (as == key.held_as.end()) {
      ++tally.lost;
      wrong += " lost: " + harness::key_names({key.code}) + " of source " +
               std::to_string(key.source) + ";";
    } else {
      accounted.insert(*as);
    }
  }
  harness::KeyState left;
  for (std::uint16_t code : device) {
    if (accounted.count(code) == 0) left.insert(code);
  }
  tally.left_held += static_cast<long>(left.size());
  if (!left.empty()) wrong += " left held: " + harness::key_names(left) + ";";
  if (!wrong.empty()) {
    std::string sources_text;
    // Appended piece by piece: GCC 12's -Wrestrict misreads " " + a temporary
    // string at -O3 as an overlapping copy.
    for (const harness::KeyState& keys : held) {
      sources_text += ' ';
      sources_text += harness::key_names(keys);
    }
    tally.faults.push_back(kind.title + ", " + when + ":" + wrong + " the device holds " +
                           harness::key_names(device) + ", the sources" + sources_text);
  }
}

// One press or release of a key of the kind's table, and the record of it.
struct Toggle {
  std::size_t key;
  std::vector<Record> records;
};

}  // namespace

std::vector<OverflowKind> overflow_kinds(const Paths& paths) {
  auto with_scan_codes = [](harness::DeviceDescription described) {
    described.codes.emplace_back(EV_MSC, MSC_SCAN);
    return described;
  };
  harness::DeviceDescription keyboard =
      with_scan_codes(harness::keyboard("overflow keyboard", {KEY_MUHENKAN, KEY_A}));
  keyboard.vendor = 0x1d6c;
  harness::DeviceDescription second_pad =
      with_scan_codes(harness::eight_button_pad("overflow gamepad 2"));
  second_pad.vendor = 0x1d6c;
  return {
      {"quillane",
       paths.quillane,
       "quillane",
       {with_scan_codes(
            harness::mouse("overflow mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE}, {REL_X, REL_Y})),
        keyboard},
       {},
       {{0, BTN_LEFT, {BTN_LEFT, KEY_HOME}},
        {0, BTN_RIGHT, {BTN_RIGHT, KEY_END}},
        {0, BTN_MIDDLE, {BTN_MIDDLE}},
        {1, KEY_MUHENKAN, {BTN_SIDE}}}},
      // Only the buttons that vantorel holds as long as they are held; a
      // chord's keys go down and up at its release.
      {"vantorel",
       paths.vantorel,
       "vantorel",
       {with_scan_codes(harness::eight_button_pad("overflow gamepad 1")), second_pad},
       {{EV_ABS, ABS_X, 127},
        {EV_ABS, ABS_Y, 127},
        {EV_ABS, ABS_Z, 127},
        {EV_ABS, ABS_RZ, 127},
        {EV_SYN, SYN_REPORT, 0}},
       {{0, BTN_PINKIE, {BTN_LEFT}},
        {0, BTN_THUMB, {KEY_HOME}},
        {1, BTN_BASE2, {BTN_RIGHT}},
        {1, BTN_TOP, {KEY_END}}}},
  };
}

void overflow_sequences(const OverflowKind& kind, long sequences, long per_run,
                        std::mt19937& random, OverflowTally& tally) {
  const std::vector<Record> filler = {{EV_MSC, MSC_SCAN, 0x90001}, kSyn};
  std::uniform_int_distribution<std::size_t> pick_key(0, kind.keys.size() - 1);
  std::uniform_int_distribution<int> pick_length(2, 12);
  std::uniform_int_distribution<int> pick_gap(1, 4);
  for (long done = 0; done < sequences;) {
    std::vector<harness::SourceDevice> sources;
    std::vector<std::string> argv{kind.path};
    for (const harness::DeviceDescription& described : kind.sources) {
      sources.push_back(harness::create_device(described));
      argv.push_back(sources.back().node);
    }
    harness::Relay relay = harness::start_relay(argv, kind.virtual_name);
    bool usable = relay.output.fd >= 0;
    for (const harness::SourceDevice& source : sources) {
      usable = usable && (kind.at_rest.empty() || harness::inject(source, kind.at_rest));
    }
    if (!usable) {
      tally.faults.push_back(kind.title + ": the relay did not start on fresh sources");
      return;
    }
    std::vector<bool> down(kind.keys.size(), false);
    auto toggle = [&](std::size_t key) {
      down[key] = !down[key];
      return Toggle{key, {{EV_KEY, kind.keys[key].code, down[key] ? 1 : 0}, kSyn}};
    };
    for (long in_run = 0; in_run < per_run && done < sequences; ++in_run, ++done) {
      const std::string when = "sequence " + std::to_string(done + 1);
      const int length = pick_length(random);
      const int overflow_at = std::uniform_int_distribution<int>(0, length)(random);
      bool steps_ok = true;
      for (int step = 0; step <= length && steps_ok; ++step) {
        if (step == overflow_at) {
          // Presses and releases of one source, lost in its overflow.
          const std::size_t source = kind.keys[pick_key(random)].source;
          std::vector<Record> gap;
          for (int n = pick_gap(random); n > 0;) {
            std::size_t key = pick_key(random);
            if (kind.keys[key].source != source) continue;
            Toggle t = toggle(key);
            gap.insert(gap.end(), t.records.begin(), t.records.end());
            --n;
          }
          harness::Overflow overflow =
              harness::overflow_while_stopped(relay.program, sources[source], gap, filler);
          if (overflow.written == 0) steps_ok = false;
          if (overflow.seen()) ++tally.overflows_seen;
        }
        if (step < length) {
          Toggle t = toggle(pick_key(random));
          steps_ok = steps_ok && harness::inject(sources[kind.keys[t.key].source], t.records);
        }
      }
      steps_ok = steps_ok && harness::wait_until_idle(relay.program);
      if (!steps_ok) {
        tally.faults.push_back(kind.title + ", " + when + ": a step failed");
        ++tally.sequences;
        return;
      }
      harness::queued(relay.output);
      judge(kind, relay, sources, when + ", with its keys as the sequence left them", tally);
      for (std::size_t key = 0; key < down.size(); ++key) {
        if (down[key]) harness::inject(sources[kind.keys[key].source], toggle(key).records);
      }
      if (!harness::wait_until_idle(relay.program)) {
        tally.faults.push_back(kind.title + ", " + when + ": the relay did not settle");
        ++tally.sequences;
        return;
      }
      harness::queued(relay.output);
      judge(kind, relay, sources, when + ", all let go", tally);
      ++tally.sequences;
    }
    harness::stop(relay.program);
  }
}

}  // namespace reliability
