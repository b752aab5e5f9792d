# Checks for live-system scenarios, sourced by them.  Each check prints one
# line, "ok - WHAT" or "not ok - WHAT" with what it saw indented below, and
# is counted; a scenario ends with `summary`.  A check never waits for time
# to pass: `eventually` polls for what it looks for and gives up only after
# $live_patience seconds, a limit that a healthy run stays far below.

live_patience=${LIVE_PATIENCE:-180}
passed=0
failed=0

pass() {
  passed=$((passed + 1))
  echo "ok - $1"
}

fail() {
  failed=$((failed + 1))
  echo "not ok - $1"
  [ -z "${2:-}" ] || sed 's/^/#   /' <<<"$2"
}

section() {
  echo "# $*"
}

# check WHAT COMMAND...: passes when the command succeeds now.
check() {
  local what=$1 out
  shift
  if out=$("$@" 2>&1); then pass "$what"; else fail "$what" "$out"; return 1; fi
}

# eventually WHAT COMMAND...: passes as soon as the command succeeds.
eventually() {
  local what=$1 out deadline=$((SECONDS + live_patience))
  shift
  until out=$("$@" 2>&1); do
    if [ $SECONDS -ge $deadline ]; then
      fail "$what (not within $live_patience s)" "$out"
      return 1
    fi
    sleep 0.2
  done
  pass "$what"
}

# send_to CONTROL_FIFO RECORD...: has a live-device make the records and
# returns once it has: what is sent next, to the same device or another,
# comes after them.  The FIFO only hands the lines to the device's own
# process, which could make them after another device's next ones; it
# creates the file of the closing "sent" line once it has made the rest.
send_to() {
  local control=$1 made deadline=$((SECONDS + live_patience))
  shift
  made=$(mktemp -u /run/live-sent.XXXXXXXX)
  printf '%s\n' "$@" "sent $made" >"$control"
  until [ -e "$made" ]; do
    if [ $SECONDS -ge $deadline ]; then
      echo "the test device did not make these within $live_patience s: $*" >&2
      return 1
    fi
    sleep 0.01
  done
  rm -f "$made"
}

# Prints the counts as the closing line; true when nothing failed.
summary() {
  echo "$passed passed, $failed failed"
  [ $failed = 0 ]
}

# --- the system ---------------------------------------------------------------

# is UNIT STATE: the unit's ActiveState is STATE, and nothing is queued for it.
is() {
  local state
  state=$(systemctl show -p ActiveState --value "$1")
  [ "$state" = "$2" ] && [ -z "$(systemctl list-jobs --no-legend "$1")" ] || {
    echo "$1 is $state; jobs: $(systemctl list-jobs --no-legend "$1")"
    return 1
  }
}

# unit_value UNIT PROPERTY
unit_value() {
  systemctl show -p "$2" --value "$1"
}

