# The desktop scenarios' shared part, sourced after checks.sh: the seat
# user's clients, the test devices that feed the relays, weston-eventdemo as
# the oracle and the reading of what it printed, and the pictures of the
# screen.  A scenario sets $tmp (its scratch directory), $transcript
# (eventdemo's output) and $wayland_display before it calls these, and
# $oracle where another client's output is the transcript.

seat_home=/home/seat
oracle=eventdemo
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
  send_to "/run/live-$kind.ctl" "$@"
}

# --- the desktop held ------------------------------------------------------------
# libinput makes a high-resolution wheel's scroll of the records' frames, and
# parts them by time: a wheel at rest keeps a quarter notch back until half a
# notch has come, then passes each frame on as it comes, until 500 ms go by
# without one, by the records' stamps or by the clock while it waits.  A
# notch written in one go is stamped well within that, but a desktop that
# read the first half and then waited a moment, as on a busy machine, would
# find the rest after libinput's timer went.  So the desktop is held while the
# notch is written: let go, it finds every frame queued and reads them in one
# go, as from a wheel turned at once, however slow the machine.

# reader_of NODE: the seat user's process that holds NODE open: the desktop.
reader_of() {
  local pid
  for pid in $(pgrep -u seat); do
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -qF -- "-> $1" && { echo "$pid"; return 0; }
  done
  echo "no process of the seat user holds $1"
  return 1
}

# all_stopped PID: every thread of the process is stopped (SIGSTOP).
all_stopped() {
  local task state
  for task in /proc/"$1"/task/*; do
    state=$(sed 's/.*) //' "$task/stat" | cut -d' ' -f1)
    [ "$state" = T ] || { echo "thread ${task##*/} of $1 is in state $state"; return 1; }
  done
}

