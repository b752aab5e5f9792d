// Shared pieces of the benchmark driver: reading the relays' devices, the
// options, and the figures it collects for the tables.
#pragma once

#include <linux/input.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "devices.h"
#include "pacing.h"
#include "process_state.h"
#include "programs.h"
#include "reading.h"
#include "waiting.h"

// The source devices, the programs and waiting for them are the test
// harness's (tests/harness), shared with the VM cases.

// The sources every part writes into: a five-button mouse with both wheels,
// and vantorel's gamepad.
inline harness::DeviceDescription bench_mouse() {
  return harness::mouse("bench mouse", {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA},
                        {REL_X, REL_Y, REL_HWHEEL, REL_WHEEL});
}

// Opens a relay's device for reading with CLOCK_MONOTONIC time stamps, so
// they compare with harness::monotonic_ns.
harness::OpenedDevice open_output(const std::string& node);

// What a program used over its whole life, once it has ended.
long peak_kib(const harness::Program& program);

// ---- statistics -----------------------------------------------------------------

double quantile(std::vector<double> sorted, double q);  // nearest rank, q in (0, 1]
std::vector<double> sorted_copy(std::vector<double> values);
double median(const std::vector<double>& values);

// ---- options and results --------------------------------------------------------------

struct Options {
  std::string bin_dir = ".";  // where quillane, vantorel, treskel and floor_relay are
  // Where Debian's interception-tools and evtest were unpacked: DIR/bin
  // holds the programs, DIR/lib the libraries they need that the system
  // lacks.  Empty: installed in /usr/bin.
  std::string peers_dir;
  int latency_reports = 2000;
  int throughput_reports = 10000;
  int in_flight = 8;
  int rounds = 3;  // each relay is started this often, taking turns with the others
  int startups = 10;
  int rest_seconds = 5;
  int tick_seconds = 10;
  int inspect_seconds = 3;                     // length of each burst
  int inspect_repeats = 3;                     // bursts per inspector and rate, taking turns
  std::vector<int> inspect_rates{1000, 8000};  // reports per second
  bool cdf = false;                            // print the latency distributions for the plot
  bool counts = false;  // also the relays' wake-ups, reads and writes per report
};

std::string program_path(const Options& options, const std::string& name);
// A peer's program, and the environment it runs with: its loader pointed at
// DIR/lib when that holds anything.
std::string peer_path(const Options& options, const std::string& name);
std::vector<std::string> peer_environment(const Options& options);
bool is_executable(const std::string& path);

inline constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// One row of a results table: one value per column, kNone where a column
// has no figure.  Ratios are taken between the named columns of the table.
struct Row {
  std::string what;
  std::string unit;
  std::vector<double> values;
  std::string target;  // what is aimed at, in words, empty for none
  std::string met;     // "yes", "no" or empty
  bool ratios = true;  // false where a ratio means nothing (a drift around 0)
};

struct Table {
  std::string heading;
  std::vector<std::string> columns;
  std::vector<std::pair<int, int>> ratios;  // (numerator, denominator) columns
  std::vector<Row> rows;
};

void print_table(const Table& table);
std::string met(bool yes);

// The parts of the benchmark, each printing its own table.
struct Latencies {
  std::string label;
  std::vector<double> us;  // one report at a time, microseconds
};
// Start-up (from the fork to ready) and peak resident memory of one program
// or pipeline, for the table that puts each program beside its peer.
struct Footprint {
  std::string program;
  double startup_ms = kNone;
  double peak_kib = kNone;
};

void bench_relays(const Options& options, std::vector<Latencies>& distributions,
                  std::vector<Footprint>& footprints);
void bench_tick(const Options& options, std::vector<Footprint>& footprints);
void bench_inspectors(const Options& options, std::vector<Footprint>& footprints);
