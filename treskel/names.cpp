// The name tables of the inspector, written out in code order.  Every table
// is sized by the list it is built from, so an entry lost or added breaks the
// build against the bound declared in names.h instead of shifting the labels
// after it.
#include "names.h"

#include <linux/input.h>

#include <string_view>

namespace {

// True when every entry is present and every placeholder names its own code,
// so a placeholder pasted at the wrong place cannot slip through.
template <std::size_t N>
constexpr bool placeholders_in_place(const std::array<const char*, N>& table) {
  constexpr std::string_view kPrefix = "Unknown 0x";
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (std::size_t code = 0; code < N; ++code) {
    if (table[code] == nullptr) return false;
    std::string_view label = table[code];
    if (!label.starts_with(kPrefix)) continue;
    std::string_view digits = label.substr(kPrefix.size());
    std::size_t number = 0;
    for (char digit : digits) {
      std::size_t value = kDigits.find(digit);
      if (value == std::string_view::npos) return false;
      number = number * 16 + value;
    }
    if (number != code || digits.size() != (code > 0xff ? 3u : 2u)) return false;
  }
  return true;
}

}  // namespace

constexpr std::array<const char*, 2> syn_table = std::to_array<const char*>({
    "Report",  // 0x00 SYN_REPORT
    "Config",  // 0x01 SYN_CONFIG
});

