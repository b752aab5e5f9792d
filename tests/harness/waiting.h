// Time as the cases and the benchmarks use it: the two clocks, sleeping to a
// deadline, and waiting for something observed, with a time-out.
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
void sleep_until_ns(std::int64_t monotonic_deadline);
void sleep_ns(std::int64_t duration);

// How often wait_until looks, unless told otherwise: short beside the
// patience, long beside reading a few files in /proc.
inline constexpr std::chrono::microseconds kPollStep{5000};

// Polls `condition` every `step` until it holds or `patience` has passed;
// returns its last answer.  What it waits for is always something observed:
// a file's content, a process's state in /proc, a device in sysfs.
bool wait_until(const std::function<bool()>& condition, milliseconds patience = kPatience,
                std::chrono::microseconds step = kPollStep);

}  // namespace harness
