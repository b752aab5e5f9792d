// The report descriptor files of tests/vm/hid, as vmtests carries them.
#pragma once

#include <string_view>

// The text of hid/NAME.hid; empty when there is no such file.
std::string_view hid_file_text(std::string_view name);
