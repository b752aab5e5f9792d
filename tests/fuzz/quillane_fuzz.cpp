// The mouse relay handler over arbitrary record streams from arbitrary
// sources.  The input picks one to four source descriptors (repeats allowed,
// as when standard input is named twice), then records of 9 bytes each: the
// source's index, type, code and value.  After every record the target
// checks what holds for any input, without working out what the handler
// should have written:
// - what comes out is the record itself, or the record with a button's code
//   turned into one the virtual device declares, or a report of the
//   handler's own ending in SYN_REPORT; never more than two records, never
//   through report_scroll, never the toggle key itself;
// - motion, wheels and reports pass unchanged, from every source; the
//   toggle's press (1) and release (0) are reports of their own, and any
//   other value of it emits nothing;
// - a key the device does not declare comes only from the mouse, and the
//   mouse's presses and releases are never lost (it is grabbed, so the
//   relay is their only way out);
// - keys stay balanced on the virtual device (key_balance.h): a release
//   goes out as what its press went out as, and the key the toggle's
//   report puts down is held exactly while the toggle is;
// - a press goes out the same way whenever the same key comes from the
//   same kind of source in the same mode: the mode follows the toggle alone;
// - init and finalize emit nothing, with the toggle held or not.
//
// The records reach the handler through the loop's own passes (passes.h)
// and the framework's view of each source (source_state.h): each record is
// read in a pass of its own, or, when bit 7 of its source's index is set, in
// the pass of the record before it.  A SYN_DROPPED in the input starts a
// drop, and when the framework asks, the input says what the source holds
// now (a byte: 255 when the device cannot be read, else up to three key
// codes of two bytes each whose state differs from the view).  Every record
// the framework hands on, its own included, is judged as above, and
// moreover:
// - after every pass the keys the handler was handed of a source are the
//   view's;
// - every drop was repaired (drop_repair.h): the source was asked for its
//   present state, and the keys handed on of it are that state's by the
//   time the repair was due, judged from the records handed on alone;
// - once every source has left, nothing is held on the virtual device.
#include <linux/input.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "drop_repair.h"
#include "fuzz_target.h"
#include "handler.h"
#include "key_balance.h"
#include "passes.h"
#include "recording_emit.h"
#include "source_state.h"

namespace {

// Descriptors a source may have: standard input, and numbers that are not
// open in the fuzzer, so the grab of the first one fails as on a pipe.
// Standard input has no readable state; the others stand for event nodes.
constexpr std::array<int, 4> kDescriptors = {0, 500, 501, 502};

// The keys and buttons the virtual device declares.
constexpr std::array<std::uint16_t, 7> kDeclaredKeys = {KEY_HOME,   KEY_END,  BTN_LEFT, BTN_RIGHT,
                                                        BTN_MIDDLE, BTN_SIDE, BTN_EXTRA};

bool declared_key(std::uint16_t code) {
  return std::find(kDeclaredKeys.begin(), kDeclaredKeys.end(), code) != kDeclaredKeys.end();
}

void check_output(const input_event& ev, bool from_mouse, const std::vector<Emitted>& out) {
  check(out.size() <= 2);
  for (const Emitted& e : out) {
    check(!e.scroll);
    check(e.type == EV_SYN || e.type == EV_REL || e.type == EV_KEY);
    check(!(e.type == EV_KEY && e.code == KEY_MUHENKAN));  // the toggle only switches
    check(e.type != EV_KEY || declared_key(e.code) || from_mouse);
  }
  if (ev.type == EV_SYN || ev.type == EV_REL) {
    check(out == std::vector<Emitted>{sent(ev.type, ev.code, ev.value)});
  }
  if (out.size() == 2) {
    // A report of the handler's own, made from a key: one declared key with
    // a key state, closed by its own report.
    check(ev.type == EV_KEY);
    check(out[0].type == EV_KEY && declared_key(out[0].code));
    check(out[0].value == 0 || out[0].value == 1);
    check(is_report(out[1]));
  } else if (out.size() == 1) {
    // One for one: the record, or a button under the code the device gives it.
    const Emitted& e = out[0];
    check(e.type == ev.type && e.value == ev.value);
    check(e.code == ev.code || (e.type == EV_KEY && declared_key(e.code)));
  }
  if (ev.type == EV_KEY && ev.code == KEY_MUHENKAN) {
    // The toggle's press and release are reports of their own; its
    // autorepeat and any other value change nothing.
    check(out.size() == (ev.value == 0 || ev.value == 1 ? 2u : 0u));
  }
  if (from_mouse && ev.type == EV_KEY && (ev.value == 0 || ev.value == 1)) {
    check(std::any_of(out.begin(), out.end(),
                      [&](const Emitted& e) { return e.type == EV_KEY && e.value == ev.value; }));
  }
}

// What a press went out as, by what may decide it: the key, whether the
// mouse sent it, and whether the toggle was held.
struct PressSeen {
  std::uint16_t code;
  bool from_mouse;
  bool toggle_held;
  std::vector<Emitted> out;
};

// A press is decided by the key, its source being the mouse or not, and
// the mode, which follows the toggle alone: the same press in the same
// mode goes out the same way every time.  Judged while the key balance
// is, since the toggle's state is taken from it.
void check_press(std::vector<PressSeen>& seen, const KeyBalance& balance, const input_event& ev,
                 bool from_mouse, const std::vector<Emitted>& out) {
  if (ev.type != EV_KEY || ev.value != 1 || !balance.judged) return;
  if (code_down_on_any_source(balance, ev.code)) return;  // no press a real device sends
  bool toggle_held = code_down_on_any_source(balance, KEY_MUHENKAN);
  for (const PressSeen& p : seen) {
    if (p.code == ev.code && p.from_mouse == from_mouse && p.toggle_held == toggle_held) {
      check(p.out == out);
      return;
    }
  }
  seen.push_back({ev.code, from_mouse, toggle_held, out});
}

// What one input's run shares with the framework's calls below.
struct Run {
  Reader* in;
  std::array<int, 4> fds;
  HandlerState* state;
  KeyBalance balance;
  std::vector<PressSeen> presses;
  DropRepairs repairs;
};
Run* run = nullptr;

// What the framework hands the handler, judged record by record.
void hand_on_judged(int fd, HandlerState* state, input_event ev) {
  run->repairs.handed(fd, ev);
  clear_emitted();
  handle_event(fd, state, ev);
  std::vector<Emitted> out = emitted();
  bool from_mouse = fd == run->fds[0];
  check_output(ev, from_mouse, out);
  check_press(run->presses, run->balance, ev, from_mouse, out);
  balance_record(run->balance, fd, ev, out);
}

}  // namespace

