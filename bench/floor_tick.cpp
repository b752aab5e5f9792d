// The least a timed pointer can do: a 50 ms real-time interval timer whose
// signal handler writes one REL_X record and its SYN_REPORT to a virtual
// device, and nothing else.  Its intervals are the kernel's own limit for
// vantorel's tick.  (Without the SYN_REPORT the input core would hold the
// records back until its buffer filled and pass them on in a heap.)
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

static int ui = -1;

// runs in signal context: one write of one report, nothing else.
static void tick(int) {
  input_event report[2]{};
  report[0].type = EV_REL;
  report[0].code = REL_X;
  report[0].value = 9;
  report[1].type = EV_SYN;
  report[1].code = SYN_REPORT;
  ssize_t ignored = write(ui, report, sizeof report);
  (void)ignored;
}

int main() {
  ui = open("/dev/uinput", O_WRONLY);
  if (ui < 0) {
    std::perror("floor_tick: open: /dev/uinput");
    return 1;
  }
  ioctl(ui, UI_SET_EVBIT, EV_REL);
  ioctl(ui, UI_SET_RELBIT, REL_X);
  ioctl(ui, UI_SET_RELBIT, REL_Y);
  uinput_setup setup{};
  std::strcpy(setup.name, "floor tick");
  if (ioctl(ui, UI_DEV_SETUP, &setup) < 0 || ioctl(ui, UI_DEV_CREATE) < 0) {
    std::perror("floor_tick: create");
    return 1;
  }
  struct sigaction action {};
  action.sa_handler = tick;
  action.sa_flags = SA_RESTART;
  itimerval every{{0, 50000}, {0, 50000}};
  if (sigaction(SIGALRM, &action, nullptr) < 0 || setitimer(ITIMER_REAL, &every, nullptr) < 0) {
    std::perror("floor_tick: timer");
    return 1;
  }
  for (;;) pause();
}
