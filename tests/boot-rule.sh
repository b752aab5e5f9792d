# shellcheck shell=bash disable=SC2154
# The one rule of both VM beds (tests/vm/run-vm, tests/live/run-live) for a
# boot that never reached what it was to run, sourced by each.  The bed sets
# $bed ("vm" or "live") and $start_s (its start limit in seconds) first.
#
# An emulator that locks up while the guest boots gives no verdict on the
# cases, so such a boot is booted once more.  A boot's start window opens
# when the machine starts: when qemu is started, or when the firmware runs
# again after a reset.  It closes when the guest announces on its results
# port that its cases (or its scenario) start.  A window that stays open for
# start_s, or a VM that ends with it open, is a boot that never reached its
# cases: it is booted once more, announced by one line that tests/run counts,
#   BED: re-booted NAME: WHAT did not reach its cases within START_S s; HOW
# followed by the end of its console.  A boot that does not get there the
# second time fails the run.  Once the cases have started, whatever they do
# is the verdict, and nothing of the run is booted again.

# window_out SINCE: the window opened at SINCE (bash's $SECONDS) has been
# open for the whole start limit.
window_out() {
  [ $((SECONDS - $1)) -ge "$start_s" ]
}

# booted_again NAME WHAT HOW LOG: the line for a boot that is booted once
# more, and the end of its console LOG.
booted_again() {
  echo "$bed: re-booted $1: $2 did not reach its cases within $start_s s; $3; the end of its console:" >&2
  tail -n 40 "$4" >&2 || true
}

# unreached_twice NAME WHAT LOG: the failure of a boot that did not get
# there when booted again either.
unreached_twice() {
  echo "$bed: $1: $2 did not reach its cases within $start_s s, booted twice; the end of its console:" >&2
  tail -n 40 "$3" >&2 || true
}
