// Sleeping for a given time, for what paces itself by the clock: a
// benchmark's source that sends at a rate, a campaign's random moment, and
// the harness's own steps between two looks at what it waits for.  A case
// never sleeps to wait: it waits for what it observes (waiting.h).
#pragma once

#include <cstdint>

namespace harness {

void sleep_until_ns(std::int64_t monotonic_deadline);
void sleep_ns(std::int64_t duration);

}  // namespace harness
