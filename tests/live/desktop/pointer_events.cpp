// A Wayland client for the desktop bed: one window over the whole screen
// that prints every event its seat's pointer gets, bound at the newest
// version the desktop offers, up to 8.  From version 8 a wheel's scroll
// comes with wl_pointer.axis_value120, in 120ths of a notch, so a
// high-resolution wheel's quarter notch can reach the client as 30;
// weston-eventdemo binds version 7 at most and gets axis_discrete, whole
// notches, instead.
//
//   pointer-events
//
// prints, one a line, in eventdemo's words where eventdemo has the event:
//   seat version: 8 offered: 8
//   enter x: 12.000000, y: 30.000000
//   motion time: 210305, x: 409.000000, y: 359.000000
//   button time: 212398, button: 274, state: pressed
//   axis source: wheel
//   axis value120 axis: 0 value: -30
//   axis discrete axis: 0 value: -1
//   axis time: 209217, axis: vertical, value: -3.750000
//   axis stop time: 215524, axis: vertical
//   pointer frame
// Times are the desktop's, in milliseconds; x and y are the window's
// coordinates.  It runs until the desktop closes the window (status 0) or
// the connection is lost (status 1, with the step's message).
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "xdg-shell-client-protocol.h"

namespace {

// The newest wl_seat this client knows: axis_value120 came with it.
constexpr std::uint32_t newest_seat = 8;

struct Client {
  wl_display* display = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wm_base = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* window = nullptr;
  xdg_toplevel* toplevel = nullptr;
  wl_buffer* buffer = nullptr;
  std::int32_t buffer_width = 0;
  std::int32_t buffer_height = 0;
  // The size the last configure asked for; 0 leaves it to the client.
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool closed = false;
  bool failed = false;
};
Client client;

void report_error(const char* step, int err) {
  std::fprintf(stderr, "%s: %s\n", step, std::strerror(err));
}

const char* axis_name(std::uint32_t axis) {
  return axis == WL_POINTER_AXIS_HORIZONTAL_SCROLL ? "horizontal" : "vertical";
}

// --- the pointer -------------------------------------------------------------

void pointer_enter(void*, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  std::printf("enter x: %f, y: %f\n", wl_fixed_to_double(x), wl_fixed_to_double(y));
}

void pointer_leave(void*, wl_pointer*, std::uint32_t, wl_surface*) {
  std::printf("leave\n");
}

void pointer_motion(void*, wl_pointer*, std::uint32_t time, wl_fixed_t x, wl_fixed_t y) {
  std::printf("motion time: %u, x: %f, y: %f\n", time, wl_fixed_to_double(x),
              wl_fixed_to_double(y));
}

void pointer_button(void*, wl_pointer*, std::uint32_t, std::uint32_t time, std::uint32_t button,
                    std::uint32_t state) {
  std::printf("button time: %u, button: %u, state: %s\n", time, button,
              state == WL_POINTER_BUTTON_STATE_PRESSED ? "pressed" : "released");
}

void pointer_axis(void*, wl_pointer*, std::uint32_t time, std::uint32_t axis, wl_fixed_t value) {
  std::printf("axis time: %u, axis: %s, value: %f\n", time, axis_name(axis),
              wl_fixed_to_double(value));
}

void pointer_frame(void*, wl_pointer*) {
  std::printf("pointer frame\n");
}

// wl_pointer.axis_source's values, in order.
constexpr std::array<const char*, 4> axis_sources = {"wheel", "finger", "continuous", "wheel tilt"};
static_assert(axis_sources.size() == WL_POINTER_AXIS_SOURCE_WHEEL_TILT + 1);

void pointer_axis_source(void*, wl_pointer*, std::uint32_t source) {
  std::printf("axis source: %s\n", source < axis_sources.size() ? axis_sources[source] : "unknown");
}

void pointer_axis_stop(void*, wl_pointer*, std::uint32_t time, std::uint32_t axis) {
  std::printf("axis stop time: %u, axis: %s\n", time, axis_name(axis));
}

void pointer_axis_discrete(void*, wl_pointer*, std::uint32_t axis, std::int32_t discrete) {
  std::printf("axis discrete axis: %u value: %d\n", axis, discrete);
}

void pointer_axis_value120(void*, wl_pointer*, std::uint32_t axis, std::int32_t value120) {
  std::printf("axis value120 axis: %u value: %d\n", axis, value120);
}

constexpr wl_pointer_listener pointer_listener = {
    pointer_enter,         pointer_leave,         pointer_motion,      pointer_button,
    pointer_axis,          pointer_frame,         pointer_axis_source, pointer_axis_stop,
    pointer_axis_discrete, pointer_axis_value120,
};

// wl_pointer.release and wl_seat.release came with versions 3 and 5; before
// them the proxy is only forgotten.
void drop_pointer() {
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(client.pointer)) >= 3) {
    wl_pointer_release(client.pointer);
  } else {
    wl_pointer_destroy(client.pointer);
  }
  client.pointer = nullptr;
}

void drop_seat() {
  if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(client.seat)) >= 5) {
    wl_seat_release(client.seat);
  } else {
    wl_seat_destroy(client.seat);
  }
  client.seat = nullptr;
}

void seat_capabilities(void*, wl_seat* seat, std::uint32_t capabilities) {
  bool has_pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (has_pointer && client.pointer == nullptr) {
    client.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(client.pointer, &pointer_listener, nullptr);
  } else if (!has_pointer && client.pointer != nullptr) {
    drop_pointer();
  }
}

void seat_name(void*, wl_seat*, const char*) {}

constexpr wl_seat_listener seat_listener = {seat_capabilities, seat_name};

// --- the window ----------------------------------------------------------------

