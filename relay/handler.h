// The contract between the relay framework and the one handler linked into a
// relay program.  The handler supplies three texts and four entry points under
// these exact names; the framework supplies the two emit operations and two
// questions about the run (at the end of this header).  Nothing
// is registered or looked up at run time: the linker binds the one handler.
#pragma once

#include <linux/input.h>

#include <cstdint>

// Each handler defines this record for itself; the framework only passes a
// pointer to it around and never looks inside.
struct HandlerState;

// Texts supplied by the handler.
extern const char name[];                 // at most 79 characters: the uinput name field
extern const char description[];          // usage paragraph before "Options:"
extern const char version_information[];  // a paragraph ending in a newline

// Entry points supplied by the handler, in the order the framework calls them.
//
// handle_event gets each source's records in their order, with the source's
// descriptor, merged across sources by their stamps (CLOCK_MONOTONIC for
// event nodes).  The framework keeps a view of each source's keys and axes:
// what the source held when it was opened (a key held then is down in it,
// so its release is handed on), then as handed on.  It keeps the view true
// by records of its own, handed over the same way:
// - after the kernel dropped records (SYN_DROPPED, never handed on) of an
//   event node, the differences to what the node holds when it is asked:
//   releases, presses, moved axes, then one SYN_REPORT, all stamped with the
//   time it was asked, and merged at that time from the next pass on; what
//   the source had queued is in them and is not handed on;
// - when a source leaves (end of file, a read error, an unplug), after its
//   last records: a SYN_REPORT if its last frame is open, then the releases
//   of what it still holds and its axes at their rest, (minimum + maximum) /
//   2, then one SYN_REPORT (handing_on_leave() is true for these).
// A key record of a source that is no event node (a pipe, a file) that
// changes nothing of what it sent (a release of a key that is up, a press of
// a key that is down) is not handed on; an event node sends none.
//
// set_event_bits declares the virtual device's types and codes on
// uinput_fd, once, after the sources are opened and before the device is
// made; count and fds are the sources as init_event_handler gets them, so
// a handler may declare what its sources have.
// init_event_handler may return nullptr: the handler will not run on these
// sources and has said why on standard error.  The framework then calls
// nothing more of the handler, closes the sources, removes the device and
// exits with status 1.
void set_event_bits(int uinput_fd, int count, const int* fds);
HandlerState* init_event_handler(int count, const int* fds);
void handle_event(int fd, HandlerState* state, input_event ev);
void finalize_event_hander(HandlerState* state);

// Emit operations supplied by the framework.  What handle_event emits while
// the loop hands over one pass is gathered and written to the device with
// one write when the pass is over; the kernel passes a frame on only at its
// SYN_REPORT, so readers see the same frames.  Emits from anywhere else are
// written at once.  Both may be called from a signal handler: they take no
// lock, never wait, and write at once whatever they cannot gather safely.
void send_event(std::uint16_t type, std::uint16_t code, std::int32_t value);
void report_scroll(std::int32_t amount);

// Questions the handler may ask the framework.
// True while handle_event is handed the records made up for a source's
// leave (above), false for every other record, the source's own and a
// repair's alike.  A release in a leave was made by nobody.
bool handing_on_leave();
// Whether the virtual device was made: false after a failed set-up, when
// every emit does nothing.  Lock-free, safe anywhere.
bool virtual_device_exists();
