// What the three parts of the benchmark share besides the harness: opening
// the relays' devices on the monotonic clock, statistics, and the Markdown
// table.
#include <dirent.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "bench.h"
#include "failures.h"

harness::OpenedDevice open_output(const std::string& node) {
  harness::OpenedDevice out = harness::open_device(node);
  int clock = CLOCK_MONOTONIC;
  // A node that failed to open comes back unchanged, with its negative descriptor, so callers
  // still have to check it.
  if (out.fd >= 0 && ioctl(out.fd, EVIOCSCLOCKID, &clock) < 0) {
    harness::fail("ioctl EVIOCSCLOCKID: " + node + ": " + harness::system_text(errno));
  }
  return out;
}

// Linux reports ru_maxrss in KiB already, so no conversion is needed.
long peak_kib(const harness::Program& program) {
  return program.usage.ru_maxrss;
}

// ---- statistics ---------------------------------------------------------------------

std::vector<double> sorted_copy(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// Needs ascending input. The rank is rounded up and no values are averaged: q 0.5 of four values
// takes the second, q 0.99 of ten takes the tenth.
double quantile(std::vector<double> sorted, double q) {
  if (sorted.empty()) return kNone;
  auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  // Ranks count from 1; a rank of 0 would make the index below wrap around.
  if (rank < 1) rank = 1;
  if (rank > sorted.size()) rank = sorted.size();
  return sorted[rank - 1];
}

// With an even count this is the lower of the two middle values: 1, 2, 3, 10 gives 2.
double median(const std::vector<double>& values) {
  return quantile(sorted_copy(values), 0.5);
}

// ---- options and table -------------------------------------------------------------------

std::string program_path(const Options& options, const std::string& name) {
  return options.bin_dir + "/" + name;
}

std::string peer_path(const Options& options, const std::string& name) {
  return (options.peers_dir.empty() ? std::string("/usr") : options.peers_dir) + "/bin/" + name;
}

std::vector<std::string> peer_environment(const Options& options) {
  if (options.peers_dir.empty()) return {};
  std::string lib = options.peers_dir + "/lib";
  DIR* dir = opendir(lib.c_str());
  if (dir == nullptr) return {};
  bool any = false;
  while (const dirent* entry = readdir(dir)) {
    // A directory lists "." and ".." even when empty, so names starting with a dot don't count as
    // content.
    if (entry->d_name[0] != '.') any = true;
  }
  closedir(dir);
  if (!any) return {};
  return {"LD_LIBRARY_PATH=" + lib};
}

// False for a missing path too, which is how bench_inspectors passes over a peer that isn't
// installed.
bool is_executable(const std::string& path) {
  return access(path.c_str(), X_OK) == 0;
}

static std::string figure(double value) {
  if (std::isnan(value)) return "–";
  if (value == 0) value = 0;  // no "-0.00"
  char text[32];
  double size = std::fabs(value);
  // Chosen by magnitude, so negative figures keep the same precision: 123.4 prints as 123, -12.34
  // as -12.3 and 1.234 as 1.23.
  if (size >= 100)
    std::snprintf(text, sizeof text, "%.0f", value);
  else if (size >= 10)
    std::snprintf(text, sizeof text, "%.1f", value);
  else
    std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// A missing figure or a zero denominator gives a dash instead of nan or inf.
static std::string ratio(double a, double b) {
  if (std::isnan(a) || std::isnan(b) || b == 0) return "–";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f×", a / b);
  return text;
}

std::string met(bool yes) {
  return yes ? "yes" : "no";
}

// Header, rule and rows must have equally many cells: with two columns and one ratio, seven each.
// The pairs in table.ratios must be valid column indexes, since the header looks them up
// unchecked.
void print_table(const Table& table) {
  std::printf("\n### %s\n\n| measure | unit |", table.heading.c_str());
  const auto& cols = table.columns;
  auto col = [&](int i) { return cols[static_cast<std::size_t>(i)].c_str(); };
  for (const std::string& c : cols) std::printf(" %s |", c.c_str());
  for (auto [a, b] : table.ratios) std::printf(" %s ÷ %s |", col(a), col(b));
  std::printf(" target | met |\n|---|---|");
  for (std::size_t i = 0; i < cols.size() + table.ratios.size(); ++i) std::printf("--:|");
  std::printf("---|---|\n");
  for (const Row& row : table.rows) {
    // A row may hold fewer values than there are columns; the rest become kNone and print as
    // dashes.
    auto value = [&](int i) {
      return i >= 0 && static_cast<std::size_t>(i) < row.values.size()
                 ? row.values[static_cast<std::size_t>(i)]
                 : kNone;
    };
    std::printf("| %s | %s |", row.what.c_str(), row.unit.c_str());
    for (std::size_t i = 0; i < cols.size(); ++i)
      std::printf(" %s |", figure(value(static_cast<int>(i))).c_str());
    // A row without ratios still prints its cells, or target and met would shift left.
    for (auto [a, b] : table.ratios)
      std::printf(" %s |", row.ratios ? ratio(value(a), value(b)).c_str() : "–");
    std::printf(" %s | %s |\n", row.target.c_str(), row.met.c_str());
  }
  std::fflush(stdout);
}
