/*
 * Reads and writes whole files, cuts text into lines, and polls a file until enough of its lines
 * match. The wait reads the file afresh at each look, so it keeps no position, and a file that
 * does not exist yet simply reads as empty.
 */
#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "failures.h"

namespace harness {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  // Closing flushes the buffer, so a write that fails only at that point still shows in the stream
  // state tested below.
  out.close();
  if (!out) fail("write: " + path + ": cannot write the file");
  return static_cast<bool>(out);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int count_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  int found = 0;
  for (const std::string& line : lines) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (line.rfind(prefix, 0) == 0) ++found;
  }
  return found;
}

bool wait_for_lines(const std::string& path, const std::string& prefix, int count,
                    milliseconds patience) {
  if (wait_until([&] { return count_starting(lines_of(read_file(path)), prefix) >= count; },
                 patience)) {
    return true;
  }
  fail(path + " has fewer than " + std::to_string(count) + " lines beginning \"" + prefix +
       "\" after " + std::to_string(patience.count()) + " ms:\n" + read_file(path));
  return false;
}

std::string scratch_directory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velmora.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so afterwards pattern holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp: " + pattern + ": " + system_text(errno));
    return {};
  }
  return pattern;
}

}  // namespace harness
