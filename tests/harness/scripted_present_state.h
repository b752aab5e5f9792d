// A stand-in for the framework's query of a source's present state, for the
// handler tests behind the framework's view: each drop that ends is given
// the next state of `scripted_presents`, in turn, and a drop that finds the
// list empty cannot read its source, as when the device is going (ENODEV).
// Draining a source reads nothing.
#pragma once

#include <deque>

#include "source_state.h"

namespace harness {

extern std::deque<PresentState> scripted_presents;

}  // namespace harness
