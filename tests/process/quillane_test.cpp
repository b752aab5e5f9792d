// The quillane program's own texts, as a user sees them: the usage text with
// the handler's two-line description running straight into "Options:", and
// the version text headed by the handler's paragraph.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_texts.h"
#include "programs.h"

namespace {

const std::string kUsage =
    "Usage: quillane [options] device [devices...]\n\n"
    "Convert cursor movement to cursor movement or wheel.\n"
    "Usage: quillane [options] mouse_device_file keyboard_device_file\n" +
    kOptionLines;

const std::string kVersion =
    "quillane version 0.1\n"
    "A mouse relay whose buttons become Home and End while a toggle key is held.\n" +
    kHandlerAuthorship + "\n" +
    kVersionTrailer;

struct TextCase {
  const char* title;
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int status;
};

const std::vector<TextCase> kTexts = {
    {"-h", {"-h"}, kUsage, "", 0},
    {"--help after the two device names", {"mouse", "kbd", "--help"}, kUsage, "", 0},
    {"-v", {"-v"}, kVersion, "", 0},
    {"no device named", {}, "", kUsage, 1},
};

TEST(QuillaneTexts, UsageAndVersionAreExact) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.title);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), QUILLANE_PATH);
    harness::Outcome outcome = harness::run_to_end(args);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_EQ(outcome.status, c.status);
  }
}

}  // namespace
