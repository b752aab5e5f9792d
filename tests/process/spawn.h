// Running a program under test as a child process: its standard streams on
// pipes or files, its exit status, and a log file that grows while it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;  // write end of the child's standard input, when piped
  int stdout_fd = -1;
  int stderr_fd = -1;
};

struct Launch {
  std::vector<std::string> args;  // args[0] is the program path
  std::vector<std::string> env;   // "NAME=value" entries added to the environment
  std::string stdin_path;         // a file for standard input; empty means a pipe
  std::string cwd;                // working directory; empty means unchanged
};

struct Outcome {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

Child spawn(const Launch& launch);

// Closes the child's standard input, reads both outputs to their end and
// reaps the child.  A child still running after timeout_ms is killed.
Outcome finish(Child& child, int timeout_ms = 10000);

// Waits until the file holds `count` lines that begin with `prefix`; false on time-out.
bool wait_for_lines(const std::string& path, const std::string& prefix, int count = 1,
                    int timeout_ms = 10000);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& content);

// A fresh directory under the system's temporary directory.
std::string make_temp_dir();
