// vantorel's cases in the test VM that count ticks off a clock: two pads as
// vantorel is made for them, the fixture that makes them and starts
// vantorel on them with every axis at rest, and the clock's step.  The
// cases of what vantorel holds after an overflow or an unplug and those of
// the repair after a drop share it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vm_case.h"

inline constexpr const char kVantorelDevice[] = "vantorel";

// The pad vantorel is made for, with the scan codes a filler of its queue
// needs.
inline harness::DeviceDescription vantorel_pad(std::string name) {
  harness::DeviceDescription described = harness::eight_button_pad(std::move(name));
  described.codes.emplace_back(EV_MSC, MSC_SCAN);
  return described;
}

// Every axis of a 0..255 pad at its centre.  A fresh pad's axes stand at 0,
// which is a deflection, so rest is sent first.
inline const std::vector<harness::Record> kPadAtRest = {{EV_ABS, ABS_X, 127},
                                                        {EV_ABS, ABS_Y, 127},
                                                        {EV_ABS, ABS_Z, 127},
                                                        {EV_ABS, ABS_RZ, 127},
                                                        harness::kSyn};

// On the clock pad, the second stick held down: each tick writes this step.
inline const harness::Record kClock{EV_REL, REL_Y, 9};

// A fresh clock pad and pad under test for each case, in vantorel's
// command-line order; vantorel is started on them when the case says.
class VantorelBed : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(harness::device_exists(kVantorelDevice))
        << "a virtual device is left from an earlier case";
    clock_pad_ = harness::create_device(vantorel_pad("vantorel vm clock pad"));
    pad_ = harness::create_device(vantorel_pad("vantorel vm pad"));
    ASSERT_FALSE(clock_pad_.node.empty());
    ASSERT_FALSE(pad_.node.empty());
  }

  // Starts vantorel on both pads and puts them at rest; returns once it has
  // handled that and written nothing for it.  `environment` is added to
  // vantorel's, as a shim preloaded under it needs.
  void start(const std::vector<std::string>& environment = {}) {
    relay_ = harness::start_relay({VANTOREL_PATH, clock_pad_.node, pad_.node}, kVantorelDevice,
                                  {.environment = environment});
    ASSERT_GE(relay_.output.fd, 0);
    ASSERT_TRUE(harness::inject(clock_pad_, kPadAtRest));
    ASSERT_TRUE(harness::inject(pad_, kPadAtRest));
    ASSERT_TRUE(harness::wait_until_idle(relay_.program));
    ASSERT_EQ(harness::queued(relay_.output), std::vector<harness::Record>{});
  }

  harness::SourceDevice clock_pad_;
  harness::SourceDevice pad_;
  harness::Relay relay_;
};