// Runs of named codes alternate with runs of placeholders; the comment over a
// run gives its first code, and the first run starts at 0x000.
constexpr std::array<const char*, KEY_MAX> key_table = std::to_array<const char*>(
    {"Reserved", "Esc", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "Minus", "Equal",
     "Backspace", "Tab", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "Left Brace",
     "Right Brace", "Enter", "Left Control", "A", "S", "D", "F", "G", "H", "J", "K", "L",
     "Semicolon", "Apostrophe", "Grave", "Left Shift", "Backslash", "Z", "X", "C", "V", "B", "N",
     "M", "Comma", "Dot", "Slash", "Right Shift", "Keypad Asterisk", "Left Alt", "Space",
     "Caps Lock", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "Num Lock",
     "Scroll Lock", "Keypad 7", "Keypad 8", "Keypad 9", "Keypad Minus", "Keypad 4", "Keypad 5",
     "Keypad 6", "Keypad Plus", "Keypad 1", "Keypad 2", "Keypad 3", "Keypad 0", "Keypad Dot",
     // 0x054, no name
     "Unknown 0x54",
     // 0x055
     "Zenkakuhankaku", "102nd", "F11", "F12", "Ro", "Katakana", "Hiragana", "Henkan",
     "Katakanahiragana", "Muhenkan", "Keypad JP Comma", "Keypad Enter", "Right Control",
     "Keypad Slash", "Sys rq", "Right Alt", "Line Feed", "Home", "Up", "Page Up", "Left", "Right",
     "End", "Down", "Page Down", "Insert", "Delete", "Macro", "Mute", "Volume Down", "Volume Up",
     "Power", "Keypad Equal", "Keypad Plus Minus", "Pause",
     // 0x078, no name
     "Unknown 0x78",
     // 0x079
     "Keypad Comma", "Hanguel", "Hanja", "Yen", "Left Meta", "Right Meta", "Compose", "Stop",
     "Again", "Props", "Undo", "Front", "Copy", "Open", "Paste", "Find", "Cut", "Help", "Menu",
     "Calc", "Setup", "Sleep", "Wakeup", "File", "Send File", "Delete File", "XFER", "Program 1",
     "Program 2", "WWW", "MS-DOS", "Coffee", "Direction", "Cyclewindows", "Mail", "Bookmarks",
     "Computer", "Back", "Forward", "Close CD", "Eject CD", "Eject Close CD", "Next Song",
     "Play/Pause", "Previous Song", "Stop CD", "Record", "Rewind", "Phone", "ISO", "Config",
     "Homepage", "Refresh", "Exit", "Move", "Edit", "Scroll UP", "Scroll DOWN",
     "Keypad Left Parenthesis", "keyapd Right Parenthesis",
     // 0x0b5, no names
     "Unknown 0xb5", "Unknown 0xb6",
     // 0x0b7
     "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", "F24",
     // 0x0c3, no names
     "Unknown 0xc3", "Unknown 0xc4", "Unknown 0xc5", "Unknown 0xc6", "Unknown 0xc7",
     // 0x0c8
     "Play CD", "Pause CD", "Program 3", "Program 4",
     // 0x0cc, no name
     "Unknown 0xcc",
     // 0x0cd
     "Suspend", "Close", "Play", "Fast Forward", "Bass Boost", "Print", "HP", "Camera", "Sound",
     "Question", "E-mail", "Chat", "Search", "Connect", "Finance", "Sport", "Shop", "Alterase",
     "Cancel", "Brightness Down", "Brightness Up", "Media",
     // 0x0e3, no names
     "Unknown 0xe3", "Unknown 0xe4", "Unknown 0xe5", "Unknown 0xe6", "Unknown 0xe7", "Unknown 0xe8",
     "Unknown 0xe9", "Unknown 0xea", "Unknown 0xeb", "Unknown 0xec", "Unknown 0xed", "Unknown 0xee",
     "Unknown 0xef",
     // 0x0f0
     "Unknown Key",
     // 0x0f1, no names
     "Unknown 0xf1", "Unknown 0xf2", "Unknown 0xf3", "Unknown 0xf4", "Unknown 0xf5", "Unknown 0xf6",
     "Unknown 0xf7", "Unknown 0xf8", "Unknown 0xf9", "Unknown 0xfa", "Unknown 0xfb", "Unknown 0xfc",
     "Unknown 0xfd", "Unknown 0xfe", "Unknown 0xff",
     // 0x100
     "Button 0", "Button 1", "Button 2", "Button 3", "Button 4", "Button 5", "Button 6", "Button 7",
     "Button 8", "Button 9",
     // 0x10a, no names
     "Unknown 0x10a", "Unknown 0x10b", "Unknown 0x10c", "Unknown 0x10d", "Unknown 0x10e",
     "Unknown 0x10f",
     // 0x110
     "Mouse Button Left", "Mouse Button Right", "Mouse Button Middle", "Mouse Button Side",
     "Mouse Button Extra", "Mouse Button Forward", "Mouse Button Back", "Mouse Button Task",
     // 0x118, no names
     "Unknown 0x118", "Unknown 0x119", "Unknown 0x11a", "Unknown 0x11b", "Unknown 0x11c",
     "Unknown 0x11d", "Unknown 0x11e", "Unknown 0x11f",
     // 0x120
     "Joystick Trigger", "Joystick Thumb", "Joystick Thumb 2", "Joystick Top", "Joystick Top 2",
     "Joystick Pinkie", "Joystick Base", "Joystick Base 2", "Joystick Base 3", "Joystick Base 4",
     "Joystick Base 5", "Joystick Base 6",
     // 0x12c, no names
     "Unknown 0x12c", "Unknown 0x12d", "Unknown 0x12e",
     // 0x12f
     "Joystick Dead", "Gamepad A", "Gamepad B", "Gamepad C", "Gamepad X", "Gamepad Y", "Gamepad Z",
     "Gamepad T L", "Gamepad T R", "Gamepad T L 2", "Gamepad T R 2", "Gamepad Select",
     "Gamepad Start", "Gamepad Mode", "Gamepad Thumb L", "Gamepad Thumb R",
     // 0x13f, no name
     "Unknown 0x13f",
     // 0x140
     "Tool Pen", "Tool Rubber", "Tool Brush", "Tool Pencil", "Tool Airbrush", "Tool Finger",
     "Tool Mouse", "Tool Lens",
     // 0x148, no names
     "Unknown 0x148", "Unknown 0x149",
     // 0x14a
     "Touch", "Stylus", "Stylus 2", "Tool Double Tap", "Tool Triple Tap",
     // 0x14f, no name
     "Unknown 0x14f",
     // 0x150
     "Gear Down", "Gear Up",
     // 0x152, no names
     "Unknown 0x152", "Unknown 0x153", "Unknown 0x154", "Unknown 0x155", "Unknown 0x156",
     "Unknown 0x157", "Unknown 0x158", "Unknown 0x159", "Unknown 0x15a", "Unknown 0x15b",
     "Unknown 0x15c", "Unknown 0x15d", "Unknown 0x15e", "Unknown 0x15f",
     // 0x160
     "Ok", "Select ", "Goto", "Clear", "Power 2", "Option", "Info", "Time", "Vendor", "Archive",
     "Program", "Channel", "Favorites", "EPG", "PVR", "MHP", "Language", "Title", "Subtitle",
     "Angle", "Zoom", "Mode", "Keyboard", "Screen", "PC", "TV", "TV 2", "VCR", "VCR 2", "SAT",
     "SAT 2", "CD", "Tape", "Radio", "Tuner", "Player", "Text", "DVD", "AUX", "MP3", "Audio",
     "Video", "Directory", "List", "Memo", "Calendar", "Red", "Green", "Yellow", "Blue",
     "Channel Up", "Channel Down", "First", "Last", "AB", "Next", "Restart", "Slow", "Shuffle",
     "Break", "Previous", "Digits", "Teen", "Twen",
     // 0x1a0, no names
     "Unknown 0x1a0", "Unknown 0x1a1", "Unknown 0x1a2", "Unknown 0x1a3", "Unknown 0x1a4",
     "Unknown 0x1a5", "Unknown 0x1a6", "Unknown 0x1a7", "Unknown 0x1a8", "Unknown 0x1a9",
     "Unknown 0x1aa", "Unknown 0x1ab", "Unknown 0x1ac", "Unknown 0x1ad", "Unknown 0x1ae",
     "Unknown 0x1af", "Unknown 0x1b0", "Unknown 0x1b1", "Unknown 0x1b2", "Unknown 0x1b3",
     "Unknown 0x1b4", "Unknown 0x1b5", "Unknown 0x1b6", "Unknown 0x1b7", "Unknown 0x1b8",
     "Unknown 0x1b9", "Unknown 0x1ba", "Unknown 0x1bb", "Unknown 0x1bc", "Unknown 0x1bd",
     "Unknown 0x1be", "Unknown 0x1bf",
     // 0x1c0
     "Delete EOL", "Delete EOS", "Insert Line", "Delete Line",
     // 0x1c4, no names
     "Unknown 0x1c4", "Unknown 0x1c5", "Unknown 0x1c6", "Unknown 0x1c7", "Unknown 0x1c8",
     "Unknown 0x1c9", "Unknown 0x1ca", "Unknown 0x1cb", "Unknown 0x1cc", "Unknown 0x1cd",
     "Unknown 0x1ce", "Unknown 0x1cf",
     // 0x1d0
     "Fn", "Fn Esc", "Fn F1", "Fn F2", "Fn F3", "Fn F4", "Fn F5", "Fn F6", "Fn F7", "Fn F8",
     "Fn F9", "Fn F10", "Fn F11", "Fn F12", "Fn 1", "Fn 2", "Fn D", "Fn E", "Fn F", "Fn S", "Fn B",
     // 0x1e5, no names
     "Unknown 0x1e5", "Unknown 0x1e6", "Unknown 0x1e7", "Unknown 0x1e8", "Unknown 0x1e9",
     "Unknown 0x1ea", "Unknown 0x1eb", "Unknown 0x1ec", "Unknown 0x1ed", "Unknown 0x1ee",
     "Unknown 0x1ef", "Unknown 0x1f0", "Unknown 0x1f1", "Unknown 0x1f2", "Unknown 0x1f3",
     "Unknown 0x1f4", "Unknown 0x1f5", "Unknown 0x1f6", "Unknown 0x1f7", "Unknown 0x1f8",
     "Unknown 0x1f9", "Unknown 0x1fa", "Unknown 0x1fb", "Unknown 0x1fc", "Unknown 0x1fd",
     "Unknown 0x1fe",
     // From here on the codes of today's kernel beyond the first 511.
     // 0x1ff, no name
     "Unknown 0x1ff",
     // 0x200
     "Numeric 0", "Numeric 1", "Numeric 2", "Numeric 3", "Numeric 4", "Numeric 5", "Numeric 6",
     "Numeric 7", "Numeric 8", "Numeric 9", "Numeric Star", "Numeric Pound", "Numeric A",
     "Numeric B", "Numeric C", "Numeric D", "Camera Focus", "WPS Button", "Touchpad Toggle",
     "Touchpad On", "Touchpad Off", "Camera Zoom In", "Camera Zoom Out", "Camera Up", "Camera Down",
     "Camera Left", "Camera Right", "Attendant On", "Attendant Off", "Attendant Toggle",
     "Lights Toggle",
     // 0x21f, no name
     "Unknown 0x21f",
     // 0x220
     "Dpad Up", "Dpad Down", "Dpad Left", "Dpad Right",
     // 0x224, no names
     "Unknown 0x224", "Unknown 0x225", "Unknown 0x226", "Unknown 0x227", "Unknown 0x228",
     "Unknown 0x229", "Unknown 0x22a", "Unknown 0x22b", "Unknown 0x22c", "Unknown 0x22d",
     "Unknown 0x22e", "Unknown 0x22f",
     // 0x230
     "ALS Toggle", "Rotate Lock Toggle", "Refresh Rate Toggle",
     // 0x233, no names
     "Unknown 0x233", "Unknown 0x234", "Unknown 0x235", "Unknown 0x236", "Unknown 0x237",
     "Unknown 0x238", "Unknown 0x239", "Unknown 0x23a", "Unknown 0x23b", "Unknown 0x23c",
     "Unknown 0x23d", "Unknown 0x23e", "Unknown 0x23f",
     // 0x240
     "Button Config", "Task Manager", "Journal", "Control Panel", "App Select", "Screen Saver",
     "Voice Command", "Assistant", "Keyboard Layout Next", "Emoji Picker", "Dictate",
     // 0x24b, no names
     "Unknown 0x24b", "Unknown 0x24c", "Unknown 0x24d", "Unknown 0x24e", "Unknown 0x24f",
     // 0x250
     "Brightness Min", "Brightness Max",
     // 0x252, no names
     "Unknown 0x252", "Unknown 0x253", "Unknown 0x254", "Unknown 0x255", "Unknown 0x256",
     "Unknown 0x257", "Unknown 0x258", "Unknown 0x259", "Unknown 0x25a", "Unknown 0x25b",
     "Unknown 0x25c", "Unknown 0x25d", "Unknown 0x25e", "Unknown 0x25f",
     // 0x260
     "Keyboard Input Assist Previous", "Keyboard Input Assist Next",
     "Keyboard Input Assist Previous Group", "Keyboard Input Assist Next Group",
     "Keyboard Input Assist Accept", "Keyboard Input Assist Cancel", "Right Up", "Right Down",
     "Left Up", "Left Down", "Root Menu", "Media Top Menu", "Numeric 11", "Numeric 12",
     "Audio Description", "3D Mode", "Next Favorite", "Stop Record", "Pause Record", "VOD",
     "Unmute", "Fast Reverse", "Slow Reverse", "Data", "On Screen Keyboard",
     "Privacy Screen Toggle", "Selective Screenshot", "Next Element", "Previous Element",
     "Autopilot Engage Toggle", "Mark Waypoint", "SOS", "Nav Chart", "Fishing Chart",
     "Single Range Radar", "Dual Range Radar", "Radar Overlay", "Traditional Sonar",
     "ClearVu Sonar", "SideVu Sonar", "Nav Info", "Brightness Menu",
     // 0x28a, no names
     "Unknown 0x28a", "Unknown 0x28b", "Unknown 0x28c", "Unknown 0x28d", "Unknown 0x28e",
     "Unknown 0x28f",
     // 0x290
     "Macro 1", "Macro 2", "Macro 3", "Macro 4", "Macro 5", "Macro 6", "Macro 7", "Macro 8",
     "Macro 9", "Macro 10", "Macro 11", "Macro 12", "Macro 13", "Macro 14", "Macro 15", "Macro 16",
     "Macro 17", "Macro 18", "Macro 19", "Macro 20", "Macro 21", "Macro 22", "Macro 23", "Macro 24",
     "Macro 25", "Macro 26", "Macro 27", "Macro 28", "Macro 29", "Macro 30",
     // 0x2ae, no names
     "Unknown 0x2ae", "Unknown 0x2af",
     // 0x2b0
     "Macro Record Start", "Macro Record Stop", "Macro Preset Cycle", "Macro Preset 1",
     "Macro Preset 2", "Macro Preset 3",
     // 0x2b6, no names
     "Unknown 0x2b6", "Unknown 0x2b7",
     // 0x2b8
     "Keyboard LCD Menu 1", "Keyboard LCD Menu 2", "Keyboard LCD Menu 3", "Keyboard LCD Menu 4",
     "Keyboard LCD Menu 5",
     // 0x2bd, no names
     "Unknown 0x2bd", "Unknown 0x2be", "Unknown 0x2bf",
     // 0x2c0
     "Trigger Happy 1", "Trigger Happy 2", "Trigger Happy 3", "Trigger Happy 4", "Trigger Happy 5",
     "Trigger Happy 6", "Trigger Happy 7", "Trigger Happy 8", "Trigger Happy 9", "Trigger Happy 10",
     "Trigger Happy 11", "Trigger Happy 12", "Trigger Happy 13", "Trigger Happy 14",
     "Trigger Happy 15", "Trigger Happy 16", "Trigger Happy 17", "Trigger Happy 18",
     "Trigger Happy 19", "Trigger Happy 20", "Trigger Happy 21", "Trigger Happy 22",
     "Trigger Happy 23", "Trigger Happy 24", "Trigger Happy 25", "Trigger Happy 26",
     "Trigger Happy 27", "Trigger Happy 28", "Trigger Happy 29", "Trigger Happy 30",
     "Trigger Happy 31", "Trigger Happy 32", "Trigger Happy 33", "Trigger Happy 34",
     "Trigger Happy 35", "Trigger Happy 36", "Trigger Happy 37", "Trigger Happy 38",
     "Trigger Happy 39", "Trigger Happy 40",
     // 0x2e8, no names
     "Unknown 0x2e8", "Unknown 0x2e9", "Unknown 0x2ea", "Unknown 0x2eb", "Unknown 0x2ec",
     "Unknown 0x2ed", "Unknown 0x2ee", "Unknown 0x2ef", "Unknown 0x2f0", "Unknown 0x2f1",
     "Unknown 0x2f2", "Unknown 0x2f3", "Unknown 0x2f4", "Unknown 0x2f5", "Unknown 0x2f6",
     "Unknown 0x2f7", "Unknown 0x2f8", "Unknown 0x2f9", "Unknown 0x2fa", "Unknown 0x2fb",
     "Unknown 0x2fc", "Unknown 0x2fd", "Unknown 0x2fe"});

