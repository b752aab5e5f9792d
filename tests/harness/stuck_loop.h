// The event loop's wait as its unit tests see it.  A case there writes what
// its sources send before the loop waits for it: before the run, or from
// handle_event while the loop hands records over.  A wait that lasts its whole
// second has found that nothing more will come, and the case would never end:
// the wait then stops the run as SIGTERM does, and notes that it did, so the
// case fails at once.
#pragma once

namespace harness {

// Whether a wait of the loop stopped the run since the case last cleared it.
extern bool loop_stuck;

}  // namespace harness
