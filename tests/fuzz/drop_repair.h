// Whether every drop that ended was repaired, judged from the records the
// framework handed the handler, never from the framework's own view: the
// oracle that catches a repair that is missing or wrong.
//
// Of each source it keeps what was handed on, as the input core would keep
// it from those records: the keys down (0 a release, 2 an autorepeat that
// changes nothing, any other value a press) and the last value of each
// absolute axis, from the state the source is watched with.  A drop of a
// source that can be asked (an event node) begins with a SYN_DROPPED given
// to the framework, and
// - by the end of the hand-over of the SYN_REPORT that ends it (the first
//   of that source after the SYN_DROPPED) its present state was asked for,
//   at least once;
// - right after the hand-over in which a present state was given, what was
//   handed on of that source is that state: every key, and the value of
//   every axis it declares.  The present state holds every record given to
//   the framework before that hand-over, and whatever is given after it is
//   newer, whether the query is made at the SYN_DROPPED (after draining the
//   source) or at the report that ends the drop.
// A query that gives no state leaves nothing to judge against: the drop is
// judged at the next query that does give one.
#pragma once

#include <linux/input.h>

#include <array>
#include <cstdint>
#include <vector>

#include "fuzz_target.h"
#include "source_state.h"

struct HandedSource {
  int fd;
  bool askable;                                  // an event node, whose state the framework asks
  std::array<bool, KEY_CNT> keys_down;           // as handed on
  std::array<std::int32_t, ABS_CNT> axis_value;  // as handed on
  std::array<bool, ABS_CNT> declared;            // the axes the source declares
  bool dropping;                                 // a drop began and its ending report has not come
  bool asked;            // the present state was asked for since the drop began
  bool given;            // a present state was given in this hand-over
  PresentState present;  // that state
};

struct DropRepairs {
  std::vector<HandedSource> sources;

  // A source as it is watched: nothing handed on yet beyond what its view
  // starts from.  A descriptor is watched once, however often it is named.
  void watch(const SourceState& view) {
    for (const HandedSource& s : sources) {
      if (s.fd == view.fd) return;
    }
    HandedSource s{};
    s.fd = view.fd;
    s.askable = view.readable_state;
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

  // Every record the framework hands the handler, its own included.
  void handed(int fd, const input_event& ev) {
    HandedSource& s = of(fd);
    if (ev.type == EV_KEY && ev.code < KEY_CNT && ev.value != 2)
      s.keys_down[ev.code] = ev.value != 0;
    if (ev.type == EV_ABS && ev.code < ABS_CNT) s.axis_value[ev.code] = ev.value;
  }

  // From the stand-in for the query: it was asked, and (when it answers) what
  // it gave.
  void asked(int fd) { of(fd).asked = true; }
  void given(int fd, const PresentState& now) {
    HandedSource& s = of(fd);
    s.given = true;
    s.present = now;
  }

  // Before the framework is given one record of a source: a SYN_DROPPED
  // begins a drop, whose present state is yet to be asked for.
  void before_hand_over(int fd, const input_event& ev) {
    HandedSource& s = of(fd);
    if (s.askable && ev.type == EV_SYN && ev.code == SYN_DROPPED) {
      s.dropping = true;
      s.asked = false;
    }
  }

  // After the framework was given that record, and handed on what it made
  // of it.
  void after_hand_over(int fd, const input_event& ev) {
    HandedSource& s = of(fd);
    if (s.given) {
      for (std::size_t code = 0; code < KEY_CNT; ++code) {
        check(s.keys_down[code] == bit_set(s.present.keys_down.data(), code));
      }
      for (std::size_t code = 0; code < ABS_CNT; ++code) {
        if (s.declared[code]) check(s.axis_value[code] == s.present.axis_value[code]);
      }
      s.given = false;
    }
    if (s.dropping && ev.type == EV_SYN && ev.code == SYN_REPORT) {
      check(s.asked);  // a drop that ended without a look at the source was not repaired
      s.dropping = false;
    }
  }

  // The source left: a drop still open ends with it.
  void left(int fd) {
    HandedSource& s = of(fd);
    s.dropping = false;
    s.given = false;
  }
};
