// Shared pieces of the benchmark driver: the source devices it writes into,
// the programs it starts, and the figures it collects for the table.
#pragma once

#include <linux/input.h>
#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// ---- time -------------------------------------------------------------------

std::int64_t now_ns();  // CLOCK_MONOTONIC
void sleep_ns(std::int64_t ns);
void sleep_until_ns(std::int64_t deadline);  // absolute CLOCK_MONOTONIC

// ---- source devices (libevdev through uinput) ---------------------------------

struct Source {
  struct libevdev* dev = nullptr;
  struct libevdev_uinput* uidev = nullptr;
  int fd = -1;       // the uinput descriptor the benchmark writes reports into
  std::string node;  // /dev/input/eventN of the source as the kernel shows it
  std::string name;
};

Source make_mouse();
Source make_keyboard();
Source make_gamepad();
void destroy_source(Source& source);

// Writes the records as one write(), as a driver delivers one report.
void write_records(const Source& source, const input_event* records, std::size_t count);
void write_report(const Source& source, std::uint16_t type, std::uint16_t code,
                  std::int32_t value);  // the record and a SYN_REPORT

// ---- programs -------------------------------------------------------------------

struct Program {
  pid_t pid = -1;
  std::int64_t started_ns = 0;  // just before the fork
};

struct Spawn {
  std::vector<std::string> args;  // args[0] is the path
  int stdin_fd = -1;              // -1: /dev/null
  int stdout_fd = -1;             // -1: /dev/null
};

Program start(const Spawn& spawn);

struct Ended {
  long max_rss_kib = 0;
  std::int64_t cpu_ns = 0;  // user + system over the whole life
};

// SIGTERM, then SIGKILL if it is still there after a second; reaps it.
Ended stop(Program& program);

// CPU time the process has used so far, from its CPU-time clock.
std::int64_t cpu_time_ns(pid_t pid);

// A process that is sleeping (state S) and so waits for input.
bool waits_for_input(pid_t pid);

// Event nodes that exist now, to tell a new device from old ones.
std::vector<std::string> event_nodes();

// Watches /dev/input for a new node whose device has the given name; returns
// its path and the time it was first seen, or an empty path after timeout.
struct Appeared {
  std::string node;
  std::int64_t seen_ns = 0;
};
int watch_input_dir();  // an inotify descriptor, taken before the program starts
Appeared wait_for_device(int watch, const std::vector<std::string>& before, const std::string& name,
                         int timeout_ms);
std::string device_name(int fd);

// Opens an output device for reading with monotonic time stamps.
int open_output(const std::string& node);

// Reads what is there until nothing arrives for quiet_ms.
void drain(int fd, int quiet_ms);

// ---- statistics -----------------------------------------------------------------

double quantile(std::vector<double> sorted, double q);  // nearest rank, q in (0, 1]
std::vector<double> sorted_copy(std::vector<double> values);
double median(const std::vector<double>& values);

// ---- options and results --------------------------------------------------------------

struct Options {
  std::string bin_dir = ".";  // where quillane, vantorel, treskel and floor_relay are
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
};

std::string program_path(const Options& options, const std::string& name);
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