# sent_while_held WHAT NODE KIND RECORD...: the desktop that reads NODE held
# (SIGSTOP), the records sent from the test device KIND, then a middle
# click; once a reader of NODE of our own (treskel) has the click's
# release, the desktop's queue has every record too, and the desktop is let
# go (SIGCONT), also when a step failed.  The click, sent behind the
# records, marks them done at the client.  Sets $held_stamps to the stamps
# of the records' first and last frames, as treskel saw them.
sent_while_held() {
  local what=$1 node=$2 kind=$3 desktop_pid status=1
  shift 3
  desktop_pid=$(reader_of "$node") || { fail "$what: the desktop reads $node" "$desktop_pid"; return 1; }
  watch_node "$node" "$tmp/held.events"
  kill -STOP "$desktop_pid"
  if eventually "$what: the desktop ($(cat "/proc/$desktop_pid/comm")) is held" all_stopped "$desktop_pid"; then
    send "$kind" "$@" "EV_KEY BTN_MIDDLE 1" "EV_SYN SYN_REPORT 0" "EV_KEY BTN_MIDDLE 0" "EV_SYN SYN_REPORT 0"
    eventually "$what: the records and a middle click wait in the desktop's queue" \
      grep -q 'key code 0x112 .* value 0x0$' "$tmp/held.events" && status=0
  fi
  unwatch
  kill -CONT "$desktop_pid"
  held_stamps=$(grep ': sync code 0x0 ' "$tmp/held.events" | sed -n '1p;$p' | cut -d: -f1 | xargs)
  return $status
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

# wheel_lines FROM TO: the scroll eventdemo printed after line FROM up to
# TO, on one line: each step in 120ths of a notch ("value120 -30", from a
# client of wl_pointer version 8), each discrete step ("discrete -1") and
# each vertical value ("vertical -10"), in order.
wheel_lines() {
  between "$1" "$2" | cut -d: -f2- | tr -d , |
    awk '/^axis value120/ { print "value120", $6 } /^axis discrete/ { print "discrete", $6 }
      /^axis time/ { print $5, $7 + 0 }' | xargs
}

# at_least MARK PATTERN N: N or more such lines after the mark (for eventually).
at_least() {
  local count
  count=$(count_of "$1" 0 "$2")
  [ "$count" -ge "$3" ] || { echo "$count lines /$2/ after line $1, not $3"; return 1; }
}

# nth_line MARK PATTERN N: the number of the Nth line after the mark that
# matches.
nth_line() {
  between "$1" | grep -E -- "^[0-9]+:$2" | sed -n "$3{s/:.*//;p;q}"
}

# --- the pointer -----------------------------------------------------------------
# A stick held until eventdemo has shown so many of its steps is let go only
# after that: a slow machine adds ticks, and the pointer may leave the window
# by however far.  So the cases judge the steps they waited for, witness the
# rest, and bring the pointer back before a click that must land in the
# window.

# rest_second_stick: the pad's second stick back at rest, and its Home button
# behind it.  vantorel reads the pad's records in order, so once eventdemo
# (which has the keyboard focus wherever the pointer is) has Home, no tick
# moves the pointer any more.  Sets $rested to the line of Home's release.
rest_second_stick() {
  local from
  from=$(mark)
  send pad "EV_ABS ABS_Z 127" "EV_ABS ABS_RZ 127" "EV_SYN SYN_REPORT 0" \
    "EV_KEY BTN_THUMB 1" "EV_SYN SYN_REPORT 0" "EV_KEY BTN_THUMB 0" "EV_SYN SYN_REPORT 0"
  eventually "the stick at rest, then the pad's Home reaches eventdemo" \
    printed "$from" 'key key: 102 unicode: [0-9]+ state: released'
  rested=$(line_after "$from" 'key key: 102 unicode: [0-9]+ state: released')
}

# middle_click WHAT: a middle click of the mouse, checked as WHAT once it
# reaches eventdemo.  quillane keeps the mouse's records in order, so by
# then every record the mouse sent before it has come too.  Sets $clicked to
# the line of its release.
middle_click() {
  local from
  from=$(mark)
  send mouse "EV_KEY BTN_MIDDLE 1" "EV_SYN SYN_REPORT 0" "EV_KEY BTN_MIDDLE 0" "EV_SYN SYN_REPORT 0"
  eventually "$1" printed "$from" 'button time: [0-9]+ button: 274 state: released'
  clicked=$(line_after "$from" 'button time: [0-9]+ button: 274 state: released')
}

# pointer_back DX DY: the mouse takes the pointer to the screen's lower left
# corner, wherever it was, then DX right and DY down, into eventdemo's
# window, and a middle click behind the moves marks them done.  Sets $back
# to the line of its release.
pointer_back() {
  local clicked
  send mouse "EV_REL REL_X -2000" "EV_REL REL_Y 2000" "EV_SYN SYN_REPORT 0"
  send mouse "EV_REL REL_X $1" "EV_REL REL_Y $2" "EV_SYN SYN_REPORT 0"
  middle_click "the mouse brings the pointer back into eventdemo's window"
  back=$clicked
}

# transcript_of WHAT FROM TO: the lines as the oracle printed them, for the
# record, a run of the same line (a key's repeat) given once with its count.
transcript_of() {
  echo "# $oracle, $1:"
  awk -v from="$2" -v to="$3" 'NR > from && NR <= to && $0 != "pointer frame"' "$transcript" |
    uniq -c | awk '{ n = $1; sub(/^ *[0-9]+ /, ""); print "#   " $0 (n > 1 ? "   (" n " lines)" : "") }'
}

# --- the screen --------------------------------------------------------------------

# within_view FILE: the bytes of a screen dump (binary PPM, as qemu's
# screendump writes it) between its top 64 rows and its bottom 32: what the
# windows show, without Weston's panel and its clock, which change on their
# own, and without the corner where the terminal's case parks the pointer.
within_view() {
  local magic width height
  { read -r magic; read -r width height; } <"$1"
  [ "$magic" = P6 ] || { echo "$1 is no binary PPM"; return 1; }
  # cmp stops reading at the first difference, which may close the pipe early.
  tail -c $(((height - 64) * width * 3)) "$1" 2>/dev/null | head -c $(((height - 96) * width * 3)) 2>/dev/null
}

# unlike_within_view A B: the two dumps differ within the view.
unlike_within_view() {
  ! cmp -s <(within_view "$1") <(within_view "$2")
}

# picture NAME [UNLIKE]: the screen, taken by qemu's monitor into the share
# and named for the runner in a "live-picture:" line; $picture is the file.
# The scenario waits for what the picture must show before it asks for it.
# With UNLIKE, what it must show is unlike that picture within the view
# (within_view): the screen is dumped until it is, and a screen that never
# gets there fails.
picture() {
  local name=$1 unlike=${2:-} try=1
  while :; do
    monitor "screendump @work@/share/$name-$try.ppm"
    [ -s "$name-$try.ppm" ] || { fail "picture $name: no screen dump"; return 1; }
    if [ -z "$unlike" ] || unlike_within_view "$unlike" "$name-$try.ppm"; then
      break
    fi
    if [ $try -ge 30 ]; then
      fail "picture $name: the view stays as in ${unlike%-*} ($try dumps)"
      return 1
    fi
    try=$((try + 1))
  done
  picture=$name-$try.ppm
  echo "live-picture: $name $picture"
  pass "picture $name${unlike:+: unlike ${unlike%-*} within the view} ($try dumps)"
}

# --- quillane's scroll mode ---------------------------------------------------------
# Both cases as the desktop named $desktop sees them; each scenario sets it.

# buttons_and_keys FROM TO: the buttons (with their state) and Home's key
# events eventdemo printed, on one line.
buttons_and_keys() {
  between "$1" "$2" | cut -d: -f2- | grep -E '^(button time|key key: 102|axis)' |
    awk '$1 == "key" { print $3, $7 } $1 != "key" { print $1, $5, $7 }' | xargs
}

# stamp_of FILE PATTERN: the time stamp (seconds, on the real-time clock) of
# the first record treskel printed into FILE that matches.
stamp_of() {
  grep -m 1 -- "$2" "$1" | cut -d: -f1
}

# clock_past STAMP SECONDS: the real-time clock, the one treskel's stamps
# are on, has gone SECONDS past STAMP (for eventually).
clock_past() {
  local now
  now=$(date +%s.%N)
  awk -v now="$now" -v stamp="$1" -v after="$2" 'BEGIN { exit !(now >= stamp + after) }' || {
    echo "it is $now, not yet $2 s after $1"
    return 1
  }
}

# Waits until libinput takes motion with quillane's side button held for
# scrolling: the press, stamped as the watched FILE shows, is 200 ms old
# (libinput's time-out for a scroll button, before which the press may still
# be a click and motion is dropped).  libinput measures that time-out by
# the records' own stamps, so a motion written after it is scrolling however
# late the desktop reads it: no motion needs to be sent twice.
scroll_button_held() {
  local pressed
  pressed=$(stamp_of "$1" 'key code 0x113 .* value 0x1$')
  eventually "and has held it for libinput's 200 ms by the stamps" clock_past "$pressed" 0.2
}

quillane_scroll_mode() {
  section "quillane: scroll mode, as $desktop sees it"
  local virtual start first_axis last end
  virtual=$(node_of quillane)
  watch_node "$virtual" "$tmp/quillane.events"
  start=$(mark)
  send keyboard "EV_KEY KEY_MUHENKAN 1" "EV_SYN SYN_REPORT 0"
  eventually "Muhenkan held: quillane holds its side button" \
    grep -q 'key code 0x113 .* value 0x1$' "$tmp/quillane.events"
  scroll_button_held "$tmp/quillane.events"
  send mouse "EV_REL REL_Y 8" "EV_SYN SYN_REPORT 0"
  eventually "motion with the side button held reaches eventdemo as scrolling" \
    printed "$start" 'axis time: [0-9]+ axis: vertical value: [0-9]'
  first_axis=$(line_after "$start" 'axis time:')
  check "continuous scrolling, as from a pointer's motion" \
    test "$(count_of "$start" "$first_axis" 'axis source: continuous$')" -ge 1
  send mouse "EV_KEY BTN_LEFT 1" "EV_SYN SYN_REPORT 0" "EV_KEY BTN_LEFT 0" "EV_SYN SYN_REPORT 0"
  send mouse "EV_KEY BTN_RIGHT 1" "EV_SYN SYN_REPORT 0" "EV_KEY BTN_RIGHT 0" "EV_SYN SYN_REPORT 0"
  eventually "the left and right buttons reach eventdemo as Home and End" \
    printed "$start" 'key key: 107 unicode: [0-9]+ state: released'
  send keyboard "EV_KEY KEY_MUHENKAN 0" "EV_SYN SYN_REPORT 0"
  eventually "Muhenkan released: quillane lets the side button go" \
    grep -q 'key code 0x113 .* value 0x0$' "$tmp/quillane.events"
  unwatch
  last=$(mark)
  send mouse "EV_REL REL_X 5" "EV_SYN SYN_REPORT 0"
  eventually "then motion is motion again" printed "$last" 'motion time:'
  end=$(line_after "$last" 'motion time:')
  check "while Muhenkan was held, no motion reached eventdemo" \
    test "$(count_of "$start" "$((end - 1))" 'motion time:')" = 0
  check "nor any button" test "$(count_of "$start" "$end" 'button time:')" = 0
  check "the scrolling stopped with the side button" \
    test "$(count_of "$start" "$end" 'axis stop time: [0-9]+ axis: vertical$')" = 1
  check "Home pressed and released, then End" test "$(between "$start" "$end" | cut -d: -f2- |
    grep -E '^key key: (102|107) ' | awk '{ print $3, $7 }' | tr -d , | xargs)" = \
    "102 pressed 102 released 107 pressed 107 released"
  transcript_of "Muhenkan held, mouse moved down, left and right clicked, Muhenkan released, mouse moved" \
    "$start" "$end"
}

