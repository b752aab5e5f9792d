// The test harness's readiness rule for the live scenarios, whose checks are
// shell: the same rule as the VM cases' wait_until_idle, applied once.
//
//   waits-for-input PID [NODE...]
//
// exits 0 when the process holds every NODE open and waits for input by the
// rule of tests/harness/process_state.h: asleep in a wait for input, not
// stopped, no timer of its own armed.  A relay gets there only with its
// sources open and its handler initialised (quillane's grab taken,
// vantorel's tick timer armed).  Otherwise it prints what it saw, where the
// process waits included, and exits 1; 2 for a wrong command line.  The
// shell's `eventually` asks again until it holds.
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "process_state.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: waits-for-input PID [NODE...]\n");
    return 2;
  }
  char* end = nullptr;
  long number = std::strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || number <= 0) {
    std::fprintf(stderr, "waits-for-input: not a process id: %s\n", argv[1]);
    return 2;
  }
  auto pid = static_cast<pid_t>(number);
  if (harness::state_of(pid) == '?') {
    std::printf("%ld is not running\n", number);
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    if (!harness::holds_open(pid, argv[i])) {
      std::printf("%ld does not hold %s\n", number, argv[i]);
      return 1;
    }
  }
  if (!harness::idle(pid)) {
    std::printf("%ld does not wait for input: %s\n", number, harness::where_it_waits(pid).c_str());
    return 1;
  }
  return 0;
}
