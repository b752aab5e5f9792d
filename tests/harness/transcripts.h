// Shorthand for the unit tests' transcripts: the records a handler emits,
// the records its sources send, lists of either joined in order, and the
// views and present states of the sources a case starts from.  Header-only,
// so that the framework's own unit tests, which link the real emit
// operations, can use it beside the handler tests that link the recording.
#pragma once

#include <linux/input.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "recording_emit.h"
#include "source_state.h"

// ---- what a handler emits ----

inline Emitted key(std::uint16_t code, std::int32_t value) {
  return sent(EV_KEY, code, value);
}
inline Emitted rel(std::uint16_t code, std::int32_t value) {
  return sent(EV_REL, code, value);
}
inline Emitted syn() {
  return sent(EV_SYN, SYN_REPORT, 0);
}

// A report of one record: the record and the sync that ends it.
inline std::vector<Emitted> report(Emitted e) {
  return {e, syn()};
}
inline std::vector<Emitted> key_report(std::uint16_t code, std::int32_t value) {
  return report(key(code, value));
}

// The lists one after the other.  At least one of them must be named (not
// a braced list), for it gives the element type.
template <class T>
std::vector<T> join(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> all;
  for (const std::vector<T>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Left Ctrl held around the key's click, each record a report of its own:
// what vantorel writes for a button that gives a chord.
inline std::vector<Emitted> ctrl_chord(std::uint16_t key) {
  return join({key_report(KEY_LEFTCTRL, 1), key_report(key, 1), key_report(key, 0),
               key_report(KEY_LEFTCTRL, 0)});
}

// ---- what the sources send ----

// A record from a source, by its place in the handler's list, or the
// source's leave; `behind` when it was queued with the one before it, so
// that one read takes both.
struct In {
  int from;
  std::uint16_t type;
  std::uint16_t code;
  std::int32_t value;
  bool behind = false;
};

inline In behind(In in) {
  in.behind = true;
  return in;
}

inline constexpr std::uint16_t kLeave = 0xffff;

inline In dropped(int source) {
  return {source, EV_SYN, SYN_DROPPED, 0};
}
inline In report(int source) {
  return {source, EV_SYN, SYN_REPORT, 0};
}
inline In leaves(int source) {
  return {source, kLeave, 0, 0};
}

// ---- the views of the sources ----

// An absolute axis: where it is, and (for a view) where it rests.
struct Axis {
  std::uint16_t code;
  std::int32_t value;
  std::int32_t rest = 0;
};

template <std::size_t N>
void set_code(std::array<std::uint8_t, N>& bits, std::uint16_t code) {
  bits[code / 8] = static_cast<std::uint8_t>(bits[code / 8] | 1u << (code % 8));
}

// A view as watch_source would start it, with these keys down and these
// axes declared; the case puts the descriptor it stands for in `fd`.
inline SourceState view_of(bool readable, const std::vector<std::uint16_t>& keys_down,
                           const std::vector<Axis>& axes = {}) {
  SourceState view{};
  view.fd = -1;
  view.readable_state = readable;
  for (std::uint16_t code : keys_down) set_code(view.keys_down, code);
  for (const Axis& a : axes) {
    set_code(view.axes, a.code);
    view.axis_value[a.code] = a.value;
    view.axis_rest[a.code] = a.rest;
  }
  return view;
}

// What the queries of a node answer: these keys down, these axes where they
// are, every other axis at 0.
inline PresentState present_of(const std::vector<std::uint16_t>& keys_down,
                               const std::vector<Axis>& axes = {}) {
  PresentState now{};
  for (std::uint16_t code : keys_down) set_code(now.keys_down, code);
  for (const Axis& a : axes) now.axis_value[a.code] = a.value;
  return now;
}

// What a source of keys alone holds now.
inline PresentState holding(const std::vector<std::uint16_t>& keys_down) {
  return present_of(keys_down);
}