constexpr std::array<const char*, REL_MAX> rel_table = std::to_array<const char*>({
    "X",                 // 0x00 REL_X
    "Y",                 // 0x01 REL_Y
    "Z",                 // 0x02 REL_Z
    "Rotation X",        // 0x03 REL_RX
    "Rotation Y",        // 0x04 REL_RY
    "Rotation Z",        // 0x05 REL_RZ
    "Horizontal Wheel",  // 0x06 REL_HWHEEL
    "Dial",              // 0x07 REL_DIAL
    "Wheel",             // 0x08 REL_WHEEL
    "Miscellaneous",     // 0x09 REL_MISC
    "Unknown 0x0a",      // 0x0a
    "Unknown 0x0b",      // 0x0b
    "Unknown 0x0c",      // 0x0c
    "Unknown 0x0d",      // 0x0d
    "Unknown 0x0e",      // 0x0e
});

// No label is wider than the 13-character name column of the axis listing.
constexpr std::array<const char*, ABS_MAX> abs_table = std::to_array<const char*>({
    "X",              // 0x00 ABS_X
    "Y",              // 0x01 ABS_Y
    "Z",              // 0x02 ABS_Z
    "Rotation X",     // 0x03 ABS_RX
    "Rotation Y",     // 0x04 ABS_RY
    "Rotation Z",     // 0x05 ABS_RZ
    "Throttle",       // 0x06 ABS_THROTTLE
    "Rudder",         // 0x07 ABS_RUDDER
    "Wheel",          // 0x08 ABS_WHEEL
    "Gas",            // 0x09 ABS_GAS
    "Brake",          // 0x0a ABS_BRAKE
    "Unknown 0x0b",   // 0x0b
    "Unknown 0x0c",   // 0x0c
    "Unknown 0x0d",   // 0x0d
    "Unknown 0x0e",   // 0x0e
    "Unknown 0x0f",   // 0x0f
    "Hat0 X",         // 0x10 ABS_HAT0X
    "Hat0 Y",         // 0x11 ABS_HAT0Y
    "Hat1 X",         // 0x12 ABS_HAT1X
    "Hat1 Y",         // 0x13 ABS_HAT1Y
    "Hat2 X",         // 0x14 ABS_HAT2X
    "Hat2 Y",         // 0x15 ABS_HAT2Y
    "Hat3 X",         // 0x16 ABS_HAT3X
    "Hat3 Y",         // 0x17 ABS_HAT3Y
    "Pressure",       // 0x18 ABS_PRESSURE
    "Distance",       // 0x19 ABS_DISTANCE
    "Tilt X",         // 0x1a ABS_TILT_X
    "Tilt Y",         // 0x1b ABS_TILT_Y
    "Tool Width",     // 0x1c ABS_TOOL_WIDTH
    "Unknown 0x1d",   // 0x1d
    "Unknown 0x1e",   // 0x1e
    "Unknown 0x1f",   // 0x1f
    "Volume",         // 0x20 ABS_VOLUME
    "Unknown 0x21",   // 0x21
    "Unknown 0x22",   // 0x22
    "Unknown 0x23",   // 0x23
    "Unknown 0x24",   // 0x24
    "Unknown 0x25",   // 0x25
    "Unknown 0x26",   // 0x26
    "Unknown 0x27",   // 0x27
    "Miscellaneous",  // 0x28 ABS_MISC
    "Unknown 0x29",   // 0x29
    "Unknown 0x2a",   // 0x2a
    "Unknown 0x2b",   // 0x2b
    "Unknown 0x2c",   // 0x2c
    "Unknown 0x2d",   // 0x2d
    "Unknown 0x2e",   // 0x2e
    "Unknown 0x2f",   // 0x2f
    "Unknown 0x30",   // 0x30
    "Unknown 0x31",   // 0x31
    "Unknown 0x32",   // 0x32
    "Unknown 0x33",   // 0x33
    "Unknown 0x34",   // 0x34
    "Unknown 0x35",   // 0x35
    "Unknown 0x36",   // 0x36
    "Unknown 0x37",   // 0x37
    "Unknown 0x38",   // 0x38
    "Unknown 0x39",   // 0x39
    "Unknown 0x3a",   // 0x3a
    "Unknown 0x3b",   // 0x3b
    "Unknown 0x3c",   // 0x3c
    "Unknown 0x3d",   // 0x3d
    "Unknown 0x3e",   // 0x3e
});

