/*
 * Runs a program in a forked child and collects its output and exit status. spawn gives the caller
 * the parent's pipe ends in a Child; finish closes the input, drains both outputs to end of file
 * and only then reaps the process, setting the used fields to -1. Between the two calls a caller
 * can poll a growing log through wait_for_lines.
 */
#include "spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

void fail(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

void make_pipe(int fds[2]) {
  // Close-on-exec keeps these ends out of programs started later, where a stray write end would
  // hold back end of file; the duplicates dup2 makes lack the flag.
  if (pipe2(fds, O_CLOEXEC) < 0) fail("pipe2");
}

}  // namespace

Child spawn(const Launch& launch) {
  int in[2] = {-1, -1};
  int out[2];
  int err[2];
  if (launch.stdin_path.empty()) make_pipe(in);
  make_pipe(out);
  make_pipe(err);

  std::vector<char*> argv;
  // The memcheck run starts every program under test through a wrapper.
  static std::string wrapper =
      std::getenv("VELMORA_TEST_WRAPPER") != nullptr ? std::getenv("VELMORA_TEST_WRAPPER") : "";
  if (!wrapper.empty()) argv.push_back(wrapper.data());
  for (const auto& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    int in_fd = in[0];
    // Opened before the chdir below, so a relative path is resolved against the parent's
    // directory, not launch.cwd.
    if (!launch.stdin_path.empty()) in_fd = open(launch.stdin_path.c_str(), O_RDONLY);
    // Status 126 marks failed set-up and 127 a failed exec. _exit skips the exit handlers and
    // stdio buffers inherited from the parent.
    if (in_fd < 0 || dup2(in_fd, 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(126);
    // The program's own descriptor numbers are part of what the tests check.
    close_range(3, ~0U, 0);
    if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) < 0) _exit(126);
    for (const auto& e : launch.env) putenv(const_cast<char*>(e.c_str()));
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (in[0] >= 0) close(in[0]);
  // While the parent held a write end, finish would never see end of file.
  close(out[1]);
  close(err[1]);
  return {pid, in[1], out[0], err[0]};
}

Outcome finish(Child& child, int timeout_ms) {
  Outcome result;
  if (child.stdin_fd >= 0) {
    close(child.stdin_fd);
    child.stdin_fd = -1;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool killed = false;
  while (child.stdout_fd >= 0 || child.stderr_fd >= 0) {
    // poll skips a negative descriptor and leaves its revents 0, so a closed stream needs no
    // special case. Watching both keeps a child from blocking on one full pipe while the other is
    // read.
    pollfd fds[2] = {{child.stdout_fd, POLLIN, 0}, {child.stderr_fd, POLLIN, 0}};
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    // After the kill the loop goes on, so output already in the pipes is still collected.
    if (left <= 0 && !killed) {
      kill(child.pid, SIGKILL);
      killed = true;
    }
    if (poll(fds, 2, left > 0 ? left : 100) < 0 && errno != EINTR) fail("poll");
    int* ends[2] = {&child.stdout_fd, &child.stderr_fd};
    std::string* sinks[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      if (*ends[i] < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(*ends[i], buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {
        close(*ends[i]);
        *ends[i] = -1;
      }
    }
  }
  int status = 0;
  if (waitpid(child.pid, &status, 0) < 0) fail("waitpid");
  // A child ended by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  child.pid = -1;
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// A file that does not exist yet reads as empty text, so waiting may begin before the log is
// created.
bool wait_for_lines(const std::string& path, const std::string& prefix, int count, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::istringstream lines(read_file(path));
    int found = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) ++found;
    }
    if (found >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string make_temp_dir() {
  std::string pattern = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  pattern += "/velmora-test-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  return pattern;
}
