/*
 * Counts time in 64-bit nanoseconds and sleeps towards absolute monotonic deadlines, so that
 * setting the wall clock moves neither a sleep nor the time-out of wait_until.
 */
#include "waiting.h"

#include <cerrno>
#include <ctime>

#include "pacing.h"

namespace harness {

namespace {

std::int64_t clock_ns(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::int64_t monotonic_ns() {
  return clock_ns(CLOCK_MONOTONIC);
}

std::int64_t realtime_ns() {
  return clock_ns(CLOCK_REALTIME);
}

void sleep_until_ns(std::int64_t monotonic_deadline) {
  // 2'500'000'000 becomes 2 s and 500'000'000 ns.
  timespec at{static_cast<time_t>(monotonic_deadline / 1'000'000'000),
              static_cast<long>(monotonic_deadline % 1'000'000'000)};
  // A signal may end the sleep early; the deadline is absolute, so starting again adds no time.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void sleep_ns(std::int64_t duration) {
  sleep_until_ns(monotonic_ns() + duration);
}

bool wait_until(const std::function<bool()>& condition, milliseconds patience,
                std::chrono::microseconds step) {
  const std::int64_t deadline =
      monotonic_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(patience).count();
  while (!condition()) {
    // Looks once more, as the condition may have come true since the check above.
    if (monotonic_ns() >= deadline) return condition();
    sleep_ns(std::chrono::duration_cast<std::chrono::nanoseconds>(step).count());
  }
  return true;
}

}  // namespace harness
