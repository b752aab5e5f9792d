// The report descriptor files of tests/vm/hid and the example udev rule for
// vantorel, as vmtests carries them.
#pragma once

#include <string_view>

// The text of hid/NAME.hid; empty when there is no such file.
std::string_view hid_file_text(std::string_view name);
// The text of packaging/udev/90-vantorel-gamepad.rules.
std::string_view gamepad_rule_text();
