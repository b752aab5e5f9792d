// Framework-internal declarations shared by the relay's own units.  Handlers
// never include this: the run flag and the virtual device stay the framework's.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "handler.h"

// The run flag.  -1 until set-up is done, 1 while the loop may run, the
// negated signal number once SIGTERM arrived.  Shared with term_handler.
extern std::atomic<std::int32_t> running;
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// Descriptor of the open uinput node, -1 while there is no virtual device.
extern std::atomic<int> ui_fd;

inline constexpr std::int32_t kNotStarted = -1;

void uinput_open(const char* path);
void uinput_close();
// Whether the descriptor is an event node of the relay's own virtual device.
bool is_own_device(int fd);

// How the loop ended, which decides the exit status of the run.
enum class LoopEnd {
  stopped,            // the run flag went non-positive: SIGTERM
  sources_ended,      // the primary source, or every source, reached end of file
  source_lost,        // a source failed with a read error and the run cannot go on
  primary_unplugged,  // the primary source's device went away (ENODEV): it was unplugged
};

// The exit status of a run that ended because a device it needs is not there:
// a source named on the command line did not exist when the relay started, or
// the primary source was unplugged while it ran.  It differs from 1 so that a
// supervisor can tell an unplug, the normal end of a device-bound run, from a
// failure.  It is sysexits.h's EX_NOINPUT.
inline constexpr int kStatusDeviceGone = 66;

LoopEnd event_loop(int count, const int* fds, const char* const* names, HandlerState* state);
void term_handler(int signo);

// What the command line asks for once it has been read.
enum class Request { run, usage, version, misuse };

// Reads the words after the program name.  For Request::run, `names` holds
// the `*count` device names in command-line order and `*uinput_path` the
// node to use; `names` needs room for argc entries.
Request parse_command_line(int argc, char** argv, const char** uinput_path, const char** names,
                           int* count);
void print_usage(std::FILE* out);
void print_version();

// Error reports in the perror form, "step: object: text", each one write to
// standard error, so they are safe in signal context too.  object may be null.
void report(const char* step, const char* object, const char* text);
void report_errno(const char* step, const char* object, int err);
