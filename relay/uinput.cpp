// The virtual output device: set-up and removal through the uinput driver,
// and the two emit operations every handler writes through.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "relay.h"

static_assert(sizeof(uinput_user_dev) == 1116, "the description is one 1116-byte write");
static_assert(UI_SET_EVBIT == 0x40045564 && UI_SET_KEYBIT == 0x40045565 &&
              UI_SET_RELBIT == 0x40045566);
static_assert(UI_DEV_CREATE == 0x5501 && UI_DEV_DESTROY == 0x5502);
static_assert(UI_GET_VERSION == 0x8004552d);

std::atomic<int> ui_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

// The uinput node from its open until the device is made on it; ui_fd takes
// it over then, so ui_fd is not negative exactly while the device exists.
static int node_fd = -1;

static void say_set_up_failed() {
  std::fputs(
      "uinput initialization failed. Make sure uinput module is loaded or available in the "
      "kernel.  Continue anyway.\n",
      stdout);
  std::fflush(stdout);
}

static void close_node() {
  close(node_fd);
  node_fd = -1;
}

// Opens the node and checks it, or reports why not; -1 when there is no node to use.
// Nothing is written to a node before it has shown itself to be uinput: the
// 1116-byte description would overwrite the start of an ordinary file, and
// would reach whatever else a mistyped path names (a terminal, the kernel's
// log, a printer).  A terminal opened here must not become the relay's
// controlling terminal, and no program the relay might start inherits it.
static int open_node(const char* path) {
  int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    report_errno("open", path, errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) < 0) {
    report_errno("open", path, errno);
    close(fd);
    return -1;
  }
  if (!S_ISCHR(st.st_mode)) {
    report_error("open", path, "not a character device");
    close(fd);
    return -1;
  }
  // Only the uinput driver answers its version request; every other driver
  // refuses a request it does not know, and reads nothing of it.
  unsigned int version = 0;
  if (ioctl(fd, UI_GET_VERSION, &version) < 0) {
    report_error("open", path, "not a uinput device");
    close(fd);
    return -1;
  }
  return fd;
}

void uinput_open(const char* path) {
  node_fd = open_node(path);
  if (node_fd < 0) say_set_up_failed();
}

// Declares the device, writes its description and creates it; false when a
// step failed (it has been reported and the node closed).
static bool create_device(const char* path, int count, const int* fds) {
  uinput_user_dev dev;
  std::memset(&dev, 0, sizeof dev);
  std::strncpy(dev.name, name, sizeof dev.name - 1);

  set_event_bits(node_fd, count, fds);

  ssize_t written = write(node_fd, &dev, sizeof dev);
  if (written != static_cast<ssize_t>(sizeof dev)) {
    if (written < 0) {
      report_errno("write", path, errno);
    } else {
      report_error("write", path, "short write of the device description");
    }
    close_node();
    return false;
  }
  if (ioctl(node_fd, UI_DEV_CREATE) < 0) {
    report_errno("ioctl", path, errno);
    close_node();
    return false;
  }
  return true;
}

void uinput_create(const char* path, int count, const int* fds) {
  if (node_fd < 0) return;
  if (!create_device(path, count, fds)) {
    say_set_up_failed();
    return;
  }
  ui_fd = node_fd;
  node_fd = -1;
}

bool virtual_device_exists() {
  return ui_fd.load() >= 0;
}

void uinput_close() {
  if (node_fd >= 0) close_node();
  if (ui_fd < 0) return;
  ioctl(ui_fd, UI_DEV_DESTROY);
  close(ui_fd);
  ui_fd = -1;
}

