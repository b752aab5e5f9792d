/*
 * Starts child programs with chosen input, output and environment, waits for their end, and
 * collects status and output. Everything needed after the fork is prepared before it, so the child
 * only rearranges descriptors and calls execve. Each end is taken by one reaping step that stores
 * the status in the record, and a stored status tells the other functions that the pid must no
 * longer be used. The record owns the process, its input pipe and its scratch directory, and
 * destroying it kills and removes what is left, so output has to be read before then.
 */
#include "programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "failures.h"
#include "files.h"
#include "pacing.h"

extern char** environ;

namespace harness {

namespace {

// A pipe holds this much without a reader (the kernel's default size).
constexpr std::size_t kPipeCapacity = 65536;

// Between two looks at a program's end where no pidfd can wait for it.
constexpr std::int64_t kLookAgainNs = 5'000'000;

// The source is left without a pid, descriptor or directory, so its destructor has nothing to
// kill, close or delete. The target is overwritten without being released, so it must hold nothing
// when this is called.
void take_over(Program& to, Program& from) {
  to.pid = std::exchange(from.pid, -1);
  to.name = std::move(from.name);
  to.stdin_fd = std::exchange(from.stdin_fd, -1);
  to.directory = std::exchange(from.directory, {});
  to.stdout_path = std::move(from.stdout_path);
  to.stderr_path = std::move(from.stderr_path);
  to.started_ns = from.started_ns;
  to.status = std::exchange(from.status, std::nullopt);
  to.usage = from.usage;
}

// Closing the write end is what lets a child reading its standard input see the end of it.
// Resetting the field makes a second call harmless.
void close_input(Program& program) {
  if (program.stdin_fd >= 0) close(program.stdin_fd);
  program.stdin_fd = -1;
}

// Reaps the program if it has ended; true once it has.
bool reap(Program& program) {
  int status = 0;
  rusage usage{};
  // WNOHANG returns 0 while the program still runs, which falls through to false, as an
  // interrupted call does.
  pid_t got = wait4(program.pid, &status, WNOHANG, &usage);
  if (got == program.pid) {
    program.status = status;
    program.usage = usage;
    return true;
  }
  if (got < 0 && errno != EINTR) {
    fail("wait4: " + program.name + ": " + system_text(errno));
    // A status is stored even here, so that nobody waits for this pid again. shell_status turns
    // this one into -1.
    program.status = -1;
    return true;
  }
  return false;
}

// Waits for the end for at most `patience_ms` (-1: as long as it takes).
bool await_end(Program& program, long patience_ms) {
  // Once reaped, the pid may belong to another process, so the stored status answers instead of a
  // second wait4.
  if (program.status) return true;
  if (program.pid <= 0) return false;
  if (reap(program)) return true;
  // A patience of zero is a single look, which polling callers make often, so it opens no
  // descriptor.
  if (patience_ms == 0) return false;
  // The descriptor of the process turns readable when it ends: a wait that
  // sleeps until then.  valgrind does not know the call, so under memcheck
  // the wait looks again every few milliseconds instead.
  int process = static_cast<int>(syscall(SYS_pidfd_open, program.pid, 0));
  if (process < 0 && errno != ENOSYS) {
    fail("pidfd_open: " + program.name + ": " + system_text(errno));
    return false;
  }
  // For a patience of -1 this lies in the past, but each use of the time left first checks that
  // patience is not negative.
  const std::int64_t deadline = monotonic_ns() + std::int64_t{patience_ms} * 1'000'000;
  bool ended = false;
  for (;;) {
    // Looking before the deadline test gives the program one last chance after the final sleep,
    // and catches an end that came before the descriptor was opened.
    if (reap(program)) {
      ended = true;
      break;
    }
    std::int64_t left_ns = deadline - monotonic_ns();
    if (patience_ms >= 0 && left_ns <= 0) break;
    if (process < 0) {
      sleep_ns(patience_ms < 0 ? kLookAgainNs : std::min(left_ns, kLookAgainNs));
      continue;
    }
    pollfd ready{process, POLLIN, 0};
    // Rounded up: 2.4 ms left become 3. Without the added one, the last part of a millisecond
    // would give a timeout of 0 and a busy loop.
    int timeout_ms = patience_ms < 0 ? -1 : static_cast<int>(left_ns / 1'000'000 + 1);
    if (poll(&ready, 1, timeout_ms) < 0 && errno != EINTR) {
      fail("poll: " + program.name + ": " + system_text(errno));
      break;
    }
  }
  if (process >= 0) close(process);
  return ended;
}

void kill_and_reap(Program& program) {
  if (program.pid <= 0 || program.status) return;
  // SIGKILL cannot be caught and also ends a stopped program, so the wait without limit below can
  // finish.
  kill(program.pid, SIGKILL);
  await_end(program, -1);
}

// Everything a program record holds goes: a program still running is killed.
void release(Program& program) {
  close_input(program);
  // Before the directory is removed, since the program may still be writing its output files
  // there.
  kill_and_reap(program);
  program.pid = -1;
  if (!program.directory.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(program.directory, ignored);
    program.directory.clear();
  }
}

// The shell's convention: exit status 3 stays 3, and death by signal 9 becomes 137.
int shell_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Opens a file of the program's own for one of its output streams.
int output_file(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("open: " + path + ": " + system_text(errno));
  return fd;
}

// The environment of the child: the caller's own, each entry that the
// options name again replaced by theirs.
std::vector<char*> environment_of(const SpawnOptions& options) {
  // "PATH=/bin" gives "PATH"; an entry without '=' is taken whole.
  auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<char*> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    bool replaced = false;
    for (const std::string& given : options.environment) {
      if (name_of(*entry) == name_of(given)) replaced = true;
    }
    if (!replaced) env.push_back(*entry);
  }
  // The pointers lead into the strings of options, which must therefore outlive the returned
  // vector.
  for (const std::string& given : options.environment)
    env.push_back(const_cast<char*>(given.c_str()));
  env.push_back(nullptr);
  return env;
}

// The child's side of spawn: only calls that are safe after a fork, and
// never a return.
[[noreturn]] void become(char* const* args, char* const* env, int in, int out, int err,
                         const char* cwd) {
  // An ignored signal stays ignored across execve, and spawn ignores SIGPIPE in the caller, so the
  // default is restored for the child.
  signal(SIGPIPE, SIG_DFL);
  // The duplicates do not inherit close-on-exec, so the three standard streams survive execve
  // while the originals do not.
  if (dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
    _exit(126);
  }
  // The program's own descriptor numbers are part of what the cases check.
  close_range(3, ~0U, 0);
  if (cwd != nullptr && chdir(cwd) < 0) _exit(126);
  execve(args[0], args, env);
  // execve returns only on failure. The message is put together in a fixed buffer, cut at 512
  // bytes, because allocating is not safe in a child forked from a threaded program.
  int saved = errno;
  const char* text = strerrordesc_np(saved);
  const char* parts[] = {"execve: ", args[0], ": ", text != nullptr ? text : "error", "\n"};
  char line[512];
  std::size_t used = 0;
  for (const char* part : parts) {
    for (; *part != '\0' && used < sizeof line; ++part) line[used++] = *part;
  }
  ssize_t ignored = write(STDERR_FILENO, line, used);
  (void)ignored;
  // 127 marks a failed execve, 126 a failed step before it.
  _exit(127);
}

}  // namespace

