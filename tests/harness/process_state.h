// What /proc shows of a running process: the system call it sleeps in, the
// nodes it holds open, the signals it catches, its CPU time, memory and
// wake-ups; and, from these, the one rule for when a program that waits for
// input (a relay, an inspector, libinput) has caught up with it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "programs.h"

namespace harness {

// The one-letter state of /proc/PID/stat: R, S, D, T (stopped), Z ...;
// '?' once it has gone.
char state_of(pid_t pid);

// The number of the system call the process sleeps in; nothing while it
// runs or is runnable, and once it has gone.  The kernel answers only for a
// process that stays asleep while it looks, so a number is a sleep, never a
// moment of passing through the call.
std::optional<long> sleeping_syscall(pid_t pid);

// Whether the process holds `node` open.
bool holds_open(pid_t pid, const std::string& node);
// Whether it has a handler installed for the signal (its SigCgt mask).
bool catches_signal(pid_t pid, int signo);
// CPU time, user and system, it has used so far; -1 once it has gone.
std::int64_t cpu_time_ns(pid_t pid);
// Resident memory in KiB; -1 once it has gone.
long resident_kib(pid_t pid);
// How often it has gone to sleep of its own accord (its voluntary context
// switches): each time it woke from a wait, this grows by one when it waits
// again.  -1 once it has gone.
long wakeups(pid_t pid);
// The bytes it has read so far by read() and its kin, from any descriptor
// (rchar of /proc/PID/io); -1 once it has gone.  A relay reads nothing but
// its sources, so the growth over a stretch is what it took from them.
std::int64_t bytes_read(pid_t pid);
// Its state, wait channel, system call, kernel stack and open descriptors,
// for a message about a process that should have moved on.
std::string where_it_waits(pid_t pid);

// Whether the process has nothing left to do until more input comes: it
// sleeps in a wait for input (select, poll, epoll or a read), is not
// stopped, and none of its own timers (timerfd) is armed.
bool idle(pid_t pid);

// The readiness rule, the same for every program that reads devices.  A
// relay sleeps in its loop's select only with every source open and its
// handler initialised (quillane's grab taken unless a mouse button is held,
// vantorel's timer armed), and goes back to sleep there only once no source
// has anything left to read, having written all it makes of what it read.
// So a relay that is idle after it started is ready, and a relay that is
// idle after a write to one of its sources has handled that write: the next
// write, to any source, cannot be read in the same pass.  The same holds for
// an inspector or for libinput reading the relay's device, whose timers must
// have run out too.
// Fails, and gives false, when the program ends or does not get there.
bool wait_until_idle(Program& program, milliseconds patience = kPatience);

// Stops the program with SIGSTOP and returns once /proc shows it stopped
// (state T): from then on it reads nothing until resumed.
bool suspend(Program& program, milliseconds patience = kPatience);
// Sends SIGCONT and returns once the program is no longer stopped.
bool resume(Program& program, milliseconds patience = kPatience);

bool wait_until_open(const Program& program, const std::string& node,
                     milliseconds patience = kPatience);

}  // namespace harness
