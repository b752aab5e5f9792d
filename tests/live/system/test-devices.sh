# The live system scenarios' test devices, sourced after checks.sh: a gamepad,
# a mouse and a keyboard made through uinput (live-device, one unit each).
# They have no USB parent, so a scaffolding rule gives them the
# /dev/input/by-id names that Debian's rules give the USB hardware they stand
# for, the names the pages' and the README's examples use.
# The caller sets $tmp, a scratch directory.

pad_id=/dev/input/by-id/usb-DragonRise_Inc._Generic_USB_Joystick-event-joystick
mouse_id=/dev/input/by-id/usb-Logitech_USB_Optical_Mouse-event-mouse
keyboard_id=/dev/input/by-id/usb-Topre_REALFORCE_91_JIS-event-kbd
pad_unit="vantorel@$(systemd-escape --path "$pad_id").service"

# --- scaffolding: the test devices ---------------------------------------------

install_test_devices() {
  cat >/etc/udev/rules.d/59-live-test-devices.rules <<EOF
# Test scaffolding: the by-id names of the USB devices the test devices stand for.
SUBSYSTEM=="input", KERNEL=="event*", ATTRS{id/vendor}=="0079", ATTRS{id/product}=="0006", SYMLINK+="${pad_id#/dev/}"
SUBSYSTEM=="input", KERNEL=="event*", ATTRS{id/vendor}=="046d", ATTRS{id/product}=="c077", SYMLINK+="${mouse_id#/dev/}"
SUBSYSTEM=="input", KERNEL=="event*", ATTRS{id/vendor}=="0853", ATTRS{id/product}=="0111", SYMLINK+="${keyboard_id#/dev/}"
EOF
  cat >/etc/systemd/system/live-device@.service <<'EOF'
# Test scaffolding: one test device, plugged in while this runs.
[Unit]
Description=live test device %i
After=systemd-udevd.service modprobe@uinput.service remote-fs.target
Wants=modprobe@uinput.service
[Service]
ExecStartPre=/bin/sh -c 'rm -f /run/live-device-%i.ctl && mkfifo /run/live-device-%i.ctl'
ExecStart=/run/velmora-live/live-device %i /run/live-device-%i.ctl
StandardOutput=truncate:/run/live-device-%i.node
[Install]
WantedBy=multi-user.target
EOF
  systemctl daemon-reload
  udevadm control --reload
}

link_of() {
  case $1 in pad) echo "$pad_id" ;; mouse) echo "$mouse_id" ;; keyboard) echo "$keyboard_id" ;; esac
}

# plug KIND: plugs the device in and waits for its by-id name.
plug() {
  systemctl start "live-device@$1.service"
  eventually "the test $1 is plugged in as $(link_of "$1")" test -e "$(link_of "$1")"
}

# unplug KIND: unplugs it and waits until its name is gone.
unplug() {
  systemctl stop "live-device@$1.service"
  eventually "the test $1 is unplugged" test ! -e "$(link_of "$1")"
}

# send KIND RECORD...: records such as "EV_REL REL_X 5" from the device.
send() {
  local kind=$1
  shift
  send_to "/run/live-device-$kind.ctl" "$@"
}

# relays WHAT UNIT DEVICE_NAME KIND "RECORD..." PATTERN: the records sent
# from the test device come out of the unit's virtual device DEVICE_NAME as
# treskel prints them.
relays() {
  local what=$1 unit=$2 virtual=$3 kind=$4 records=$5 pattern=$6 node source
  # A relay's unit is active once its process runs; it makes its device,
  # then opens its sources (quillane grabs the mouse after that), and what
  # the test device sends before then is lost to it.
  eventually "there is a device called $virtual" count_devices "$virtual" 1 || return
  source=$(readlink -f "$(link_of "$kind")")
  eventually "$unit reads the $kind ($source) in its loop" unit_in_loop "$unit" "$source" || return
  node=$(node_of "$virtual")
  watch_node "$node" "$tmp/watch"
  local record
  while read -r record; do send "$kind" "$record"; done <<<"$records"
  eventually "$what" grep -E -- "$pattern" "$tmp/watch"
  unwatch
}

# rule_unit_active WHAT: the rule's vantorel instance on the plugged-in pad,
# $unit, is active (WHAT says so, with @unit@ for the unit); $node is the
# pad's event node.
rule_unit_active() {
  node=$(readlink -f "$pad_id")
  unit="vantorel@$(systemd-escape --path "$node").service"
  eventually "${1//@unit@/$unit}" is "$unit" active
}
