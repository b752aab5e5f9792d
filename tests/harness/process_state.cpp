/*
 * Answers questions about a process from its /proc entries and builds the waiting rules on them.
 * The small readers return a neutral value such as -1, '?' or nothing when an entry cannot be
 * read, so a process that goes away in between does not stop a poll. The idle test joins three of
 * these looks: the system call, the process state and the armed timers. The waits repeat such
 * looks until they hold or patience runs out, and then report where the process is stuck.
 */
#include "process_state.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <sstream>

#include "failures.h"
#include "files.h"

namespace harness {

namespace {

// The system calls in which a program waits for input.
constexpr std::array kWaits{
    long{SYS_read},         long{SYS_select},     long{SYS_pselect6},    long{SYS_poll},
    long{SYS_ppoll},        long{SYS_epoll_wait}, long{SYS_epoll_pwait},
#ifdef SYS_epoll_pwait2
    long{SYS_epoll_pwait2},
#endif
};

std::string proc(pid_t pid, const std::string& entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

// The number after `field` in /proc/PID/status, or -1.
long status_number(pid_t pid, const std::string& field) {
  for (const std::string& line : lines_of(read_file(proc(pid, "status")))) {
    // stol skips the blanks before the number and stops at the unit, so "VmRSS:    1234 kB" gives
    // 1234.
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// Whether a timerfd of the process is armed: its fdinfo shows the time left.
bool timer_armed(pid_t pid) {
  std::error_code ignored;
  // With the error code given, a directory that cannot be opened yields an empty loop instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(proc(pid, "fd"), ignored)) {
    if (std::filesystem::read_symlink(entry.path(), ignored) != "anon_inode:[timerfd]") continue;
    std::string info = read_file(proc(pid, "fdinfo/" + entry.path().filename().string()));
    std::size_t at = info.find("it_value: ");
    // The 16 characters cover the label and "(0, 0)", the time left of a disarmed timer. A
    // one-shot timer that has run out shows the same and does not count as armed.
    if (at != std::string::npos && info.compare(at, 16, "it_value: (0, 0)") != 0) return true;
  }
  return false;
}

}  // namespace

char state_of(pid_t pid) {
  std::string stat = read_file(proc(pid, "stat"));
  // The name may hold a closing parenthesis too, so the last one is taken: in "42 (a) b) S 1" the
  // state stands two places after it.
  std::size_t paren = stat.rfind(')');  // the command name may hold blanks
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

std::optional<long> sleeping_syscall(pid_t pid) {
  std::string text = read_file(proc(pid, "syscall"));
  // The kernel writes "running" for a process that is not asleep, and -1 for one blocked outside a
  // system call. Neither begins with a digit.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  return std::stol(text);
}

bool holds_open(pid_t pid, const std::string& node) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(proc(pid, "fd"), ignored)) {
    if (std::filesystem::read_symlink(entry.path(), ignored) == node) return true;
  }
  return false;
}

bool catches_signal(pid_t pid, int signo) {
  for (const std::string& line : lines_of(read_file(proc(pid, "status")))) {
    if (line.rfind("SigCgt:", 0) != 0) continue;
    unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    // Bit 0 stands for signal 1, so SIGTERM, number 15, is bit 14, or 0x4000 in the mask.
    return (mask >> (signo - 1)) & 1;
  }
  return false;
}

std::int64_t cpu_time_ns(pid_t pid) {
  clockid_t clock{};
  timespec used{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) return -1;
  return std::int64_t{used.tv_sec} * 1'000'000'000 + used.tv_nsec;
}

long resident_kib(pid_t pid) {
  return status_number(pid, "VmRSS:");
}

long wakeups(pid_t pid) {
  return status_number(pid, "voluntary_ctxt_switches:");
}

std::int64_t bytes_read(pid_t pid) {
  for (const std::string& line : lines_of(read_file(proc(pid, "io")))) {
    if (line.rfind("rchar: ", 0) == 0) return std::stoll(line.substr(7));
  }
  return -1;
}

std::string where_it_waits(pid_t pid) {
  std::ostringstream out;
  out << "state " << state_of(pid) << ", wchan " << read_file(proc(pid, "wchan")) << ", syscall "
      << read_file(proc(pid, "syscall")) << "stack:\n"
      << read_file(proc(pid, "stack")) << "descriptors:";
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(proc(pid, "fd"), ignored)) {
    out << " " << entry.path().filename().string() << "="
        << std::filesystem::read_symlink(entry.path(), ignored).string();
  }
  return out.str();
}

bool idle(pid_t pid) {
  std::optional<long> call = sleeping_syscall(pid);
  // A process stopped by a signal is no more ready than one that runs.
  if (!call || state_of(pid) != 'S') return false;
  bool waiting = false;
  for (long wait : kWaits) waiting = waiting || *call == wait;
  // An armed timer would wake the process without any new input, so it still has work ahead.
  return waiting && !timer_armed(pid);
}

bool wait_until_idle(Program& program, milliseconds patience) {
  bool ended = false;
  bool settled = wait_until(
      [&] {
        // With no patience this is a single look that also reaps the program, so its status is
        // there for the message below.
        ended = wait_for_exit(program, milliseconds{0}).has_value();
        return ended || idle(program.pid);
      },
      patience);
  // Checked before settled, because an ended program finishes the wait successfully as well.
  if (ended) {
    fail(program.name + " ended (" + describe_status(*program.status) +
         ") instead of waiting for input\n" + output_of(program));
    return false;
  }
  if (!settled) {
    fail(program.name + " did not settle in a wait for input within " +
         std::to_string(patience.count()) + " ms: " + where_it_waits(program.pid));
  }
  return settled;
}

bool suspend(Program& program, milliseconds patience) {
  if (!send_signal(program, SIGSTOP)) return false;
  // Sending SIGSTOP does not mean the process has stopped yet, so the state is watched until it
  // shows T.
  if (wait_until([&] { return state_of(program.pid) == 'T'; }, patience)) return true;
  fail(program.name + " did not stop within " + std::to_string(patience.count()) +
       " ms: " + where_it_waits(program.pid));
  return false;
}

bool resume(Program& program, milliseconds patience) {
  if (!send_signal(program, SIGCONT)) return false;
  // Leaving T is enough. A process that has gone reads as '?' and passes too.
  if (wait_until([&] { return state_of(program.pid) != 'T'; }, patience)) return true;
  fail(program.name + " is still stopped " + std::to_string(patience.count()) +
       " ms after SIGCONT");
  return false;
}

bool wait_until_open(const Program& program, const std::string& node, milliseconds patience) {
  if (wait_until([&] { return holds_open(program.pid, node); }, patience)) return true;
  fail(program.name + " did not open " + node + " within " + std::to_string(patience.count()) +
       " ms");
  return false;
}

}  // namespace harness
