// The mouse relay handler behind the framework's view of each source, with
// the recording emit operations: what the desktop gets when the kernel
// dropped records of a source, and when a source leaves.  The records are
// handed over by the loop's own passes (passes.h).  The sources are
// pipes standing for event nodes (their views say their state is readable);
// a stand-in for the query of the node gives each drop's present state.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <vector>

#include "handler.h"
#include "passes.h"
#include "recording_emit.h"
#include "scripted_present_state.h"
#include "source_state.h"
#include "transcripts.h"

namespace {

// What the sources hold at the end of each drop, in turn.
std::deque<PresentState>& presents = harness::scripted_presents;

enum Source { mouse, keyboard };

In from_mouse(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  return {mouse, type, code, value};
}
In from_keyboard(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  return {keyboard, type, code, value};
}
struct Case {
  const char* title;
  std::vector<In> in;
  std::vector<PresentState> presents;
  std::vector<Emitted> out;
};

TEST(QuillaneBehindTheView, NothingStaysHeldAfterADropOrALeave) {
  const std::vector<Case> cases = {
      {"a button let go during a drop of the mouse is released",
       {from_mouse(EV_KEY, BTN_LEFT, 1), report(mouse), dropped(mouse)},
       {holding({})},
       {key(BTN_LEFT, 1), syn(), key(BTN_LEFT, 0), syn()}},
      // The query takes in what is queued behind the drop.
      {"a press still queued behind the drop is not pressed twice",
       {dropped(mouse), behind(from_mouse(EV_KEY, BTN_RIGHT, 1)), behind(report(mouse)),
        from_mouse(EV_KEY, BTN_RIGHT, 0), report(mouse)},
       {holding({BTN_RIGHT})},
       {key(BTN_RIGHT, 1), syn(), key(BTN_RIGHT, 0), syn()}},
      {"Home pressed in scroll mode and let go in a drop comes up as Home",
       {from_keyboard(EV_KEY, KEY_MUHENKAN, 1), from_mouse(EV_KEY, BTN_LEFT, 1), dropped(mouse)},
       {holding({})},
       {key(BTN_SIDE, 1), syn(), key(KEY_HOME, 1), key(KEY_HOME, 0), syn()}},
      // Releases go first: scroll mode has ended when the button held
      // meanwhile is mapped.
      {"the toggle let go during a drop of the keyboard ends scroll mode first",
       {from_keyboard(EV_KEY, KEY_MUHENKAN, 1), report(keyboard), dropped(keyboard)},
       {holding({BTN_LEFT})},
       {key(BTN_SIDE, 1), syn(), syn(), key(BTN_SIDE, 0), syn(), key(BTN_LEFT, 1), syn()}},
      {"the keyboard leaves with the toggle held: scroll mode ends",
       {from_keyboard(EV_KEY, KEY_MUHENKAN, 1), report(keyboard), leaves(keyboard),
        from_mouse(EV_KEY, BTN_LEFT, 1)},
       {},
       {key(BTN_SIDE, 1), syn(), syn(), key(BTN_SIDE, 0), syn(), syn(), key(BTN_LEFT, 1)}},
      {"the mouse leaves with a button held in scroll mode",
       {from_keyboard(EV_KEY, KEY_MUHENKAN, 1), from_mouse(EV_KEY, BTN_RIGHT, 1),
        from_mouse(EV_KEY, BTN_EXTRA, 1), leaves(mouse)},
       {},
       {key(BTN_SIDE, 1), syn(), key(KEY_END, 1), key(BTN_EXTRA, 1), syn(), key(KEY_END, 0),
        key(BTN_EXTRA, 0), syn()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::array<std::array<int, 2>, 2> pipes{};
    std::array<int, 2> fds{};
    std::array<SourceState, 2> views{};
    for (std::size_t i = 0; i < 2; ++i) {
      ASSERT_EQ(pipe2(pipes[i].data(), O_CLOEXEC), 0);
      fds[i] = pipes[i][0];
      views[i] = view_of(true, {});
      views[i].fd = fds[i];
    }
    presents.assign(c.presents.begin(), c.presents.end());
    HandlerState* state = init_event_handler(2, fds.data());
    clear_emitted();
    {
      harness::Passes passes(2, fds.data(), views.data(), state);
      for (std::size_t i = 0; i < c.in.size(); ++i) harness::deliver(passes, c.in, i);
      passes.run(true);
    }
    EXPECT_EQ(emitted(), c.out);
    EXPECT_TRUE(presents.empty());  // every drop asked for the present state
    finalize_event_hander(state);
    for (auto& p : pipes) {
      close(p[0]);
      close(p[1]);
    }
  }
}

}  // namespace
