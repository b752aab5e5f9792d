#include "scripted_present_state.h"

#include <cerrno>

namespace harness {

std::deque<PresentState> scripted_presents;

}  // namespace harness

// The queue a sync drains is the script's: nothing to read here.
void drain_source(const SourceState&) {}

int read_present_state(const SourceState&, PresentState* now) {
  std::deque<PresentState>& presents = harness::scripted_presents;
  if (presents.empty()) return ENODEV;
  *now = presents.front();
  presents.pop_front();
  return 0;
}
