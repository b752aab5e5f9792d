/*
 * Failure lines go through one replaceable function pointer that starts out printing to standard
 * error, so code calling fail() never picks the destination.
 */
#include "failures.h"

#include <cstdio>
#include <cstring>

namespace harness {

namespace {

void print_failure(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
}

FailureSink sink = print_failure;

}  // namespace

void set_failure_sink(FailureSink new_sink) {
  sink = new_sink;
}

void fail(const std::string& what) {
  sink(what);
}

std::string system_text(int err) {
  return std::strerror(err);
}

}  // namespace harness
