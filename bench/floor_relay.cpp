// The least a relay process can do: take the mouse, and copy every batch it
// reads into a virtual device with one write.  The benchmark measures the
// project's relay against this, since any relay pays for the extra process,
// the second device and the two context switches whatever else it does.
// With --keys the device also declares Home and End, as quillane's does:
// the kernel then treats it as a keyboard and passes its events through the
// console's keyboard handler too, a cost of the device and not of the relay.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv) {
  bool keys = argc == 3 && std::strcmp(argv[1], "--keys") == 0;
  if (argc != 2 && !keys) {
    std::fputs("Usage: floor_relay [--keys] mouse_device_file\n", stderr);
    return 1;
  }
  int src = open(argv[argc - 1], O_RDONLY);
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
  std::strcpy(setup.name, keys ? "floor relay with keys" : "floor relay");
  if (ioctl(ui, UI_DEV_SETUP, &setup) < 0 || ioctl(ui, UI_DEV_CREATE) < 0) {
    std::perror("floor_relay: create");
    return 1;
  }
  input_event batch[64];
  for (;;) {
    ssize_t got = read(src, batch, sizeof batch);
    if (got <= 0 || write(ui, batch, static_cast<std::size_t>(got)) != got) return 1;
  }
}
