// The life of a relay program: command line, uinput node, sources, device,
// handler, loop, and the one teardown path in reverse order of set-up.
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hand_over.h"
#include "relay.h"
#include "source_state.h"

namespace {

void install_term_handler() {
  sigset_t set;
  sigemptyset(&set);
  // No SA_RESTART: a SIGTERM must end any call that blocks, not only the
  // loop's wait, so that the run flag is looked at again.
  struct sigaction action {};
  action.sa_handler = term_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGTERM, &action, nullptr);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Closes the first `opened` sources, in list order.  A descriptor named twice
// is closed twice; the second close fails harmlessly and is not looked at.
void close_sources(int opened, const int* fds) {
  for (int i = 0; i < opened; ++i) close(fds[i]);
}

// Makes the virtual device with SIGTERM held back.  The kernel takes the
// input core's lock interruptibly while it creates the device, so a SIGTERM
// that came just then would make the creation fail, and the relay would run
// on without a device and say uinput was missing.  Held back, the signal is
// delivered as soon as set-up is over and still ends the run.
void make_device(const char* path, int count, const int* fds) {
  sigset_t term;
  sigset_t before;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  bool held = sigprocmask(SIG_BLOCK, &term, &before) == 0;
  if (!held) report_errno("sigprocmask", nullptr, errno);
  uinput_create(path, count, fds);
  if (held && sigprocmask(SIG_SETMASK, &before, nullptr) != 0) {
    report_errno("sigprocmask", nullptr, errno);
  }
}

// Set-up is done, with or without a device: the loop may run.  A SIGTERM
// that came during the command line or set-up has already stored its stop
// request, so only the initial value may become "running".
void start_running() {
  std::int32_t expected = kNotStarted;
  running.compare_exchange_strong(expected, 1);
}

// How opening the sources ended.
enum class Opened { all, failed, missing };

// Whether a failed open means the device is not there (never plugged in, or
// unplugged on the way) rather than that it may not or cannot be read.
bool is_absent(int err) {
  return err == ENOENT || err == ENODEV;
}

// What a source that opened is: something to read records from, or a
// character device of another driver than evdev.
enum class Kind { readable, not_event_device, gone };

// A character device must be an event node: any other (mousedev's
// /dev/input/mouseN and /dev/input/mice, which send PS/2 packets, a
// terminal, /dev/null) would be read as records of garbage, or of nothing.
// Only evdev answers its version request; another driver refuses a request
// it does not know, and reads nothing of it.  Pipes, FIFOs and files are
// read as records.
Kind kind_of(int fd) {
  struct stat st {};
  if (fstat(fd, &st) < 0 || !S_ISCHR(st.st_mode)) return Kind::readable;
  int version = 0;
  for (;;) {
    // evdev takes the device's lock interruptibly.
    if (ioctl(fd, EVIOCGVERSION, &version) >= 0) return Kind::readable;
    if (errno != EINTR) break;
  }
  return errno == ENODEV ? Kind::gone : Kind::not_event_device;
}

// Opens one source read-only, or returns -1 with errno set.  The open never
// waits: a FIFO's blocking open waits for a writer, and a SIGTERM that came
// just before it began would be used up, leaving it waiting for ever.  A
// FIFO without a writer yet is then a source with nothing to read: select
// does not report it until a writer writes or closes.  Reads stay blocking,
// as the loop expects of a source select reported ready.  A terminal named
// as a source does not become the controlling terminal.
int open_source(const char* path) {
  int fd = -1;
  do {
    fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Opens every source in list order ("-" is standard input, not opened).
// Returns with *opened set to the number of descriptors that are open.
// Standard input that was not open when the program started fails like a
// source that cannot be opened: descriptor 0 is then nobody's, or has since
// been given to the uinput node or to another source, and watching it would
// wait on the wrong thing or on nothing at all.
Opened open_sources(int count, const char* const* names, bool standard_input_open, int* fds,
                    int* opened) {
  for (*opened = 0; *opened < count; ++*opened) {
    const char* path = names[*opened];
    bool is_standard_input = std::strcmp(path, "-") == 0;
    int fd = STDIN_FILENO;
    if (is_standard_input) {
      if (!standard_input_open) {
        report_errno("open", "standard input", EBADF);
        return Opened::failed;
      }
    } else {
      fd = open_source(path);
      if (fd < 0) {
        int err = errno;
        report_errno("open", path, err);
        return is_absent(err) ? Opened::missing : Opened::failed;
      }
    }
    fds[*opened] = fd;
    if (!is_standard_input) {
      switch (kind_of(fd)) {
        case Kind::readable:
          break;
        case Kind::gone:
          ++*opened;
          report_errno("open", path, ENODEV);
          return Opened::missing;
        case Kind::not_event_device:
          ++*opened;
          report_error("open", path, "not an event device (name a /dev/input/event* node)");
          return Opened::failed;
      }
    }
    if (fd >= FD_SETSIZE) {
      // select cannot watch it; refusing is the only sound answer.  The
      // limit is on the number, which inherited descriptors can push up with
      // only a few sources.
      ++*opened;
      char text[96];
      std::snprintf(text, sizeof text,
                    "descriptor number %d is too high for select, which watches 0 to %d", fd,
                    FD_SETSIZE - 1);
      report_error("open", path, text);
      return Opened::failed;
    }
  }
  return Opened::all;
}

// The status follows what ended the run: SIGTERM or the first source's end
// of file is a success, the first source's read error or a wait that failed
// is a failure, and the first source's unplug has a status of its own.  A
// later source that failed was reported and left out; it is no part of it.
int exit_status(LoopEnd end) {
  switch (end) {
    case LoopEnd::stopped:
    case LoopEnd::sources_ended:
      return 0;
    case LoopEnd::source_lost:
    case LoopEnd::wait_failed:
      return 1;
    case LoopEnd::primary_unplugged:
      return kStatusDeviceGone;
  }
  return 1;
}

// The status of a run that printed a text on request: a text that could not
// be written (a full disk, a closed pipe) is a failure, or a script would
// take the empty or cut text for the answer.  stdio may have met the error
// while printing, so its error flag is asked as well as the final flush.
int text_written() {
  errno = 0;
  bool flushed = std::fflush(stdout) == 0;
  int err = errno;
  if (flushed && std::ferror(stdout) == 0) return 0;
  report_errno("write", "standard output", err != 0 ? err : EIO);
  return 1;
}

// The whole life of the process after its lists exist; returns the exit status.
int run(int argc, char** argv, const char** names, int* fds, SourceBatch* batches,
        SourceState* sources) {
  // Asked before anything is opened, while descriptor 0 can only be the one
  // the program was started with.
  bool standard_input_open = fcntl(STDIN_FILENO, F_GETFD) >= 0;
  install_term_handler();

  const char* uinput_path = nullptr;
  int count = 0;
  switch (parse_command_line(argc, argv, &uinput_path, names, &count)) {
    case Request::usage:
      print_usage(stdout);
      return text_written();
    case Request::version:
      print_version();
      return text_written();
    case Request::misuse:
      print_usage(stderr);
      return 1;
    case Request::run:
      break;
  }

  // The node first, so that a relay without one says so before anything
  // else; the device itself once the sources are open, for the handler to
  // declare what they have.  Made after them, the device cannot be one of
  // them: a source's freed node is never the relay's own.
  uinput_open(uinput_path);

  int opened = 0;
  int status = 0;
  switch (open_sources(count, names, standard_input_open, fds, &opened)) {
    case Opened::all: {
      // Before the handler looks at the sources: their stamps are then on
      // the clock the loop orders by, and the view starts from what they
      // hold at open.
      for (int i = 0; i < count; ++i) watch_source(sources[i], fds[i]);
      for (int i = 1; i < count; ++i) take_axes_of_first(sources[i], sources[0]);
      make_device(uinput_path, count, fds);
      start_running();
      HandlerState* state = init_event_handler(count, fds);
      if (state == nullptr) {
        // The handler refused the sources, and said why.
        status = 1;
        break;
      }
      LoopEnd end = event_loop(count, fds, names, state, batches, sources);
      finalize_event_hander(state);
      status = exit_status(end);
      break;
    }
    case Opened::failed:
      status = 1;
      break;
    case Opened::missing:
      status = kStatusDeviceGone;
      break;
  }
  close_sources(opened, fds);
  uinput_close();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // The lists are sized by the argument count and live until the end: the
  // names, the descriptors, and a batch and a view for every source.
  auto words = static_cast<std::size_t>(argc);
  auto* names = static_cast<const char**>(std::calloc(words, sizeof(const char*)));
  auto* fds = static_cast<int*>(std::calloc(words, sizeof(int)));
  auto* batches = static_cast<SourceBatch*>(std::calloc(words, sizeof(SourceBatch)));
  auto* sources = static_cast<SourceState*>(std::calloc(words, sizeof(SourceState)));
  int status = 1;
  if (names == nullptr || fds == nullptr || batches == nullptr || sources == nullptr) {
    report_errno("main", nullptr, errno);
  } else {
    status = run(argc, argv, names, fds, batches, sources);
  }
  std::free(sources);
  std::free(batches);
  std::free(fds);
  std::free(names);
  return status;
}
