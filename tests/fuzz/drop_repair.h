// Whether every drop was repaired, judged from the records the framework
// handed the handler, never from the framework's own view: the oracle that
// catches a repair that is missing, wrong or late.
//
// The fuzzers give the framework their records through the loop's own
// passes (passes.h), stamped below kGivenStampsBelow; what the framework
// makes up itself (a repair, a leave) is stamped on the wall clock.  Of each
// source the oracle keeps what was handed on, as the input core would keep
// it from those records: the keys down (0 a release, 2 an autorepeat that
// changes nothing, any other value a press) and the last value of each
// absolute axis, from the state the source is watched with.  For a source
// that can be asked (an event node):
// - a pass that was given a SYN_DROPPED of it while it was open asked for
//   its present state, at least once since that SYN_DROPPED;
// - what was handed on of it is the present state its node last gave (every
//   key, and the value of every axis it declares) by the time the source's
//   next record is handed on, its leave begins, its node is asked again, or
//   the pass after the one that asked is over, whichever comes first; in
//   the run's last pass nothing waits, and that pass's end is the time.
// A query that gives no state leaves nothing to judge against: the drop is
// judged at the next query that does give one.
#pragma once

#include <linux/input.h>

#include <array>
#include <cstdint>
#include <vector>

#include "fuzz_target.h"
#include "handler.h"
#include "source_state.h"

// The fuzzers' own records are stamped from 1 s on and stay far below this.
inline constexpr long kGivenStampsBelow = 1000000000;

struct HandedSource {
  int fd;
  bool askable;                                  // an event node, whose state the framework asks
  std::array<bool, KEY_CNT> keys_down;           // as handed on
  std::array<std::int32_t, ABS_CNT> axis_value;  // as handed on
  std::array<bool, ABS_CNT> declared;            // the axes the source declares
  bool dropping;                                 // a SYN_DROPPED was given, in the pass under way
  bool open;                                     // whether it was open when that pass began
  bool asked;      // asked for its present state since that SYN_DROPPED
  bool judging;    // a present state was given, and what was handed on is yet to be judged
  int given_pass;  // the pass in which it was given
  PresentState present;
};

struct DropRepairs {
  std::vector<HandedSource> sources;
  int pass = 0;  // the number of the pass under way

  // A source as it is watched: nothing handed on yet beyond what its view
  // starts from.  A descriptor is watched once, however often it is named.
  void watch(const SourceState& view) {
    for (const HandedSource& s : sources) {
      if (s.fd == view.fd) return;
    }
    HandedSource s{};
    s.fd = view.fd;
    s.askable = view.readable_state;
    s.open = true;
    for (std::size_t code = 0; code < KEY_CNT; ++code) {
      s.keys_down[code] = bit_set(view.keys_down.data(), code);
    }
    for (std::size_t code = 0; code < ABS_CNT; ++code) {
      s.declared[code] = bit_set(view.axes.data(), code);
      s.axis_value[code] = view.axis_value[code];
    }
    sources.push_back(s);
  }

  HandedSource& of(int fd) {
    for (HandedSource& s : sources) {
      if (s.fd == fd) return s;
    }
    check(false);  // a record of a source never watched
    return sources.front();
  }

  // What was handed on of the source is the present state it was given.
  void judge(HandedSource& s) {
    if (!s.judging) return;
    for (std::size_t code = 0; code < KEY_CNT; ++code) {
      check(s.keys_down[code] == bit_set(s.present.keys_down.data(), code));
    }
    for (std::size_t code = 0; code < ABS_CNT; ++code) {
      if (s.declared[code]) check(s.axis_value[code] == s.present.axis_value[code]);
    }
    s.judging = false;
  }

  // A record given to the framework for the pass about to run.
  void given_record(int fd, const input_event& ev) {
    HandedSource& s = of(fd);
    if (s.askable && ev.type == EV_SYN && ev.code == SYN_DROPPED && !s.dropping) {
      s.dropping = true;
      s.asked = false;
    }
  }

  // Every record the framework hands the handler, its own included.  The
  // source's own record, or its leave, comes after its repair.
  void handed(int fd, const input_event& ev) {
    HandedSource& s = of(fd);
    if (ev.input_event_sec < kGivenStampsBelow || handing_on_leave()) judge(s);
    if (ev.type == EV_KEY && ev.code < KEY_CNT && ev.value != 2) {
      s.keys_down[ev.code] = ev.value != 0;
    }
    if (ev.type == EV_ABS && ev.code < ABS_CNT) s.axis_value[ev.code] = ev.value;
  }

  // From the stand-in for the query: it was asked, and (when it answers)
  // what it gave.
  void asked(int fd) {
    HandedSource& s = of(fd);
    judge(s);
    s.asked = true;
  }
  void given(int fd, const PresentState& now) {
    HandedSource& s = of(fd);
    s.judging = true;
    s.given_pass = pass;
    s.present = now;
  }

  // A pass begins; `open` says of a descriptor whether its source is still
  // open, so that it can be asked.
  template <class Open>
  void before_pass(Open open) {
    for (HandedSource& s : sources) s.open = open(s.fd);
  }

  // The pass is over.
  void after_pass(bool last) {
    for (HandedSource& s : sources) {
      if (s.dropping && s.open) check(s.asked);  // a drop that was never looked at
      s.dropping = false;
      if (s.judging && (last || s.given_pass < pass)) judge(s);
    }
    ++pass;
  }
};
