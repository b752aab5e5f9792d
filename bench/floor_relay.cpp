// The least a relay process can do: take the mouse, and copy every batch it
// reads into a virtual device with one write.  The benchmark measures the
// project's relay against this, since any relay pays for the extra process,
// the second device and the two context switches whatever else it does.
//
// Two options rebuild, step by step, what quillane does, so that its own
// overhead can be told from the cost of its duties and of what it saves:
//   --keys        the device also declares Home and End, as quillane's does;
//                 the kernel then treats it as a keyboard and passes its
//                 events through the console's keyboard handler as well.
//   --select      wait in select with a one-second time-out before each
//                 read, as the relays' loop does (it watches every source at
//                 once), and still write the batch in one write.
//   --per-record  as --select, and write each record on its own with a
//                 fresh time stamp, as quillane's emits were written before
//                 it gathered them per pass, instead of the batch in one write.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

int main(int argc, char** argv) {
  bool keys = false, wait_in_select = false, per_record = false;
  int arg = 1;
  for (; arg < argc - 1; ++arg) {
    if (std::strcmp(argv[arg], "--keys") == 0) {
      keys = true;
    } else if (std::strcmp(argv[arg], "--select") == 0) {
      wait_in_select = true;
    } else if (std::strcmp(argv[arg], "--per-record") == 0) {
      wait_in_select = per_record = true;
    } else {
      break;
    }
  }
  if (arg != argc - 1) {
    std::fputs("Usage: floor_relay [--keys] [--select] [--per-record] mouse_device_file\n", stderr);
    return 1;
  }
  int src = open(argv[arg], O_RDONLY);
  int ui = open("/dev/uinput", O_WRONLY);
  if (src < 0 || ui < 0 || ioctl(src, EVIOCGRAB, 1) < 0) {
    std::perror("floor_relay: set-up");
    return 1;
  }
  ioctl(ui, UI_SET_EVBIT, EV_REL);
  for (int code : {REL_X, REL_Y, REL_HWHEEL, REL_WHEEL}) ioctl(ui, UI_SET_RELBIT, code);
  ioctl(ui, UI_SET_EVBIT, EV_KEY);
  for (int code = BTN_LEFT; code <= BTN_EXTRA; ++code) ioctl(ui, UI_SET_KEYBIT, code);
  if (keys) {
    ioctl(ui, UI_SET_KEYBIT, KEY_HOME);
    ioctl(ui, UI_SET_KEYBIT, KEY_END);
  }
  uinput_setup setup{};
  std::snprintf(setup.name, sizeof setup.name, "floor relay%s%s", keys ? " keys" : "",
                per_record ? " per record" : wait_in_select ? " select" : "");
  if (ioctl(ui, UI_DEV_SETUP, &setup) < 0 || ioctl(ui, UI_DEV_CREATE) < 0) {
    std::perror("floor_relay: create");
    return 1;
  }
  input_event batch[64];
  for (;;) {
    if (wait_in_select) {
      fd_set ready;
      FD_ZERO(&ready);
      FD_SET(src, &ready);
      timeval timeout{1, 0};
      if (select(src + 1, &ready, nullptr, nullptr, &timeout) <= 0) continue;
    }
    ssize_t got = read(src, batch, sizeof batch);
    if (got <= 0) return 1;
    if (!per_record) {
      if (write(ui, batch, static_cast<std::size_t>(got)) != got) return 1;
      continue;
    }
    for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof batch[0]); ++i) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      batch[i].input_event_sec = now.tv_sec;
      batch[i].input_event_usec = now.tv_nsec / 1000;
      if (write(ui, &batch[i], sizeof batch[i]) != sizeof batch[i]) return 1;
    }
  }
}
