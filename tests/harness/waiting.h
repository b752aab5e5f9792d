// Time as the cases use it: the two clocks, and waiting for something
// observed, with a time-out.  Sleeping for a while is no way for a case to
// wait, so it lives apart, in pacing.h, for the benchmarks' paced sources
// and the harness's own look-again steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace harness {

using std::chrono::milliseconds;

// How long a helper waits for something that should happen at once.  The VM
// runs under software emulation on a possibly busy machine, sometimes one
// core shared by several boots, so this is far above what a healthy run
// needs; only a failing case ever waits it out.
inline constexpr milliseconds kPatience{20000};

// Nanoseconds on CLOCK_MONOTONIC, and on CLOCK_REALTIME (the clock of event
// time stamps unless a reader asks for another).
std::int64_t monotonic_ns();
std::int64_t realtime_ns();

// How often wait_until looks, unless told otherwise: short beside the
// patience, long beside reading a few files in /proc.
inline constexpr std::chrono::microseconds kPollStep{5000};

// Polls `condition` every `step` until it holds or `patience` has passed;
// returns its last answer.  What it waits for is always something observed:
// a file's content, a process's state in /proc, a device in sysfs.
bool wait_until(const std::function<bool()>& condition, milliseconds patience = kPatience,
                std::chrono::microseconds step = kPollStep);

}  // namespace harness