constexpr std::array<const char*, MSC_MAX> msc_table = std::to_array<const char*>({
    "Serial",        // 0x00 MSC_SERIAL
    "Pulseled",      // 0x01 MSC_PULSELED
    "Gesture",       // 0x02 MSC_GESTURE
    "Raw",           // 0x03 MSC_RAW
    "Scan",          // 0x04 MSC_SCAN
    "Unknown 0x05",  // 0x05
    "Unknown 0x06",  // 0x06
});

constexpr std::array<const char*, LED_MAX> led_table = std::to_array<const char*>({
    "Num Lock",       // 0x00 LED_NUML
    "Caps Lock",      // 0x01 LED_CAPSL
    "Scroll",         // 0x02 LED_SCROLLL
    "Compose",        // 0x03 LED_COMPOSE
    "Kana",           // 0x04 LED_KANA
    "Sleep",          // 0x05 LED_SLEEP
    "Suspend",        // 0x06 LED_SUSPEND
    "Mute",           // 0x07 LED_MUTE
    "Miscellaneous",  // 0x08 LED_MISC
    "Mail",           // 0x09 LED_MAIL
    "Charging",       // 0x0a LED_CHARGING
    "Unknown 0x0b",   // 0x0b
    "Unknown 0x0c",   // 0x0c
    "Unknown 0x0d",   // 0x0d
    "Unknown 0x0e",   // 0x0e
});

