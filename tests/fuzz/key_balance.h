// Whether a handler's keys stay balanced: the key state of the virtual
// device, kept as the input core keeps it from the records the handler
// writes, against the keys its sources hold.  Each key down on the virtual
// device was put down by one source key, its owner, and
// - a release of a source key frees exactly what its press put down: no
//   release of a key that is not down, and nothing of it left down after;
// - an autorepeat repeats only what its key holds, and changes nothing;
// - any other record (motion, an axis, a report) leaves no key down;
// - keys pressed and released while one record is handled nest, as a
//   modifier wraps the key it modifies.
// A release whose source never pressed that key may release what it likes
// (the handler cannot know what it meant), but it leaves nothing down.
//
// Key values are taken as the input core takes them, on the sources and on
// the virtual device alike: 0 is a release, 2 an autorepeat, which changes
// no key's state, and any other value a press.  A press of a key already
// down is dropped by the core, so it changes nothing on the virtual device;
// a device never passes one on, but a pipe as the source does, and then
// - a press of a key its source already holds changes nothing either;
// - and a repeat of a key its source does not hold owns nothing: it may
//   repeat only keys that are not down, and leaves nothing down.
// One key may be a mode switch that follows a table of its own (quillane's
// toggle): a record of it with a value other than 0, 1 and 2 is then no
// press and no release, owns nothing and must leave nothing down.
// So every record is judged, whatever its value.  Only where one key is held
// on two sources at once, or two source keys meet on one key of the virtual
// device (the mouse's own Home and a button that became Home), is ownership
// not defined, and the balance is not judged for the rest of the stream.
#pragma once

#include <linux/input.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz_target.h"
#include "recording_emit.h"
#include "source_state.h"

// A key of a source, told apart as the handler tells sources apart: by
// descriptor.  What a record that is no key's press, release or repeat puts
// down belongs to nobody.
struct SourceKey {
  int fd;
  int code;
  bool operator==(const SourceKey&) const = default;
};
inline constexpr SourceKey kNobody{0, -1};

struct DeviceKey {
  std::uint16_t code;  // down on the virtual device
  SourceKey owner;
};

struct KeyBalance {
  std::vector<SourceKey> source_keys_down;
  std::vector<DeviceKey> device_keys_down;
  bool judged = true;  // false once the stream left what real devices send
  // The code of the mode switch whose values other than 0, 1 and 2 change
  // nothing, or -1 for none.
  int switch_code = -1;
};

// What a record from a source is, for the balance.
enum class KeyRecord { press, press_of_held, repeat, matched_release, unmatched_release, other };

// Whether any source holds the code down.
inline bool code_down_on_any_source(const KeyBalance& b, int code) {
  return std::any_of(b.source_keys_down.begin(), b.source_keys_down.end(),
                     [&](const SourceKey& k) { return k.code == code; });
}

