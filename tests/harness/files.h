// Files and their text: what programs under test write and read, split into
// lines and counted.
#pragma once

#include <string>
#include <vector>

#include "waiting.h"

namespace harness {

std::string read_file(const std::string& path);  // empty when it cannot be read
bool write_file(const std::string& path, const std::string& content);

std::vector<std::string> lines_of(const std::string& text);
// How many of the lines begin with `prefix`.
int count_starting(const std::vector<std::string>& lines, const std::string& prefix);

// Waits until the file holds `count` lines that begin with `prefix`; false,
// and a failure, when it does not within `patience`.
bool wait_for_lines(const std::string& path, const std::string& prefix, int count = 1,
                    milliseconds patience = kPatience);

// A fresh empty directory under $TMPDIR (or /tmp); the caller removes it.
std::string scratch_directory();

}  // namespace harness