// The queue a sync drains is the input's: nothing to read here.
void drain_source(const SourceState&) {}

// The stand-in for the query of the event node: the input says what the
// source holds now, or that the query fails.
int read_present_state(const SourceState& source, PresentState* now) {
  run->repairs.asked(source.fd);
  std::uint8_t changes = 0;
  if (!run->in->take(&changes, 1) || changes == 255) return EIO;
  now->keys_down = source.keys_down;
  now->axis_value = source.axis_value;
  for (int i = 0; i < changes % 4; ++i) {
    std::uint16_t code = 0;
    if (!run->in->take(&code, 2)) break;
    code = static_cast<std::uint16_t>(code % KEY_CNT);
    now->keys_down[code / 8] =
        static_cast<std::uint8_t>(now->keys_down[code / 8] ^ 1u << (code % 8));
  }
  run->repairs.given(source.fd, *now);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  std::uint8_t count_byte = 0;
  if (!in.take(&count_byte, 1)) return 0;
  int count = count_byte % 4 + 1;
  std::array<int, 4> fds{};
  for (int i = 0; i < count; ++i) {
    std::uint8_t pick = 0;
    if (!in.take(&pick, 1)) return 0;
    fds[static_cast<std::size_t>(i)] = kDescriptors[pick % kDescriptors.size()];
  }

  // A view for each place of the list, as the framework keeps them; a
  // descriptor named again is read into its first place, with that view.
  std::array<SourceState, 4> views{};
  for (int i = 0; i < count; ++i) {
    SourceState& view = views[static_cast<std::size_t>(i)];
    view.fd = fds[static_cast<std::size_t>(i)];
    view.readable_state = view.fd != 0;
  }

  clear_emitted();
  HandlerState* state = init_event_handler(count, fds.data());
  check(state != nullptr);
  check(emitted().empty());  // taking the mouse emits nothing

  Run this_run{&in, fds, state, {}, {}, {}};
  for (int i = 0; i < count; ++i) this_run.repairs.watch(views[static_cast<std::size_t>(i)]);
  this_run.balance.switch_code = KEY_MUHENKAN;  // the toggle follows its own row of the table
  run = &this_run;
  harness::Passes passes(count, fds.data(), views.data(), state, hand_on_judged);
  auto run_pass = [&](bool last) {
    this_run.repairs.before_pass([&](int fd) {
      for (int i = 0; i < count; ++i) {
        if (fds[static_cast<std::size_t>(i)] == fd) return passes.open(i);
      }
      return false;
    });
    passes.run(last);
    this_run.repairs.after_pass(last);
    for (int i = 0; i < count; ++i) {
      if (passes.read_into(i) != i) continue;
      if (this_run.balance.judged)
        check(handed_view(this_run.balance, views[static_cast<std::size_t>(i)]));
    }
  };
  long given = 0;  // records given so far, which stamps them
  bool queued = false;
  for (;;) {
    std::uint8_t source = 0;
    input_event ev{};
    if (!in.take(&source, 1) || !in.take(&ev.type, 2) || !in.take(&ev.code, 2) ||
        !in.take(&ev.value, 4)) {
      break;
    }
    if (queued && (source & 0x80) == 0) run_pass(false);
    int place = (source & 0x7f) % count;
    ++given;
    ev.input_event_sec = 1 + given / 1000000;
    ev.input_event_usec = given % 1000000;
    if (!passes.queue(place, ev)) {
      run_pass(false);
      check(passes.queue(place, ev));
    }
    this_run.repairs.given_record(fds[static_cast<std::size_t>(place)], ev);
    queued = true;
  }
  if (queued) run_pass(false);

  // Every source leaves, each once, and the run ends.
  for (int i = 0; i < count; ++i) passes.end(i);
  run_pass(true);
  if (this_run.balance.judged) check(this_run.balance.device_keys_down.empty());
  run = nullptr;

  clear_emitted();
  finalize_event_hander(state);
  check(emitted().empty());  // no BTN_SIDE release, even with the toggle held
  return 0;
}
