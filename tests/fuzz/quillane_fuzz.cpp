// The mouse relay handler over arbitrary record streams from arbitrary
// sources.  The input picks one to four source descriptors (repeats allowed,
// as when standard input is named twice), then records of 9 bytes each: the
// source's index, type, code and value.  After every record the target
// checks what the handler emitted against the rules that hold for any input:
// at most two records, nothing but the record itself or the codes the mode
// makes of it, the mode following the toggle key alone, and a button's
// release going out as its press did.
#include <linux/input.h>

#include <array>
#include <cstring>
#include <vector>

#include "fuzz_target.h"
#include "handler.h"
#include "recording_emit.h"

namespace {

// Descriptors a source may have: standard input, and numbers that are not
// open in the fuzzer, so the grab of the first one fails as on a pipe.
constexpr std::array<int, 4> kDescriptors = {0, 500, 501, 502};

bool is_one_of(std::uint16_t code, std::initializer_list<std::uint16_t> codes) {
  for (std::uint16_t c : codes) {
    if (c == code) return true;
  }
  return false;
}

// The mode and the code each of BTN_LEFT and BTN_RIGHT went down as (0
// while up), mirrored from the records.
struct Mirror {
  std::int32_t mode = 0;
  std::array<std::uint16_t, 2> pressed_as{};
};

// A button goes down as the mode says, unless it is down already; its
// autorepeats and release go out as it went down.
std::uint16_t button(Mirror* m, std::size_t i, std::uint16_t plain, std::uint16_t in_mode,
                     std::int32_t value) {
  std::uint16_t& pressed_as = m->pressed_as[i];
  std::uint16_t code = pressed_as != 0 ? pressed_as : m->mode != 0 ? in_mode : plain;
  if (value == 0) {
    pressed_as = 0;
  } else if (value != 2) {
    pressed_as = code;
  }
  return code;
}

// What the record must have become, given the state before it and whether
// it came from the mouse (the first source).  Updates the state it mirrors.
std::vector<Emitted> expected(const input_event& ev, bool from_mouse, Mirror* m) {
  switch (ev.type) {
    case EV_SYN:
    case EV_REL:
      return {sent(ev.type, ev.code, ev.value)};
    case EV_KEY:
      if (ev.code == KEY_MUHENKAN) {
        if (ev.value != 0 && ev.value != 1) return {};
        m->mode = ev.value;
        return {sent(EV_KEY, BTN_SIDE, ev.value), sent(EV_SYN, SYN_REPORT, 0)};
      }
      if (ev.code == BTN_LEFT)
        return {sent(EV_KEY, button(m, 0, BTN_LEFT, KEY_HOME, ev.value), ev.value)};
      if (ev.code == BTN_RIGHT)
        return {sent(EV_KEY, button(m, 1, BTN_RIGHT, KEY_END, ev.value), ev.value)};
      if (from_mouse) return {sent(EV_KEY, ev.code, ev.value)};
      return {};
    default:
      return {};
  }
}

}  // namespace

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

  clear_emitted();
  HandlerState* state = init_event_handler(count, fds.data());
  check(state != nullptr);
  check(emitted().empty());  // taking the mouse emits nothing
  Mirror mirror;             // scroll mode off and no button down after every init

  for (;;) {
    std::uint8_t source = 0;
    input_event ev{};
    if (!in.take(&source, 1) || !in.take(&ev.type, 2) || !in.take(&ev.code, 2) ||
        !in.take(&ev.value, 4)) {
      break;
    }
    int fd = fds[source % static_cast<unsigned>(count)];
    clear_emitted();
    handle_event(fd, state, ev);
    std::vector<Emitted> out = emitted();

    check(out.size() <= 2);
    for (const Emitted& e : out) {
      check(!e.scroll);  // quillane never writes through report_scroll
      bool own_code = e.type == ev.type && e.code == ev.code;
      bool mode_code = e.type == EV_KEY && is_one_of(e.code, {KEY_HOME, KEY_END, BTN_SIDE});
      bool report = e.type == EV_SYN && e.code == SYN_REPORT && e.value == 0;
      check(own_code || mode_code || report);
    }
    check(out == expected(ev, fd == fds[0], &mirror));
  }

  clear_emitted();
  finalize_event_hander(state);
  check(emitted().empty());  // no BTN_SIDE release, even with the toggle held
  return 0;
}