// A buffer of the window's size, one colour, in shared memory; false, with
// the step's message, when there is none.
bool make_buffer(std::int32_t width, std::int32_t height) {
  std::int32_t stride = width * 4;
  std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
  int fd = memfd_create("pointer-events", MFD_CLOEXEC);
  if (fd < 0) {
    report_error("memfd_create", errno);
    return false;
  }
  if (ftruncate(fd, static_cast<off_t>(size)) < 0) {
    report_error("ftruncate", errno);
    close(fd);
    return false;
  }
  void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) {
    report_error("mmap", errno);
    close(fd);
    return false;
  }
  std::fill_n(static_cast<std::uint32_t*>(pixels), size / 4, 0xff204060u);
  munmap(pixels, size);
  wl_shm_pool* pool = wl_shm_create_pool(client.shm, fd, static_cast<std::int32_t>(size));
  if (client.buffer != nullptr) wl_buffer_destroy(client.buffer);
  client.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  client.buffer_width = width;
  client.buffer_height = height;
  return true;
}

void window_configure(void*, xdg_surface* window, std::uint32_t serial) {
  xdg_surface_ack_configure(window, serial);
  std::int32_t width = client.width > 0 ? client.width : 1000;
  std::int32_t height = client.height > 0 ? client.height : 700;
  if (client.buffer == nullptr || width != client.buffer_width || height != client.buffer_height) {
    if (!make_buffer(width, height)) {
      client.failed = true;
      return;
    }
  }
  wl_surface_attach(client.surface, client.buffer, 0, 0);
  wl_surface_damage(client.surface, 0, 0, width, height);
  wl_surface_commit(client.surface);
}

constexpr xdg_surface_listener window_listener = {window_configure};

void toplevel_configure(void*, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
  client.width = width;
  client.height = height;
}

void toplevel_close(void*, xdg_toplevel*) {
  client.closed = true;
}

void toplevel_configure_bounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}

void toplevel_wm_capabilities(void*, xdg_toplevel*, wl_array*) {}

constexpr xdg_toplevel_listener toplevel_listener = {
    toplevel_configure, toplevel_close, toplevel_configure_bounds, toplevel_wm_capabilities};

void wm_base_ping(void*, xdg_wm_base* wm_base, std::uint32_t serial) {
  xdg_wm_base_pong(wm_base, serial);
}

constexpr xdg_wm_base_listener wm_base_listener = {wm_base_ping};

// --- the globals ---------------------------------------------------------------

void registry_global(void*, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    client.compositor =
        static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    client.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    client.wm_base =
        static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(client.wm_base, &wm_base_listener, nullptr);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && client.seat == nullptr) {
    std::uint32_t bound = std::min(version, newest_seat);
    client.seat =
        static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, bound));
    wl_seat_add_listener(client.seat, &seat_listener, nullptr);
    std::printf("seat version: %u offered: %u\n", bound, version);
  }
}

void registry_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener registry_listener = {registry_global, registry_global_remove};

// The desktop's globals, bound; false, saying what is missing, otherwise.
bool bind_globals(wl_registry* registry) {
  wl_registry_add_listener(registry, &registry_listener, nullptr);
  if (wl_display_roundtrip(client.display) < 0) {
    report_error("wl_display_roundtrip", errno);
    return false;
  }
  const char* missing = client.compositor == nullptr ? "wl_compositor"
                        : client.shm == nullptr      ? "wl_shm"
                        : client.wm_base == nullptr  ? "xdg_wm_base"
                        : client.seat == nullptr     ? "wl_seat"
                                                     : nullptr;
  if (missing != nullptr) {
    std::fprintf(stderr, "pointer-events: the desktop offers no %s\n", missing);
    return false;
  }
  return true;
}

// A window over the whole screen, so that the pointer is in it wherever
// it is; its first configure gives it a buffer.
void open_window() {
  client.surface = wl_compositor_create_surface(client.compositor);
  client.window = xdg_wm_base_get_xdg_surface(client.wm_base, client.surface);
  xdg_surface_add_listener(client.window, &window_listener, nullptr);
  client.toplevel = xdg_surface_get_toplevel(client.window);
  xdg_toplevel_add_listener(client.toplevel, &toplevel_listener, nullptr);
  xdg_toplevel_set_title(client.toplevel, "pointer-events");
  xdg_toplevel_set_app_id(client.toplevel, "pointer-events");
  xdg_toplevel_set_fullscreen(client.toplevel, nullptr);
  wl_surface_commit(client.surface);
}

}  // namespace

int main() {
  // A line at a time, so that each event is in the file when the bed reads it.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  client.display = wl_display_connect(nullptr);
  if (client.display == nullptr) {
    report_error("wl_display_connect", errno);
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(client.display);
  int status = 1;
  if (bind_globals(registry)) {
    open_window();
    while (!client.closed && !client.failed && wl_display_dispatch(client.display) >= 0) {
    }
    if (client.closed) {
      status = 0;
    } else if (!client.failed) {
      report_error("wl_display_dispatch", errno);
    }
  }
  if (client.pointer != nullptr) drop_pointer();
  if (client.buffer != nullptr) wl_buffer_destroy(client.buffer);
  if (client.toplevel != nullptr) xdg_toplevel_destroy(client.toplevel);
  if (client.window != nullptr) xdg_surface_destroy(client.window);
  if (client.surface != nullptr) wl_surface_destroy(client.surface);
  if (client.seat != nullptr) drop_seat();
  if (client.wm_base != nullptr) xdg_wm_base_destroy(client.wm_base);
  if (client.shm != nullptr) wl_shm_destroy(client.shm);
  if (client.compositor != nullptr) wl_compositor_destroy(client.compositor);
  wl_registry_destroy(registry);
  wl_display_disconnect(client.display);
  return status;
}
