# The desktop scenarios' shared part, sourced after checks.sh: the seat
# user's clients, the test devices that feed the relays, weston-eventdemo as
# the oracle and the reading of what it printed, and the pictures of the
# screen.  A scenario sets $tmp (its scratch directory), $transcript
# (eventdemo's output) and $wayland_display before it calls these.

seat_home=/home/seat
runtime=/run/user/$(id -u seat)

# as_seat COMMAND...: runs a client of the seat user's desktop.
as_seat() {
  setpriv --reuid=seat --regid=seat --init-groups \
    env HOME=$seat_home XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$wayland_display" "$@"
}

# log_has FILE TEXT: the compositor's log has a line with the text; if not,
# its last lines are shown, so that a compositor that does not come up says
# why.
log_has() {
  grep -F -- "$2" "$1" || {
    echo "no line \"$2\" in $1; its last lines:"
    tail -n 25 "$1" 2>&1
    return 1
  }
}

# --- the test devices ------------------------------------------------------------

# plug KIND: a test device (pad, mouse or keyboard) made with libevdev; its
# node is then $(node KIND).
plug() {
  mkfifo "/run/live-$1.ctl"
  live-device "$1" "/run/live-$1.ctl" >"/run/live-$1.node" 2>"$tmp/live-$1.err" &
  eventually "the test $1 is plugged in" test -s "/run/live-$1.node"
}

node() {
  cat "/run/live-$1.node"
}

# send KIND RECORD...: records such as "EV_REL REL_X 5" from the test device.
send() {
  local kind=$1
  shift
  printf '%s\n' "$@" >"/run/live-$kind.ctl"
}

# --- eventdemo -------------------------------------------------------------------

# eventdemo's lines, for example:
#   motion time: 210305, x: 409.000000, y: 359.000000
#   button time: 212398, button: 272, state: pressed, x: 589, y: 179
#   axis source: wheel
#   axis discrete axis: 0 value: 1
#   axis time: 209217, axis: vertical, value: 10.000000
#   axis stop time: 215524, axis: vertical
#   key key: 17, unicode: 119, state: pressed, modifiers: 0x4
# Times are the compositor's, in milliseconds; x and y are surface
# coordinates.  Each pointer event ends with a "pointer frame" line.

start_eventdemo() {
  section "weston-eventdemo"
  # Line-buffered, so that every event is in the file when it is printed.
  as_seat stdbuf -oL weston-eventdemo "$@" >"$transcript" 2>"$tmp/eventdemo.err" &
  eventdemo_pid=$!
  eventually "eventdemo's window is drawn" grep -q '^redraw' "$transcript"
  # "focus" is its keyboard focus coming (with the pointer's position).
  eventually "and has the keyboard focus" grep -q '^focus x:' "$transcript"
}

# mark: the number of lines eventdemo has printed so far.
mark() {
  wc -l <"$transcript"
}

# between FROM TO: eventdemo's lines after line FROM up to line TO (or to
# the end) as "N:line", N the line's number, without their commas and
# without the frame lines.  Patterns below match such lines.
between() {
  awk -v from="$1" -v to="${2:-0}" \
    'NR > from && (to == 0 || NR <= to) && $0 != "pointer frame" { gsub(/,/, ""); print NR ":" $0 }' \
    "$transcript"
}

# line_after MARK PATTERN: the number of the first line after the mark that
# matches; fails, showing what was printed, when there is none yet.
line_after() {
  local found
  found=$(between "$1" | grep -E -m 1 -- "^[0-9]+:$2" | cut -d: -f1)
  [ -n "$found" ] || {
    echo "no line /$2/ after line $1; eventdemo printed:"
    between "$1" | tail -n 12
    return 1
  }
  echo "$found"
}

# printed MARK PATTERN: there is such a line after the mark (for eventually).
printed() {
  local out
  out=$(line_after "$@") || { echo "$out"; return 1; }
}

# count_of FROM TO PATTERN
count_of() {
  between "$1" "$2" | grep -c -E -- "^[0-9]+:$3" || true
}

# at_least MARK PATTERN N: N or more such lines after the mark (for eventually).
at_least() {
  local count
  count=$(count_of "$1" 0 "$2")
  [ "$count" -ge "$3" ] || { echo "$count lines /$2/ after line $1, not $3"; return 1; }
}

# transcript_of WHAT FROM TO: the lines as eventdemo printed them, for the
# record, a run of the same line (a key's repeat) given once with its count.
transcript_of() {
  echo "# eventdemo, $1:"
  awk -v from="$2" -v to="$3" 'NR > from && NR <= to && $0 != "pointer frame"' "$transcript" |
    uniq -c | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); print "#   " $0 (n > 1 ? "   (" n " lines)" : "") }'
}

# --- the screen --------------------------------------------------------------------

# picture NAME [UNLIKE]: the screen once it has settled (two dumps in a row
# the same; with UNLIKE, also unlike that picture), taken by qemu's monitor
# into the share and named for the runner in a "live-picture:" line.
# $picture is the file.
picture() {
  local name=$1 unlike=${2:-} try=1 previous=""
  while :; do
    monitor "screendump @work@/share/$name-$try.ppm"
    [ -s "$name-$try.ppm" ] || { fail "picture $name: no screen dump"; return 1; }
    if [ -n "$previous" ] && cmp -s "$previous" "$name-$try.ppm" &&
      { [ -z "$unlike" ] || ! cmp -s "$unlike" "$name-$try.ppm"; }; then
      break
    fi
    if [ $try -ge 30 ]; then
      fail "picture $name: the screen does not settle${unlike:+ on something new}"
      return 1
    fi
    previous=$name-$try.ppm
    try=$((try + 1))
  done
  picture=$name-$try.ppm
  echo "live-picture: $name $picture"
  pass "picture $name: the screen settled${unlike:+ on something new} ($try dumps)"
}
