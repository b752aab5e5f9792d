// treskel: shows what one event device is and what it sends.  It prints a
// report of the device (driver version, identity and bus, name, and every
// event type and code it declares, by name, with the ranges of its absolute
// axes), then one line per event until the process is ended.
//
// The program only reads: it never grabs the device, writes to it or changes
// its settings, and it installs no signal handlers.
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "event_line.h"
#include "names.h"

namespace {

constexpr char kUsage[] = "Usage: treskel event_device_file";

constexpr std::size_t kTypeMapBytes = 31;   // bits 0x00-0x1e are examined, 31 never is
constexpr std::size_t kCodeMapBytes = 256;  // 2048 codes, more than any type has
constexpr std::size_t kNameBytes = 256;
constexpr std::size_t kBatchRecords = 64;

// The first five fields of input_absinfo.  The request names exactly these
// 20 bytes, so the resolution is neither asked for nor shown.
struct AxisRecord {
  std::int32_t value;
  std::int32_t minimum;
  std::int32_t maximum;
  std::int32_t fuzz;
  std::int32_t flat;
};
static_assert(sizeof(AxisRecord) == 20);

constexpr unsigned long code_map_request(unsigned type, std::size_t bytes) {
  return _IOC(_IOC_READ, 'E', 0x20u + type, bytes);
}

constexpr unsigned long axis_request(unsigned axis) {
  return _IOC(_IOC_READ, 'E', 0x40u + axis, sizeof(AxisRecord));
}

static_assert(code_map_request(0, kTypeMapBytes) == 0x801f4520);
static_assert(code_map_request(EV_ABS, kCodeMapBytes) == 0x81004523);
static_assert(axis_request(ABS_Y) == 0x80144541);
static_assert(EVIOCGNAME(kNameBytes) == 0x81004506);

int test_bit(int bit, const std::uint8_t* array) {
  return (array[bit / 8] >> (bit % 8)) & 1;
}

// Every buffer below is cleared before its request and the request's result
// is not looked at: a request that fails shows zeros, an empty name or no
// codes, never what the stack held before.

void print_driver_version(int fd) {
  int version = 0;
  ioctl(fd, EVIOCGVERSION, &version);
  std::printf("evdev driver version: %d.%d.%d\n", version >> 16, (version >> 8) & 0xff,
              version & 0xff);
}

void print_identity(int fd) {
  input_id id{};
  ioctl(fd, EVIOCGID, &id);
  std::printf("vendor 0x%04hx product 0x%04hx version 0x%04hx is on ", id.vendor, id.product,
              id.version);
  if (const char* phrase = bus_phrase(id.bustype)) {
    std::printf("%s\n", phrase);
  } else {
    std::printf("an unknown bus 0x%02hx\n", id.bustype);
  }
}

void print_name(int fd) {
  char name[kNameBytes] = {};
  ioctl(fd, EVIOCGNAME(sizeof name), name);
  // A name of 256 bytes or more arrives cut and unterminated.
  name[sizeof name - 1] = '\0';
  std::printf("%s\n", name);
}

// Lists the labels of the codes of the table that the device declares for
// the type, on one line.  For type 0 the kernel answers with the event-type
// map, so that line follows the bits of EV_SYN and EV_KEY.
void print_event_info(int fd, int type, CodeNames table) {
  std::uint8_t code_map[kCodeMapBytes] = {};
  static_assert(KEY_CNT <= 8 * sizeof code_map);
  ioctl(fd, code_map_request(static_cast<unsigned>(type), sizeof code_map), code_map);
  for (std::size_t code = 0; code < table.size(); ++code) {
    if (test_bit(static_cast<int>(code), code_map)) std::printf("  %s", table[code]);
  }
  std::printf("\n");
}

void print_abs_info(int fd) {
  std::uint8_t code_map[kCodeMapBytes] = {};
  ioctl(fd, code_map_request(EV_ABS, sizeof code_map), code_map);
  for (std::size_t axis = 0; axis < abs_table.size(); ++axis) {
    if (!test_bit(static_cast<int>(axis), code_map)) continue;
    AxisRecord record{};
    ioctl(fd, axis_request(static_cast<unsigned>(axis)), &record);
    std::printf("   %-13s value %d minimum %d maximum %d fuzz %d flat %d\n", abs_table[axis],
                record.value, record.minimum, record.maximum, record.fuzz, record.flat);
  }
}

void print_event_types(int fd) {
  std::uint8_t type_map[kTypeMapBytes] = {};
  ioctl(fd, code_map_request(0, sizeof type_map), type_map);
  for (int type = 0; type < kEventTypeCount; ++type) {
    if (!test_bit(type, type_map)) continue;
    const TypeReport& report = type_report_table[static_cast<std::size_t>(type)];
    std::printf("Event type 0x%02x ", static_cast<unsigned>(type));
    if (report.text == nullptr) {
      std::printf(" (Unknown: 0x%02hx)\n", static_cast<unsigned short>(type));
    } else {
      std::printf("%s\n", report.text);
    }
    switch (report.listing) {
      case Listing::none:
        break;
      case Listing::codes:
        print_event_info(fd, type, code_name_table[static_cast<std::size_t>(type)]);
        break;
      case Listing::axes:
        print_abs_info(fd);
        break;
    }
  }
}

// Pushes out what stdio holds, so a pipe, a pager or a log shows the report
// before the first event and each batch of events as it comes.
bool flush_output() {
  if (std::fflush(stdout) == 0) return true;
  const int error = errno;
  std::fprintf(stderr, "write: standard output: %s\n", std::strerror(error));
  return false;
}

// Prints every whole record the device delivers, batch by batch.  An event
// node delivers whole records only, but a FIFO or standard input keeps no
// write boundaries: the bytes of a record cut by the end of a read are kept
// and completed by the next read, so no record is lost or misread at a
// split.  Bytes short of a record when the input ends are no record, and
// are not printed.  The end of an ordinary file of recorded records ends
// the dump with status 0; a failed read (ENODEV once the device is
// unplugged) is reported and gives status 1, rather than spinning on a
// descriptor that will never deliver again.
int dump_events(int fd, const char* path) {
  input_event batch[kBatchRecords] = {};
  auto* bytes = reinterpret_cast<char*>(batch);
  std::size_t held = 0;  // bytes of a record begun by the last read
  for (;;) {
    const ssize_t got = read(fd, bytes + held, sizeof batch - held);
    if (got < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      std::fprintf(stderr, "read: %s: %s\n", path, std::strerror(error));
      return 1;
    }
    if (got == 0) return 0;
    const std::size_t filled = held + static_cast<std::size_t>(got);
    const std::size_t records = filled / sizeof(input_event);
    for (std::size_t i = 0; i < records; ++i) {
      char line[kEventLineSize];
      const std::size_t length = format_event_line(batch[i], line, sizeof line);
      std::fwrite(line, 1, length, stdout);
    }
    held = filled % sizeof(input_event);
    if (held > 0) std::memmove(bytes, bytes + records * sizeof(input_event), held);
    if (!flush_output()) return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stdout);
    return 1;
  }
  const char* path = argv[1];
  const int fd = open(path, O_RDONLY);
  if (fd < 0) {
    const int error = errno;
    std::fprintf(stderr, "open: %s: %s\n", path, std::strerror(error));
    return 1;
  }
  print_driver_version(fd);
  print_identity(fd);
  print_name(fd);
  print_event_types(fd);
  if (!flush_output()) return 1;
  // The descriptor stays open until the process ends.
  return dump_events(fd, path);
}
