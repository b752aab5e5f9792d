// Command line, lifecycle, event loop and SIGTERM handling of a relay
// program.  The program is this framework plus the one handler linked in.
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "relay.h"

std::atomic<std::int32_t> running{kNotStarted};

namespace {

constexpr int kBatchRecords = 64;
constexpr const char kStdinName[] = "-";

// The words of print_usage and the version text are the program's interface:
// scripts and packagers read them, so they are kept literally here.
constexpr const char kFrameworkLine[] = "based on velmora version 0.1\n\n";
constexpr const char kAuthorship[] = "Written by the velmora authors.\n";
constexpr const char kLicence[] =
    "This is free software under the MIT License; there is NO warranty.\n";

bool is_word(const char* word, const char* short_form, const char* long_form) {
  return std::strcmp(word, short_form) == 0 || std::strcmp(word, long_form) == 0;
}

const char* display_name(const char* path) {
  return std::strcmp(path, kStdinName) == 0 ? "standard input" : path;
}

void print_version() {
  std::printf("%s\n%s", version_information, kFrameworkLine);
  std::fputs(kAuthorship, stdout);
  std::fputs(kLicence, stdout);
}

void install_term_handler() {
  sigset_t set;
  sigemptyset(&set);
  // No SA_RESTART: a SIGTERM must also end a source open that blocks (a FIFO
  // waiting for its writer), not only the loop's wait.
  struct sigaction action {};
  action.sa_handler = term_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, nullptr);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// What the command line asks for once it has been read.
enum class Request { run, usage, version, misuse };

Request parse_command_line(int argc, char** argv, const char** uinput_path,
                           const char** names, int* count) {
  if (argc < 2) return Request::misuse;
  *uinput_path = "/dev/uinput";
  *count = 0;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (is_word(word, "-h", "--help")) return Request::usage;
    if (is_word(word, "-v", "--version")) return Request::version;
    if (is_word(word, "-u", "--uinput_device")) {
      if (i + 1 >= argc) return Request::misuse;
      *uinput_path = argv[++i];
      continue;
    }
    names[(*count)++] = word;
  }
  return *count == 0 ? Request::misuse : Request::run;
}

// Closes the first `opened` sources, in list order.  A descriptor named twice
// is closed twice; the second close fails harmlessly and is not looked at.
void close_sources(int opened, const int* fds) {
  for (int i = 0; i < opened; ++i) close(fds[i]);
}

// How opening the sources ended.
enum class Opened { all, failed, stopped };

// Opens every source in list order ("-" is standard input, not opened).
// Returns with *opened set to the number of descriptors that are open.
Opened open_sources(int count, const char* const* names, int* fds, int* opened) {
  for (*opened = 0; *opened < count; ++*opened) {
    const char* path = names[*opened];
    int fd = 0;
    if (std::strcmp(path, kStdinName) != 0) {
      fd = open(path, O_RDONLY);
      while (fd < 0 && errno == EINTR) {
        if (running.load() <= 0) return Opened::stopped;
        fd = open(path, O_RDONLY);
      }
      if (fd < 0) {
        report_errno("open", path, errno);
        return Opened::failed;
      }
    }
    fds[*opened] = fd;
    if (fd >= FD_SETSIZE) {
      // select cannot watch it; refusing is the only sound answer.
      ++*opened;
      report("open", path, "descriptor beyond the select limit of 1024 sources");
      return Opened::failed;
    }
  }
  return Opened::all;
}

}  // namespace

void print_usage(FILE* out) {
  std::fprintf(out,
               "Usage: %s [options] device [devices...]\n\n%s\nOptions:\n"
               "  -h, --help: print this message\n"
               "  -v, --version: print version information\n"
               "  -u file_name, --uinput_device file_name: set uinput device name\n",
               name, description);
}

// runs in signal context: one store to a lock-free atomic, nothing else.
void term_handler(int signo) { running.store(-signo); }

LoopEnd event_loop(int count, const int* fds, const char* const* names, HandlerState* state) {
  // The sources still watched.  A descriptor named twice is in the set once
  // and is read once per pass; a source that ended or failed leaves the set,
  // so a dead device can never make the wait return at once forever.
  fd_set watched;
  FD_ZERO(&watched);
  int watching = 0;
  int highest = 0;
  for (int i = 0; i < count; ++i) {
    int fd = fds[i];
    if (fd > highest) highest = fd;
    if (fd < 0 || fd >= FD_SETSIZE || FD_ISSET(fd, &watched)) continue;
    FD_SET(fd, &watched);
    ++watching;
  }

  input_event records[kBatchRecords];
  bool failed = false;
  bool primary_gone = false;
  for (;;) {
    if (running.load() <= 0) return LoopEnd::stopped;
    if (primary_gone || watching == 0) {
      return failed ? LoopEnd::source_lost : LoopEnd::sources_ended;
    }

    timeval timeout{1, 0};
    fd_set ready = watched;
    if (select(highest + 1, &ready, nullptr, nullptr, &timeout) <= 0) continue;

    for (int i = 0; i < count; ++i) {
      int fd = fds[i];
      if (fd < 0 || fd >= FD_SETSIZE || !FD_ISSET(fd, &ready)) continue;
      FD_CLR(fd, &ready);

      ssize_t got = read(fd, records, sizeof records);
      if (got < 0) {
        int err = errno;
        if (err == EINTR || err == EAGAIN) continue;
        report_errno("read", display_name(names[i]), err);
        failed = true;
      }
      if (got <= 0) {
        FD_CLR(fd, &watched);
        --watching;
        if (fd == fds[0]) primary_gone = true;
        continue;
      }

      // Bytes of an incomplete trailing record are dropped.
      auto whole = static_cast<std::size_t>(got) / sizeof(input_event);
      for (std::size_t r = 0; r < whole; ++r) handle_event(fd, state, records[r]);
    }
  }
}

// The two arrays sized by the argument count, kept until the process exits.
// Held here rather than in main's frame, so they stay reachable after main
// returns and a leak checker does not count them as lost.
static const char** names;
static int* fds;

int main(int argc, char** argv) {
  names =
      static_cast<const char**>(std::calloc(static_cast<std::size_t>(argc), sizeof(const char*)));
  fds = static_cast<int*>(std::calloc(static_cast<std::size_t>(argc), sizeof(int)));
  if (names == nullptr || fds == nullptr) {
    report_errno("main", nullptr, errno);
    return 1;
  }

  install_term_handler();

  const char* uinput_path = nullptr;
  int count = 0;
  switch (parse_command_line(argc, argv, &uinput_path, names, &count)) {
    case Request::usage:
      print_usage(stdout);
      return 0;
    case Request::version:
      print_version();
      return 0;
    case Request::misuse:
      print_usage(stderr);
      return 1;
    case Request::run:
      break;
  }

  uinput_open(uinput_path);

  int opened = 0;
  int status = 0;
  switch (open_sources(count, names, fds, &opened)) {
    case Opened::all: {
      HandlerState* state = init_event_handler(count, fds);
      LoopEnd end = event_loop(count, fds, names, state);
      finalize_event_hander(state);
      status = end == LoopEnd::source_lost ? 1 : 0;
      break;
    }
    case Opened::failed:
      status = 1;
      break;
    case Opened::stopped:
      break;
  }
  close_sources(opened, fds);
  uinput_close();
  return status;
}