quillane_side_click() {
  section "quillane: Muhenkan without motion is a click of the side button under $desktop"
  # libinput sends the scroll button on as a click when it is let go with
  # no motion while it was held: pressed and released alone, or with the
  # left button's Home in between.
  local what records expected start end virtual
  virtual=$(node_of quillane)
  while IFS='|' read -r what records expected; do
    watch_node "$virtual" "$tmp/quillane.events"
    start=$(mark)
    send keyboard "EV_KEY KEY_MUHENKAN 1" "EV_SYN SYN_REPORT 0"
    eventually "$what: quillane holds its side button" \
      grep -q 'key code 0x113 .* value 0x1$' "$tmp/quillane.events"
    if [ "$records" != - ]; then
      local list
      IFS=';' read -r -a list <<<"$records"
      send mouse "${list[@]}"
      eventually "$what: the click reaches eventdemo as Home" \
        printed "$start" 'key key: 102 unicode: [0-9]+ state: released'
    fi
    send keyboard "EV_KEY KEY_MUHENKAN 0" "EV_SYN SYN_REPORT 0"
    eventually "$what: letting Muhenkan go clicks the side button" \
      printed "$start" 'button time: [0-9]+ button: 275 state: released'
    unwatch
    end=$(line_after "$start" 'button time: [0-9]+ button: 275 state: released')
    check "$what: $expected, and no scrolling" test "$(buttons_and_keys "$start" "$end")" = "$expected"
    transcript_of "Muhenkan $what" "$start" "$end"
  done <<'TABLE'
pressed and released|-|button 275 pressed button 275 released
held for a left click|EV_KEY BTN_LEFT 1;EV_SYN SYN_REPORT 0;EV_KEY BTN_LEFT 0;EV_SYN SYN_REPORT 0|102 pressed 102 released button 275 pressed button 275 released
TABLE
}