constexpr std::array<const char*, SND_MAX> snd_table = std::to_array<const char*>({
    "Click",         // 0x00 SND_CLICK
    "Bell",          // 0x01 SND_BELL
    "Tone",          // 0x02 SND_TONE
    "Unknown 0x03",  // 0x03
    "Unknown 0x04",  // 0x04
    "Unknown 0x05",  // 0x05
    "Unknown 0x06",  // 0x06
});

// REP_PERIOD (0x01) has no entry.
constexpr std::array<const char*, REP_MAX> rep_table = std::to_array<const char*>({
    "DelayPeriod",  // 0x00 REP_DELAY
});

// Types 0x18-0x1e carry the very text the dump prints for a type without a
// label, so in a dump line they read like the empty entries.
constexpr std::array<const char*, kEventTypeCount> event_name_table = std::to_array<const char*>({
    "sync",                   // 0x00 EV_SYN
    "key",                    // 0x01 EV_KEY
    "relative",               // 0x02 EV_REL
    "absolute",               // 0x03 EV_ABS
    "miscellaneous",          // 0x04 EV_MSC
    "",                       // 0x05
    "",                       // 0x06
    "",                       // 0x07
    "",                       // 0x08
    "",                       // 0x09
    "",                       // 0x0a
    "",                       // 0x0b
    "",                       // 0x0c
    "",                       // 0x0d
    "",                       // 0x0e
    "",                       // 0x0f
    "",                       // 0x10
    "led",                    // 0x11 EV_LED
    "sound",                  // 0x12 EV_SND
    "",                       // 0x13
    "repeat",                 // 0x14 EV_REP
    "force feedback",         // 0x15 EV_FF
    "power",                  // 0x16 EV_PWR
    "force feedback status",  // 0x17 EV_FF_STATUS
    "unknown 0x18",           // 0x18
    "unknown 0x19",           // 0x19
    "unknown 0x1a",           // 0x1a
    "unknown 0x1b",           // 0x1b
    "unknown 0x1c",           // 0x1c
    "unknown 0x1d",           // 0x1d
    "unknown 0x1e",           // 0x1e
});