// ---- emitting ---------------------------------------------------------------
//
// While the loop hands one pass over to the handler, the records the handler
// emits are gathered and go to the device in one write when the pass has
// been handed over, or sooner when the buffer is full: one system call per
// pass instead of one per record.  The kernel delivers a frame to readers
// only at its SYN_REPORT, so readers see the same frames as before.
//
// vantorel's tick emits from a signal handler, at any moment: in the middle
// of a pass, of another emit, or of the write of the gathered records.  Who
// may touch the buffer is therefore decided by one lock-free atomic, never
// by a lock, and nobody ever waits for it:
//
//   kWriteAtOnce  no pass is being handed over; every emit writes its own
//                 record at once, and the buffer is empty;
//   kFree         a pass is under way and nobody is touching the buffer;
//   kClaimed      one emit, or the end of the pass, is appending to the
//                 buffer or writing it out.
//
// Only the holder of the claim, taken from kFree with one compare-and-swap,
// reads or writes `gathered` and `gathered_count`.  An emit that finds the
// state anything but kFree writes its own record at once: so a tick that
// interrupts the main flow while it holds the claim never touches the
// buffer the interrupted code is filling or writing.  A tick that comes
// while the claim is free takes it as the main flow would, appends and
// gives it back before it returns; the interrupted main flow held nothing,
// so the two can never meet inside the buffer.  Its records then go out
// with the pass, in the order the emits were made.  A tick that finds the
// claim held writes its frame at once, ahead of the records the pass has
// gathered and not yet written: so at most one tick's frame overtakes the
// pass it interrupted.
constexpr std::int32_t kWriteAtOnce = 0;
constexpr std::int32_t kFree = 1;
constexpr std::int32_t kClaimed = 2;
static std::atomic<std::int32_t> gather_state{kWriteAtOnce};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

// Twice a read's batch: quillane emits at most two records for each it reads.
constexpr std::size_t kGatherRecords = 2 * kBatchRecords;
static input_event gathered[kGatherRecords];
static std::size_t gathered_count = 0;

// runs in signal context: no allocation, no stdio.
// Writes "N records lost" into text, which has room for it.
static void say_lost(char* text, std::size_t lost) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[n++] = static_cast<char>('0' + lost % 10);
    lost /= 10;
  } while (lost > 0);
  std::size_t used = 0;
  while (n > 0) text[used++] = digits[--n];
  std::memcpy(text + used, " records lost", sizeof " records lost");
}

// runs in signal context: no allocation, no stdio, one message per failure.
// Writes the records with as few writes as the descriptor allows: a short
// write is followed by the rest, since the kernel stopped for a reason of
// its own (a signal, a full pipe) that may be gone.  A write that fails, or
// writes nothing, ends it: the records not written are lost, and one
// "send_event" report says so, with their number when it is more than one.
static void write_records(int fd, const input_event* records, std::size_t count) {
  const char* bytes = reinterpret_cast<const char*>(records);
  std::size_t left = count * sizeof(input_event);
  while (left > 0) {
    ssize_t written = write(fd, bytes, left);
    if (written > 0) {
      bytes += written;
      left -= static_cast<std::size_t>(written);
      continue;
    }
    int err = errno;
    if (written < 0 && err == EINTR) continue;
    std::size_t lost = (left + sizeof(input_event) - 1) / sizeof(input_event);
    char object[48];
    if (lost > 1) say_lost(object, lost);
    const char* what = lost > 1 ? object : nullptr;
    if (written < 0) {
      report_errno("send_event", what, err);
    } else {
      report_error("send_event", what,
                   lost > 1 ? "short write of event records" : "short write of an event record");
    }
    return;
  }
}

void start_gathering() {
  gather_state.store(kFree);
}

void write_gathered() {
  // The main flow holds no claim here, and a tick gives back every claim it
  // takes before it returns, so the claim is free.
  std::int32_t expected = kFree;
  if (!gather_state.compare_exchange_strong(expected, kClaimed)) return;
  int fd = ui_fd.load();
  if (gathered_count > 0 && fd >= 0) write_records(fd, gathered, gathered_count);
  gathered_count = 0;
  gather_state.store(kWriteAtOnce);
}

// runs in signal context: no allocation, no stdio, one write per record or
// per batch, lock-free atomics only.
void send_event(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  int fd = ui_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;

  input_event ev{};
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  ev.input_event_sec = now.tv_sec;
  ev.input_event_usec = static_cast<decltype(ev.input_event_usec)>(now.tv_nsec / 1000);
  ev.type = type;
  ev.code = code;
  ev.value = value;

  std::int32_t expected = kFree;
  if (!gather_state.compare_exchange_strong(expected, kClaimed)) {
    // Outside a pass, or the buffer is someone else's right now.
    write_records(fd, &ev, 1);
    return;
  }
  gathered[gathered_count++] = ev;
  if (gathered_count == kGatherRecords) {
    write_records(fd, gathered, gathered_count);
    gathered_count = 0;
  }
  gather_state.store(kFree);
}

// runs in signal context: as send_event.
void report_scroll(std::int32_t amount) {
  // Two's-complement negation without the undefined overflow of -INT32_MIN.
  auto negated = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(amount));
  send_event(EV_REL, REL_WHEEL, negated);
}
