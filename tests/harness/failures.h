// Where the helpers' failures go.  A helper that cannot do its step says why
// through fail() and returns an empty result, so a caller reads as a straight
// list of steps: the VM cases turn each such line into a GoogleTest failure,
// the benchmark and the campaign print it and count it.
#pragma once

#include <string>

namespace harness {

using FailureSink = void (*)(const std::string& what);

// Sends every later failure to `sink`; the default prints it to standard error.
void set_failure_sink(FailureSink sink);
void fail(const std::string& what);

// The system's text for an error number, for failure lines.
std::string system_text(int err);

}  // namespace harness