constexpr std::array<CodeNames, kEventTypeCount> code_name_table = std::to_array<CodeNames>({
    syn_table,  // 0x00 EV_SYN
    key_table,  // 0x01 EV_KEY
    rel_table,  // 0x02 EV_REL
    abs_table,  // 0x03 EV_ABS
    msc_table,  // 0x04 EV_MSC
    {},         // 0x05
    {},         // 0x06
    {},         // 0x07
    {},         // 0x08
    {},         // 0x09
    {},         // 0x0a
    {},         // 0x0b
    {},         // 0x0c
    {},         // 0x0d
    {},         // 0x0e
    {},         // 0x0f
    {},         // 0x10
    led_table,  // 0x11 EV_LED
    snd_table,  // 0x12 EV_SND
    {},         // 0x13
    rep_table,  // 0x14 EV_REP
    {},         // 0x15 EV_FF: no code names
    {},         // 0x16 EV_PWR: no code names
    {},         // 0x17 EV_FF_STATUS: no code names
    {},         // 0x18
    {},         // 0x19
    {},         // 0x1a
    {},         // 0x1b
    {},         // 0x1c
    {},         // 0x1d
    {},         // 0x1e
});

// Two blanks stand before "(Power)" and "(Force Feedback Status)", one
// before every other text, after the blank that ends "Event type 0x%02x ".
constexpr std::array<TypeReport, kEventTypeCount> type_report_table = std::to_array<TypeReport>({
    {" (Sync Events)", Listing::codes},            // 0x00 EV_SYN
    {" (Keys or Buttons)", Listing::codes},        // 0x01 EV_KEY
    {" (Relative Axes)", Listing::codes},          // 0x02 EV_REL
    {" (Absolute Axes)", Listing::axes},           // 0x03 EV_ABS
    {" (Miscellaneous)", Listing::codes},          // 0x04 EV_MSC
    {nullptr, Listing::none},                      // 0x05
    {nullptr, Listing::none},                      // 0x06
    {nullptr, Listing::none},                      // 0x07
    {nullptr, Listing::none},                      // 0x08
    {nullptr, Listing::none},                      // 0x09
    {nullptr, Listing::none},                      // 0x0a
    {nullptr, Listing::none},                      // 0x0b
    {nullptr, Listing::none},                      // 0x0c
    {nullptr, Listing::none},                      // 0x0d
    {nullptr, Listing::none},                      // 0x0e
    {nullptr, Listing::none},                      // 0x0f
    {nullptr, Listing::none},                      // 0x10
    {" (LEDs)", Listing::codes},                   // 0x11 EV_LED
    {" (Sounds)", Listing::codes},                 // 0x12 EV_SND
    {nullptr, Listing::none},                      // 0x13
    {" (Repeat)", Listing::codes},                 // 0x14 EV_REP
    {" (Force Feedback)", Listing::none},          // 0x15 EV_FF
    {"  (Power)", Listing::none},                  // 0x16 EV_PWR
    {"  (Force Feedback Status)", Listing::none},  // 0x17 EV_FF_STATUS
    {nullptr, Listing::none},                      // 0x18
    {nullptr, Listing::none},                      // 0x19
    {nullptr, Listing::none},                      // 0x1a
    {nullptr, Listing::none},                      // 0x1b
    {nullptr, Listing::none},                      // 0x1c
    {nullptr, Listing::none},                      // 0x1d
    {nullptr, Listing::none},                      // 0x1e
});