Program::Program(Program&& other) noexcept {
  take_over(*this, other);
}

Program& Program::operator=(Program&& other) noexcept {
  if (this != &other) {
    release(*this);
    take_over(*this, other);
  }
  return *this;
}

Program::~Program() {
  release(*this);
}

Program spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  // Done once per process: writing to a child that has closed its input then fails with EPIPE
  // instead of killing the caller.
  static const bool sigpipe_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;

  Program program;
  program.name = argv.empty() ? std::string("(nothing)") : argv[0];
  if (argv.empty()) {
    fail("spawn: no program named");
    return program;
  }
  program.directory = scratch_directory();
  if (program.directory.empty()) return program;
  program.stderr_path = program.directory + "/stderr";
  // With a descriptor given by the caller the path stays empty, and standard_output then returns
  // an empty text.
  if (options.stdout_fd < 0) program.stdout_path = program.directory + "/stdout";

  std::vector<char*> args;
  static const char* wrapper = std::getenv("VELMORA_TEST_WRAPPER");
  // The wrapper becomes args[0], the file that is executed, and the program its first argument.
  // execve does not search PATH, so whichever comes first needs a usable path.
  if (wrapper != nullptr && *wrapper != '\0') args.push_back(const_cast<char*>(wrapper));
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env = environment_of(options);

  int pipe_fds[2] = {-1, -1};
  int in = options.stdin_fd;
  bool own_in = false;
  if (options.stdin_pipe || !options.input.empty()) {
    // A larger write could block for ever, since the reader is only started further down.
    if (options.input.size() > kPipeCapacity) {
      fail("spawn: " + program.name + ": more input than a pipe holds");
      return program;
    }
    if (pipe2(pipe_fds, O_CLOEXEC) < 0) {
      fail("pipe2: " + system_text(errno));
      return program;
    }
    // Written before the program exists, so it can neither be missed by a
    // program that reads at once nor be written into a pipe already closed.
    if (!options.input.empty() && write(pipe_fds[1], options.input.data(), options.input.size()) !=
                                      static_cast<ssize_t>(options.input.size())) {
      fail("write: input of " + program.name + ": " + system_text(errno));
    }
    in = pipe_fds[0];
    own_in = true;
  } else if (in < 0) {
    in = open(options.stdin_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
      fail("open: " + options.stdin_file + ": " + system_text(errno));
      return program;
    }
    own_in = true;
  }
  int out = options.stdout_fd >= 0 ? options.stdout_fd : output_file(program.stdout_path);
  int err = output_file(program.stderr_path);

  if (out >= 0 && err >= 0) {
    program.started_ns = monotonic_ns();
    pid_t pid = fork();
    if (pid == 0) {
      become(args.data(), env.data(), in, out, err,
             options.cwd.empty() ? nullptr : options.cwd.c_str());
    }
    if (pid < 0) {
      fail("fork: " + program.name + ": " + system_text(errno));
    } else {
      program.pid = pid;
    }
  }
  // The child has its own copies. Were the read end kept here, writes into the pipe would not fail
  // after the child closed its end.
  if (own_in) close(in);
  if (options.stdout_fd < 0 && out >= 0) close(out);
  if (err >= 0) close(err);
  if (program.pid > 0) {
    // This stays -1 without a pipe. With one, the write end remains open even when all input is
    // already written, so the child sees the end of input only once the record closes it.
    program.stdin_fd = pipe_fds[1];
  } else if (pipe_fds[1] >= 0) {
    close(pipe_fds[1]);
  }
  return program;
}

