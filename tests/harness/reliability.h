// The runs that the reliability cases and the reliability campaign
// (bench/reliability) share: each relay started on fresh sources, with its
// handler's init and finalize in view, ended by SIGTERM or by unplugging
// its first source, and the checks of a clean end; and a flood of records
// through quillane.  Nothing here is a GoogleTest check: a run gives its
// faults, which the cases expect to be none and the campaign counts.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "devices.h"
#include "programs.h"

namespace reliability {

using harness::Record;

// Where the programs are.  call_log, preloaded under the real relays, logs
// the calls by which their handlers show init and finalize.
struct Paths {
  std::string relay_probe;
  std::string quillane;
  std::string vantorel;
  std::string call_log;
};

// One relay as the runs drive it.
struct RelayKind {
  std::string title;
  std::string path;
  std::string virtual_name;
  std::vector<harness::DeviceDescription> sources;  // the first is the primary source
  // Records for the primary source, round after round, while a run lasts:
  // they keep batches in flight and, for vantorel, the tick busy.
  std::vector<std::vector<Record>> feed;
  // Beginnings of the log lines that mark the handler's init and finalize:
  // the probe's own log, or the calls logged by call_log.
  std::string init_line;
  std::string finalize_line;
  // relay_probe writes its own log; under the others call_log is preloaded.
  std::string call_log;  // empty for relay_probe
  // A report of the primary source's own, for a reader that the relay's
  // grab, if any, no longer shuts out.
  std::vector<Record> probe;
  // A line the relay may write to standard error as it starts, and no
  // fault: quillane's, when the feed holds a button of the mouse at init.
  std::string start_notice = {};
  // quillane grabs the mouse, then looks at what it holds, and gives it back
  // at once if a button is held, to take it again once none is: its grabs
  // and give-backs may come in several pairs, each give-back after its grab.
  bool takes_again = false;
};

std::vector<RelayKind> relay_kinds(const Paths& paths);

// The environment that preloads call_log (at `call_log`) under a real relay
// and has it log the calls to `log`.
std::vector<std::string> call_log_environment(const std::string& call_log, const std::string& log);

// One run: fresh sources, a reader of the primary source opened before the
// relay starts, and the relay itself, started with its log.
struct RelayRun {
  const RelayKind* kind = nullptr;
  std::vector<harness::SourceDevice> sources;
  harness::OpenedDevice other;
  std::string directory;  // holds the log; removed with the run
  std::string log;
  harness::Program program;

  RelayRun() = default;
  RelayRun(RelayRun&& other) noexcept;
  RelayRun& operator=(RelayRun&&) = delete;
  RelayRun(const RelayRun&) = delete;
  RelayRun& operator=(const RelayRun&) = delete;
  ~RelayRun();
};

RelayRun start_run(const RelayKind& kind);
// Waits until the relay has its SIGTERM handler: nothing before that moment
// can catch the signal.  The earliest moment a run can be ended cleanly.
bool wait_until_sigterm_is_caught(RelayRun& run);
std::vector<std::string> calls(const RelayRun& run);

// How a run ended, and what was wrong with that.
struct Ending {
  std::vector<std::string> faults;  // none for a clean end
  bool initialised = false;         // the handler's init had run
  bool by_read = false;             // an unplug ended it by a failed read or query (else by an open)
};

// After SIGTERM: the run must end with status 0 and nothing on standard
// error, finalize the handler exactly once where init ran, leave no virtual
// device behind and give the first source back.
Ending sigterm_ending(RelayRun& run);
// After the first source (once at `node`) was unplugged: the run must end by
// itself with status 66, its last message the failed read of the gone device
// or the failed open of a node that is gone or going, finalize once where
// it initialised, and leave no virtual device.
Ending unplug_ending(RelayRun& run, const std::string& node);

// Records through quillane as fast as it takes them: REL_X records numbered
// 1, 2, 3, ... each in a report of its own, written a window at a time and
// each window read back before the next, so that no kernel queue can
// overflow and a loss could only be the relay's.
//
// What the flood shows of the relay, for a verdict: every record through,
// in order, and a clean end.
struct FloodOutcome {
  long sent = 0;      // records, the reports' SYN_REPORTs included
  long received = 0;  // of those, arrived in order before the first wrong one
  std::string first_wrong;
  int status = -1;  // quillane's, after SIGTERM
};
// What it measured on the way, apart: figures for the campaign's table, and
// the memory samples a case reads only for their growth.
struct FloodFigures {
  double seconds = 0;
  std::vector<long> memory_kib;  // quillane's resident memory, ten samples over the run
};
struct Flood {
  FloodOutcome outcome;
  FloodFigures figures;
};
Flood flood_quillane(const std::string& quillane_path, long records);

// A key of a source that the overflow round presses and releases, and the
// codes it may be held as on the relay's virtual device: quillane's left
// button is held as BTN_LEFT, or as KEY_HOME when it went down in scroll
// mode.
struct HeldKey {
  std::size_t source;  // index into the kind's sources
  std::uint16_t code;
  std::vector<std::uint16_t> held_as;
};

// A relay as the overflow round drives it.
struct OverflowKind {
  std::string title;
  std::string path;
  std::string virtual_name;
  std::vector<harness::DeviceDescription> sources;  // each declares MSC_SCAN, the filler
  std::vector<Record> at_rest;                      // written to every source first
  std::vector<HeldKey> keys;
};
std::vector<OverflowKind> overflow_kinds(const Paths& paths);

// The counts of an overflow round.  A sequence is judged twice: once its
// presses and releases, one overflow among them, have been handled, and
// once everything the sources hold has been let go.  At each judgement the
// virtual device's key state (EVIOCGKEY) must be what the sources' own key
// state makes it: a code held that no held source key accounts for is left
// held, a held source key with none of its codes held was lost.
struct OverflowTally {
  long sequences = 0;
  long overflows_seen = 0;  // the relay read fewer records than were written
  long left_held = 0;
  long lost = 0;
  std::vector<std::string> faults;  // one line for each wrong judgement or failed step
};

// Runs `sequences` random sequences of presses and releases on the kind's
// sources, each with an overflow of one source at a random point: the
// relay stopped, the source written with some of the sequence's presses and
// releases and then scan codes four times over its queue, the relay
// continued.  A fresh relay on fresh sources serves `per_run` sequences.
void overflow_sequences(const OverflowKind& kind, long sequences, long per_run,
                        std::mt19937& random, OverflowTally& tally);

}  // namespace reliability
