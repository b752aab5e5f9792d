// Framework-internal declarations shared by the relay's own units.  Handlers
// never include this: the run flag and the virtual device stay the framework's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "handler.h"
#include "report_error.h"

// The run flag.  -1 until set-up is done, 1 while the loop may run, the
// negated signal number once SIGTERM arrived.  Shared with term_handler.
extern std::atomic<std::int32_t> running;
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// Descriptor of the open uinput node, -1 while there is no virtual device.
extern std::atomic<int> ui_fd;

inline constexpr std::int32_t kNotStarted = -1;

// The virtual device is set up in two steps, with the sources opened in
// between, so that the handler may declare what its sources have.  Each
// step that fails is reported, followed by the set-up notice, and leaves
// ui_fd at -1; either way the run goes on.
// Opens the uinput node and checks that it is one.
void uinput_open(const char* path);
// Has the handler declare the device (set_event_bits with the sources),
// writes its description and makes it; nothing when the node did not open.
void uinput_create(const char* path, int count, const int* fds);
void uinput_close();
// From start_gathering until write_gathered, what the main flow emits is
// gathered and then written to the device with one write (sooner if the
// buffer fills); outside, and for a signal handler that finds the buffer in
// use, every emit writes its record at once.  The loop brackets the handing
// over of each pass with the two.
void start_gathering();
void write_gathered();

// How the loop ended, which decides the exit status of the run.
enum class LoopEnd {
  stopped,            // the run flag went non-positive: SIGTERM
  sources_ended,      // the primary source reached end of file
  source_lost,        // the primary source failed with a read error
  primary_unplugged,  // the primary source's device went away (ENODEV): it was unplugged
  wait_failed,        // select failed for another reason than a caught signal
};

// The exit status of a run that ended because a device it needs is not there:
// a source named on the command line did not exist when the relay started, or
// the primary source was unplugged while it ran.  It differs from 1 so that a
// supervisor can tell an unplug, the normal end of a device-bound run, from a
// failure.  It is sysexits.h's EX_NOINPUT.
inline constexpr int kStatusDeviceGone = 66;

// At most this many records are read from one source in one pass, and a
// batch never holds more.
inline constexpr std::size_t kBatchRecords = 64;

struct SourceBatch;
struct SourceState;

// Runs passes until the run flag is no longer positive or the first source
// has left.  `batches` and `sources` have a place for each of the `count`
// sources, allocated once with the other lists; `sources` holds each
// source's view, started by watch_source.
LoopEnd event_loop(int count, const int* fds, const char* const* names, HandlerState* state,
                   SourceBatch* batches, SourceState* sources);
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