# value_is UNIT PROPERTY VALUE...: the unit's properties are those values.
value_is() {
  local unit=$1 property=$2 want=$3 have
  have=$(unit_value "$unit" "$property")
  [ "$have" = "$want" ] || { echo "$unit: $property=$have, not $want"; return 1; }
  [ $# -le 3 ] || value_is "$unit" "${@:4}"
}

# none TEXT: the text is empty; otherwise it is shown.
none() {
  [ -z "$1" ] || { echo "$1"; return 1; }
}

# The journal's position now, for `journal_since`.
journal_cursor() {
  journalctl -n 0 --show-cursor -q | sed -n 's/^-- cursor: //p'
}

# journal_since CURSOR UNIT: the unit's messages after the cursor, and those
# systemd wrote about it, as journalctl -o cat shows them.  journalctl 252
# leaves out the first entry after the cursor when matches such as -u are
# given too, so the unit is picked out here: its own lines carry its name as
# their source, and systemd's name it in their text.
journal_since() {
  journalctl -q -o with-unit --after-cursor="$1" | grep -F -e "$2" -e " ${2%%@*}[" | sed 's/^[^]]*\]: //'
}

# journal_has CURSOR UNIT PATTERN: a grep -E PATTERN on journal_since.
journal_has() {
  journal_since "$1" "$2" | grep -E -- "$3" || {
    echo "no line matches /$3/ among:"
    journal_since "$1" "$2"
    return 1
  }
}

# The active session of seat0, when it is the seat user's and the user's
# login shell has run seat-session in it (which leaves its id in /tmp).
seat_session() {
  local id
  id=$(loginctl show-seat seat0 -p ActiveSession --value 2>/dev/null)
  [ -n "$id" ] && [ "$(loginctl show-session "$id" -p Name --value)" = seat ] &&
    [ "$(loginctl show-session "$id" -p Active --value)" = yes ] &&
    [ -f "/tmp/seat-session-$id" ] && echo "$id"
}

# seat_session_other_than OLD: seat_session, when it is not session OLD.
seat_session_other_than() {
  local id
  id=$(seat_session) && [ "$id" != "$1" ] && echo "$id" || {
    echo "the seat session is ${id:-not there}, not a new one after $1"
    return 1
  }
}

# Ends the seat user's login and waits for the getty's next one: "log out
# and in again".  Passes once a seat session other than $1 is active.
log_in_again() {
  local old=$1
  loginctl terminate-session "$old"
  eventually "the seat user is logged in again after session $old" seat_session_other_than "$old"
}

# The ACL entry of the user on the file, e.g. "user:seat:rw-", or nothing.
acl_of() {
  getfacl -p -c "$2" 2>/dev/null | grep "^user:$1:" || true
}

# has_acl USER FILE: FILE has an ACL entry for USER.  A command, not a text,
# so that `eventually` reads the ACL afresh on every try.
has_acl() {
  test -n "$(acl_of "$1" "$2")"
}

# --- input devices ------------------------------------------------------------

# The event node of the input device called NAME; several lines when there
# are several.
node_of() {
  local dir
  for dir in /sys/class/input/event*; do
    [ "$(cat "$dir/device/name" 2>/dev/null)" = "$1" ] && echo "/dev/input/${dir##*/}"
  done
  return 0
}

# count_devices NAME N: exactly N input devices are called NAME.
count_devices() {
  local count
  count=$(node_of "$1" | grep -c . || true)
  [ "$count" = "$2" ] || { echo "$count devices called \"$1\", not $2"; return 1; }
}

# Starts treskel on NODE, its output to FILE, and leaves its pid in
# $watch_pid once its report is printed (from then on it prints every event).
watch_node() {
  treskel "$1" >"$2" 2>&1 &
  watch_pid=$!
  eventually "treskel reports $1" grep -q '^Event type 0x00' "$2"
}

# unwatch: ends the treskel of watch_node.
unwatch() {
  kill "$watch_pid" 2>/dev/null
  wait "$watch_pid" 2>/dev/null || true
}

# --- processes ----------------------------------------------------------------

# in_loop PID NODE...: the process holds the nodes open and waits for input
# in its loop, so it has set itself up (quillane's grab included, vantorel's
# tick timer armed).  The rule is the test harness's own, the one the VM
# cases wait by (asleep in a wait for input, not stopped, no timer of its
# own armed), applied by its waits-for-input from the share.
in_loop() {
  /run/velmora-live/waits-for-input "$@"
}

# unit_in_loop UNIT NODE...: in_loop for the unit's main process, asked
# afresh on every call, so that `eventually` follows a restarted relay.
unit_in_loop() {
  local unit=$1 pid
  shift
  pid=$(unit_value "$unit" MainPID)
  [ "${pid:-0}" != 0 ] || { echo "$unit has no main process"; return 1; }
  in_loop "$pid" "$@"
}

# --- the host's qemu monitor ----------------------------------------------------

# answers_above N: the host's monitor has answered more than N commands.
answers_above() {
  local answers
  answers=$(cat /run/velmora-live/monitor-answers 2>/dev/null || echo 0)
  [ "$answers" -gt "$1" ] || { echo "the monitor has answered $answers commands"; return 1; }
}

# monitor COMMAND...: has the host's qemu monitor carry the command out, and
# returns once it has (run-live forwards it and counts the answers).  In the
# command, @work@ stands for run-live's work directory, whose share/ is
# /run/velmora-live here.  The request goes out on standard output, so this
# is never called in a command substitution.
monitor() {
  local before
  before=$(cat /run/velmora-live/monitor-answers 2>/dev/null || echo 0)
  echo "live-monitor: $*"
  eventually "the monitor carries out: $*" answers_above "$before"
}
