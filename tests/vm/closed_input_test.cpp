// quillane started with its standard input closed and "-" named as a source,
// against the real uinput driver: the uinput node then opens as descriptor
// 0, so "-" would read the relay's own device node.  The run must end as
// when a source cannot be opened: a message naming standard input, the
// virtual device removed, status 1, and the mouse never taken.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm_case.h"

namespace {

using harness::Record;

constexpr const char kVirtualName[] = "quillane";
const std::string kNotice =
    "uinput initialization failed. Make sure uinput module is loaded or available in the "
    "kernel.  Continue anyway.\n";
const std::string kNoStandardInput = "open: standard input: Bad file descriptor\n";

// The program with standard input closed by the shell that starts it.
harness::Program spawn_without_standard_input(std::vector<std::string> args) {
  args.insert(args.begin(), {"/bin/sh", "-c", "exec \"$0\" \"$@\" <&-", QUILLANE_PATH});
  return harness::spawn(args);
}

TEST(QuillaneClosedInput, TheDeviceOnDescriptorZeroIsNotReadAsStandardInput) {
  ASSERT_FALSE(harness::device_exists(kVirtualName))
      << "a virtual device is left from an earlier case";
  harness::SourceDevice mouse =
      harness::create_device(harness::mouse("closed input mouse", {BTN_LEFT}, {REL_X}));
  ASSERT_FALSE(mouse.node.empty());
  harness::OpenedDevice other = harness::open_device(mouse.node);
  ASSERT_GE(other.fd, 0);

  harness::Program program = spawn_without_standard_input({mouse.node, "-"});
  // A program that waited on a descriptor that is not there would not end.
  EXPECT_EQ(harness::exit_status(program), 1);
  EXPECT_EQ(harness::standard_error(program), kNoStandardInput);
  EXPECT_EQ(harness::standard_output(program), "");
  EXPECT_TRUE(harness::wait_for_device_gone(kVirtualName));

  // The mouse was never taken: another reader still gets its records.
  const std::vector<Record> motion = {{EV_REL, REL_X, 3}, {EV_SYN, SYN_REPORT, 0}};
  ASSERT_TRUE(harness::inject(mouse, motion));
  EXPECT_EQ(harness::records_of(harness::read_events(other.fd, motion.size())), motion);
}

TEST(QuillaneClosedInput, WithoutADeviceTheRunEndsAtOnce) {
  harness::Program program = spawn_without_standard_input({"-u", "/nonexistent", "-"});
  EXPECT_EQ(harness::exit_status(program), 1);
  EXPECT_EQ(harness::standard_error(program),
            "open: /nonexistent: No such file or directory\n" + kNoStandardInput);
  EXPECT_EQ(harness::standard_output(program), kNotice);
}

}  // namespace
