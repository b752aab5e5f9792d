// Programs under test, and the peers run beside them, as child processes:
// starting one, signalling it, waiting for its end, its status and its
// output.  The VM cases, the process tests on the host, the benchmark and
// the reliability campaign all start their programs here.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "waiting.h"

namespace harness {

struct SpawnOptions {
  std::vector<std::string> environment = {};  // "NAME=value" entries over the caller's own
  // Standard input: a pipe whose write end is Program::stdin_fd, holding
  // `input` already when the program starts (a pipe too when only `input`
  // is given); else `stdin_fd`, a descriptor of the caller's; else the file.
  bool stdin_pipe = false;
  std::string input = {};
  int stdin_fd = -1;
  std::string stdin_file = "/dev/null";
  // Standard output goes to a file of the program's own unless the caller
  // gives a descriptor; standard error always goes to a file.
  int stdout_fd = -1;
  std::string cwd = {};  // the working directory; empty: the caller's
};

// A program started by spawn.  While the record lives its output files can
// be read; when it goes, a program still running is killed and reaped and
// the files are removed, so a failing case leaves nothing behind.
struct Program {
  pid_t pid = -1;
  std::string name;       // its path, for messages
  int stdin_fd = -1;      // write end of its standard input, when that is a pipe
  std::string directory;  // holds its output files
  std::string stdout_path;
  std::string stderr_path;
  std::int64_t started_ns = 0;  // CLOCK_MONOTONIC, just before the fork
  std::optional<int> status;    // the wait status, once it has ended
  rusage usage{};               // what its whole life used, once it has ended

  Program() = default;
  Program(Program&& other) noexcept;
  Program& operator=(Program&& other) noexcept;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();
};

// Starts argv[0] with the arguments after it.  The child has exactly the
// three standard descriptors.  VELMORA_TEST_WRAPPER, when set, is put in
// front of every program (the memcheck run's valgrind).  From the first
// spawn on the caller ignores SIGPIPE: a write into a pipe whose reader has
// gone then fails with EPIPE, which the caller reports, instead of killing
// it; the program itself gets the default action back.
Program spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});
bool send_signal(const Program& program, int signo);

// The wait status once the program has ended, or nothing while it still
// runs after `patience` (0: only a look).
std::optional<int> wait_for_exit(Program& program, milliseconds patience = kPatience);
// How the program ended, as a shell reports it: its exit status, or 128 and
// the number of the signal that killed it.  -1, and a failure, when it still
// runs after `patience`.
int exit_status(Program& program, milliseconds patience = kPatience);
// "exit status 1", "killed by signal 9", for messages.
std::string describe_status(int status);

// Sends SIGTERM and waits for the end; a program still running after
// `patience` is killed, with a failure.  Gives exit_status's answer.
int stop(Program& program, milliseconds patience = kPatience);

struct Outcome {
  int status = -1;  // as exit_status gives it
  std::string out;
  std::string err;
};
// Closes the program's standard input and waits for its end; a program
// still running after `patience` is killed, with a failure.
Outcome finish(Program& program, milliseconds patience = kPatience);
Outcome run_to_end(const std::vector<std::string>& argv, const SpawnOptions& options = {},
                   milliseconds patience = kPatience);

// The CPU time, user and system, that the program used over its whole
// life, once it has ended.
std::int64_t life_cpu_ns(const Program& program);

std::string standard_output(const Program& program);
std::string standard_error(const Program& program);
// Both, headed, for failure messages.
std::string output_of(const Program& program);

}  // namespace harness
