/*
 * Source states are handed out from a queue that the test fills beforehand; `*now` stays untouched
 * when it is empty.
 */
#include "scripted_present_state.h"

namespace harness {

std::deque<PresentState> scripted_presents;

}  // namespace harness

bool read_present_state(const SourceState&, PresentState* now) {
  std::deque<PresentState>& presents = harness::scripted_presents;
  if (presents.empty()) return false;
  *now = presents.front();
  presents.pop_front();
  return true;
}
