// The report descriptor files' fields and answers, as the maker of real
// devices reads them (tests/harness/uhid_devices.h): the bits a field
// covers in a report, and which input report goes back for an output
// report.  The VM cases run the files against the kernel's drivers; these
// cases pin down what a file means.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "failures.h"
#include "uhid_devices.h"

namespace {

std::vector<std::string> failures;

void keep_failure(const std::string& what) {
  failures.push_back(what);
}

void fail_case(const std::string& what) {
  ADD_FAILURE() << what;
}

harness::HidDescription described(const std::string& items) {
  std::string error;
  std::optional<harness::HidDescription> d = harness::parse_hid_description(
      "name Device\ndescriptor 05 01\nnode pad Device\n" + items, &error);
  EXPECT_TRUE(d) << error;
  return d.value_or(harness::HidDescription{});
}

struct FieldCase {
  const char* field;  // the field's line after "field f"
  std::uint32_t value;
  std::vector<std::uint8_t> before;
  std::vector<std::uint8_t> after;
};

// Each field writes its bits and leaves its neighbours' as they were.
TEST(UhidDescription, FieldsWriteTheirBitsAlone) {
  const FieldCase cases[] = {
      {"1", 0x1a5, {0xff, 0x00, 0xff}, {0xff, 0xa5, 0xff}},  // a byte: its low 8 bits
      {"1 3", 7, {0x00, 0x00}, {0x00, 0x08}},                // one bit: set by any value
      {"1 3", 0, {0xff, 0xff}, {0xff, 0xf7}},
      // 12 bits from bit 4 of byte 1: the low nibble above byte 1's own.
      {"1 4 12", 0xabc, {0xff, 0x0f, 0x00, 0xff}, {0xff, 0xcf, 0xab, 0xff}},
      {"0 0 12", 0x123, {0x00, 0xf0}, {0x23, 0xf1}},
      {"2 0 16", 0xbeef, {0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0xef, 0xbe}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.field);
    harness::HidDescription d = described(std::string("field f ") + c.field + "\n");
    std::vector<std::uint8_t> report = c.before;
    harness::set_hid_field(report, d.fields.at("f"), c.value);
    EXPECT_EQ(report, c.after);
  }
}

TEST(UhidDescription, AFieldPastTheReportFailsTheCase) {
  harness::set_failure_sink(keep_failure);
  failures.clear();
  harness::HidDescription d = described("field f 1 4 12\n");
  std::vector<std::uint8_t> report = {0x00, 0x00};
  harness::set_hid_field(report, d.fields.at("f"), 0xfff);
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_EQ(report, (std::vector<std::uint8_t>{0x00, 0x00}));
  harness::set_failure_sink(fail_case);
}

const char kAnswers[] =
    "input reply 21 00 00 00 00 00\n"
    "input other 81 00\n"
    "answer 80 02 = other @1 02\n"
    "answer 01 .. 10 3d = reply @1 90 10\n"
    "answer 01 .. 10 3d = reply @4 ba 15\n"
    "answer 01 .. 10 = reply @1 90 11\n";

struct AnswerCase {
  std::vector<std::uint8_t> output;
  std::optional<std::vector<std::uint8_t>> reply;
};

// The first answer whose pattern the output report begins with goes back;
// ".." takes any byte, and lines with the same pattern add up.
TEST(UhidDescription, TheFirstMatchingAnswerGoesBack) {
  harness::HidDescription d = described(kAnswers);
  const AnswerCase cases[] = {
      {{0x80, 0x02}, {{0x81, 0x02}}},
      {{0x80, 0x02, 0x55, 0x66}, {{0x81, 0x02}}},
      {{0x80, 0x03}, std::nullopt},
      {{0x80}, std::nullopt},  // shorter than the pattern
      {{0x01, 0x07, 0x10, 0x3d, 0x00}, {{0x21, 0x90, 0x10, 0x00, 0xba, 0x15}}},
      {{0x01, 0xee, 0x10, 0x3d}, {{0x21, 0x90, 0x10, 0x00, 0xba, 0x15}}},
      {{0x01, 0x07, 0x10, 0x46}, {{0x21, 0x90, 0x11, 0x00, 0x00, 0x00}}},
      {{0x01, 0x07, 0x11, 0x3d}, std::nullopt},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.output));
    const std::vector<std::uint8_t>* reply = harness::hid_answer(d, c.output);
    ASSERT_EQ(reply != nullptr, c.reply.has_value());
    if (reply != nullptr) {
      EXPECT_EQ(*reply, *c.reply);
    }
  }
}

struct Fault {
  const char* items;
  const char* error;
};

// A file that says what cannot be sent is refused with its line.
TEST(UhidDescription, AnswersThatCannotBeSentAreRefused) {
  const Fault faults[] = {
      {"input r 21 00\nanswer 01 = r @1 01 02\n", "line 5: answer: bytes past the end"},
      {"answer 01 = r @1 01\n", "line 4: answer: no input report \"r\""},
      {"input r 21 00\nanswer 01 r\n", "line 5: answer: a pattern"},
      {"input r 21 00\nanswer 01 = r 01\n", "line 5: answer: \"@OFFSET\" is needed"},
      {"input r 21\ninput s 81\nanswer 01 = r\nanswer 01 = s\n",
       "line 7: answer: the same pattern answered with another input report"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.items);
    std::string error;
    std::optional<harness::HidDescription> d = harness::parse_hid_description(
        std::string("name Device\ndescriptor 05 01\nnode pad Device\n") + f.items, &error);
    EXPECT_FALSE(d);
    EXPECT_EQ(error.rfind(f.error, 0), 0u) << error;
  }
}

// A role named twice is one node that may have either name.
TEST(UhidDescription, ARoleNamedAgainIsAnotherNameOfItsNode) {
  harness::HidDescription d = described("node pad Other Name\nnode motion Motion\n");
  ASSERT_EQ(d.nodes.size(), 2u);
  EXPECT_EQ(d.nodes[0].role, "pad");
  EXPECT_EQ(d.nodes[0].names, (std::vector<std::string>{"Device", "Other Name"}));
  EXPECT_EQ(d.nodes[1].names, (std::vector<std::string>{"Motion"}));
}

}  // namespace
