// A relay under test: started on its sources by the one readiness rule, and
// driven step by step, each step met by a relay that has handled the last.
#pragma once

#include <linux/input.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices.h"
#include "programs.h"

namespace harness {

// A running relay and its virtual device, opened by the case.
struct Relay {
  Program program;
  OpenedDevice output;
};

// Starts the relay, finds and opens its virtual device (called
// `device_name`), and returns once the relay is ready: idle, by the rule of
// wait_until_idle.  The device appears once the relay has opened its
// sources and before its handler has taken them, so a record written to a
// source before the relay is idle could come before the take.  On a failure
// the output is left unopened (fd -1).
Relay start_relay(const std::vector<std::string>& argv, const std::string& device_name,
                  const SpawnOptions& options = {});

// What vantorel writes for a button that gives a chord: Left Ctrl held
// around the key's click, each record a report of its own.
std::vector<Record> ctrl_chord(std::uint16_t key);

// One step of a scripted run: records written to one source, and what the
// relay's device must show in answer, in order, and nothing more.
struct Step {
  std::string what;
  std::size_t source;       // index into the sources given to play
  std::vector<Record> in;   // written in one write, as a driver delivers them
  std::vector<Record> out;  // the answer
  // A report that may come any number of times while the step lasts and
  // into the next one, besides the answer, which is then some number of
  // them: the ticks of vantorel's held stick.
  std::vector<Record> again = {};
};

// Plays the steps one at a time: a step's records go to its source, its
// answer is read from the relay's device, then the relay and every observer
// (other readers of that device, such as treskel or libinput) is waited for
// until idle.  So no step is written while the relay still has an earlier
// one to read, and two sources never have records pending at once; once the
// relay is idle, all it wrote for the step has come, so anything more that
// is queued is a fault.  Mismatches are failures that name the step.  Gives
// every record read from the relay's device, with its time stamp, in order.
std::vector<input_event> play(Relay& relay, const std::vector<const SourceDevice*>& sources,
                              const std::vector<Step>& steps,
                              const std::vector<Program*>& observers = {});

}  // namespace harness