namespace key_balance_detail {

inline bool source_key_down(const KeyBalance& b, const SourceKey& key) {
  return std::find(b.source_keys_down.begin(), b.source_keys_down.end(), key) !=
         b.source_keys_down.end();
}

// A press of a key that another source holds ends the judging.
inline KeyRecord classify(KeyBalance& b, int fd, const input_event& ev) {
  if (ev.type != EV_KEY || ev.code >= KEY_CNT) return KeyRecord::other;
  SourceKey key{fd, ev.code};
  if (ev.code == b.switch_code && ev.value != 0 && ev.value != 1 && ev.value != 2) {
    return KeyRecord::other;
  }
  if (ev.value == 0) {
    return source_key_down(b, key) ? KeyRecord::matched_release : KeyRecord::unmatched_release;
  }
  if (ev.value == 2) return KeyRecord::repeat;
  if (source_key_down(b, key)) return KeyRecord::press_of_held;
  if (!code_down_on_any_source(b, key.code)) return KeyRecord::press;
  b.judged = false;
  return KeyRecord::other;
}

inline std::vector<std::uint16_t> owned_by(const KeyBalance& b, const SourceKey& key) {
  std::vector<std::uint16_t> codes;
  for (const DeviceKey& d : b.device_keys_down) {
    if (d.owner == key) codes.push_back(d.code);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

inline void judge(KeyBalance& b, KeyRecord kind, const SourceKey& current,
                  const std::vector<Emitted>& out) {
  if (!b.judged) return;
  bool held = source_key_down(b, current);
  std::vector<std::uint16_t> before = owned_by(b, current);
  std::vector<std::uint16_t> pressed_here;  // in press order, for the nesting
  for (const Emitted& e : out) {
    // A code above the key range cannot be declared; the input core drops
    // it, so it holds nothing.
    if (e.type != EV_KEY || e.code >= KEY_CNT) continue;
    auto it = std::find_if(b.device_keys_down.begin(), b.device_keys_down.end(),
                           [&](const DeviceKey& d) { return d.code == e.code; });
    bool is_down = it != b.device_keys_down.end();
    if (e.value == 0) {
      if (!is_down) {
        // No release of a key that is not down, but where the source never
        // pressed its key either (the input core then drops it).
        check(kind == KeyRecord::unmatched_release);
        continue;
      }
      if (!(it->owner == current)) {
        // Another key's: a fault, unless the source never pressed this
        // key, whose release could then have meant either.
        check(kind == KeyRecord::unmatched_release);
        b.judged = false;
        return;
      }
      auto here = std::find(pressed_here.begin(), pressed_here.end(), e.code);
      if (here != pressed_here.end()) {
        check(here + 1 == pressed_here.end());  // the last one down goes up first
        pressed_here.pop_back();
      }
      b.device_keys_down.erase(it);
    } else if (e.value == 2) {
      if (is_down && !(it->owner == current) && !held && kind == KeyRecord::repeat) {
        // A repeat with no press seen, of a key another source key put down:
        // the two meet on one device key.
        b.judged = false;
        return;
      }
      // A held key repeats what it holds; one not held owns nothing, so it
      // repeats only keys that are up, which the core passes on unchanged.
      check(is_down ? it->owner == current : kind == KeyRecord::repeat && !held);
    } else {
      if (is_down && it->owner == current) continue;  // the core drops it: nothing changes
      if (is_down) {
        // Two source keys on one device key (the mouse's own Home and a
        // button that became Home): which of them holds it is not defined.
        b.judged = false;
        return;
      }
      b.device_keys_down.push_back({e.code, current});
      pressed_here.push_back(e.code);
    }
  }
  std::vector<std::uint16_t> after = owned_by(b, current);
  if (kind == KeyRecord::repeat || kind == KeyRecord::press_of_held) {
    check(after == before);
  } else if (kind != KeyRecord::press) {
    check(after.empty());
  }
}

}  // namespace key_balance_detail

// Judges what the handler wrote for one record from the source `fd`, then
// notes that source's new key state.
inline void balance_record(KeyBalance& b, int fd, const input_event& ev,
                           const std::vector<Emitted>& out) {
  using namespace key_balance_detail;
  KeyRecord kind = classify(b, fd, ev);
  SourceKey current = kind == KeyRecord::other ? kNobody : SourceKey{fd, ev.code};
  judge(b, kind, current, out);
  if (kind == KeyRecord::press) b.source_keys_down.push_back(current);
  if (kind == KeyRecord::matched_release) {
    b.source_keys_down.erase(
        std::find(b.source_keys_down.begin(), b.source_keys_down.end(), current));
  }
}

// Whether the handler was handed exactly the keys that the framework's view
// of a source holds: after a drop's repair or a leave, the two must agree.
// The mode switch is left out: the framework keeps keys as the input core
// does, for which its other values are presses, and the balance does not.
inline bool handed_view(const KeyBalance& b, const SourceState& view) {
  for (std::size_t code = 0; code < KEY_CNT; ++code) {
    if (static_cast<int>(code) == b.switch_code) continue;
    SourceKey key{view.fd, static_cast<int>(code)};
    bool handed_down = std::find(b.source_keys_down.begin(), b.source_keys_down.end(), key) !=
                       b.source_keys_down.end();
    if (handed_down != bit_set(view.keys_down.data(), code)) return false;
  }
  return true;
}