// A type whose codes the report lists has a code name table to list them
// from, and only such a type.
constexpr bool listings_have_tables() {
  for (std::size_t type = 0; type < type_report_table.size(); ++type) {
    const bool listed = type_report_table[type].listing != Listing::none;
    if (listed == code_name_table[type].empty()) return false;
  }
  return true;
}
static_assert(listings_have_tables());

constexpr std::array<BusName, 15> bus_name_list = std::to_array<BusName>({
    {BUS_PCI, "a PCI"},
    {BUS_ISAPNP, "an ISAPNP"},
    {BUS_USB, "a USB"},
    {BUS_HIL, "a HIL"},
    {BUS_BLUETOOTH, "a BLUETOOTH"},
    {BUS_ISA, "an ISA"},
    {BUS_I8042, "an I8042"},
    {BUS_XTKBD, "a XTKBD"},
    {BUS_RS232, "a RS232"},
    {BUS_GAMEPORT, "a GAMEPORT"},
    {BUS_PARPORT, "a PARPORT"},
    {BUS_AMIGA, "an AMIGA"},
    {BUS_ADB, "an ADB"},
    {BUS_I2C, "an I2C"},
    {BUS_HOST, "a HOST"},
});

static_assert(placeholders_in_place(syn_table) && placeholders_in_place(key_table) &&
              placeholders_in_place(rel_table) && placeholders_in_place(abs_table) &&
              placeholders_in_place(msc_table) && placeholders_in_place(led_table) &&
              placeholders_in_place(snd_table) && placeholders_in_place(rep_table));

const char* code_label(int type, int code) {
  if (type < 0 || type >= kEventTypeCount || code < 0) return nullptr;
  const CodeNames table = code_name_table[static_cast<std::size_t>(type)];
  const auto index = static_cast<std::size_t>(code);
  return index < table.size() ? table[index] : nullptr;
}

const char* event_type_label(int type) {
  if (type < 0 || type >= kEventTypeCount) return nullptr;
  const char* label = event_name_table[static_cast<std::size_t>(type)];
  return label[0] == '\0' ? nullptr : label;
}

const char* bus_phrase(int bus) {
  for (const BusName& entry : bus_name_list) {
    if (entry.bus == bus) return entry.phrase;
  }
  return nullptr;
}