bool send_signal(const Program& program, int signo) {
  // A reaped pid may have been given to another process, which the signal would then hit.
  if (program.pid <= 0 || program.status) {
    fail("signal " + std::to_string(signo) + " for " + program.name + ", which is not running");
    return false;
  }
  if (kill(program.pid, signo) < 0) {
    fail("kill: " + program.name + ": " + system_text(errno));
    return false;
  }
  return true;
}

std::optional<int> wait_for_exit(Program& program, milliseconds patience) {
  if (await_end(program, static_cast<long>(patience.count()))) return program.status;
  return std::nullopt;
}

int exit_status(Program& program, milliseconds patience) {
  std::optional<int> status = wait_for_exit(program, patience);
  if (!status) {
    fail(program.name + " still runs after " + std::to_string(patience.count()) + " ms");
    return -1;
  }
  return shell_status(*status);
}

std::int64_t life_cpu_ns(const Program& program) {
  auto ns = [](timeval tv) { return std::int64_t{tv.tv_sec} * 1000000000 + tv.tv_usec * 1000; };
  return ns(program.usage.ru_utime) + ns(program.usage.ru_stime);
}

std::string describe_status(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "wait status " + std::to_string(status);
}

int stop(Program& program, milliseconds patience) {
  // A program already reaped skips the signal, so stopping twice returns the same status again.
  if (!program.status && program.pid > 0) {
    send_signal(program, SIGTERM);
    if (!wait_for_exit(program, patience)) {
      fail(program.name + " still runs " + std::to_string(patience.count()) +
           " ms after SIGTERM; killed");
      kill_and_reap(program);
    }
  }
  // A program that handles SIGTERM and exits gives its own status; one that dies of the signal
  // gives 128 + 15 = 143.
  return program.status ? shell_status(*program.status) : -1;
}

Outcome finish(Program& program, milliseconds patience) {
  // Closed before waiting, as a program that reads to the end of its input would otherwise not
  // finish.
  close_input(program);
  if (program.pid > 0 && !wait_for_exit(program, patience)) {
    fail(program.name + " did not end within " + std::to_string(patience.count()) +
         " ms; killed\n" + output_of(program));
    kill_and_reap(program);
  }
  Outcome outcome;
  if (program.status) outcome.status = shell_status(*program.status);
  // Read only after the program has ended or been killed, so the files hold all that it wrote
  // itself.
  outcome.out = standard_output(program);
  outcome.err = standard_error(program);
  return outcome;
}

Outcome run_to_end(const std::vector<std::string>& argv, const SpawnOptions& options,
                   milliseconds patience) {
  Program program = spawn(argv, options);
  // The outcome holds the output as text, so it stays valid when the record and its directory go
  // on return.
  return finish(program, patience);
}

std::string standard_output(const Program& program) {
  return program.stdout_path.empty() ? std::string() : read_file(program.stdout_path);
}

std::string standard_error(const Program& program) {
  return program.stderr_path.empty() ? std::string() : read_file(program.stderr_path);
}

std::string output_of(const Program& program) {
  return "stdout of " + program.name + ":\n" + standard_output(program) + "stderr:\n" +
         standard_error(program);
}

}  // namespace harness
