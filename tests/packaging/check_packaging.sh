#!/bin/bash
# Checks of what a user installs: the manual pages, the install tree, the
# systemd units and the Debian package.  Each check is one subcommand:
#   check_packaging.sh man_pages     MAN_DIR
#   check_packaging.sh man_options   MAN_DIR BIN_DIR
#   check_packaging.sh install_tree  BUILD_DIR
#   check_packaging.sh units         BUILD_DIR
#   check_packaging.sh deb           BUILD_DIR
set -u
check=$1
shift

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

programs=(vantorel quillane treskel)
relays=(vantorel quillane)

# Everything an install puts below its prefix, with the configuration
# directory a /usr prefix implies.  Directories are left out.
expected_files() {
  cat <<'LIST'
bin/quillane
bin/treskel
bin/vantorel
lib/systemd/system/quillane@.service
lib/systemd/system/vantorel@.service
share/doc/velmora/LICENSE
share/man/man1/quillane.1
share/man/man1/treskel.1
share/man/man1/vantorel.1
share/velmora/quillane.conf.example
share/velmora/udev/70-quillane-trackball.rules
share/velmora/udev/70-velmora-uinput.rules
share/velmora/udev/90-vantorel-gamepad.rules
LIST
}

# compare_lists WHAT EXPECTED_FILE ACTUAL_FILE: reports missing and extra lines.
compare_lists() {
  local what=$1 expected=$2 actual=$3 line
  while read -r line; do fail "$what lacks $line"; done < <(comm -23 "$expected" "$actual")
  while read -r line; do fail "$what has unexpected $line"; done < <(comm -13 "$expected" "$actual")
}

# The man page rendered as plain text, one section of it: section PAGE NAME.
section() {
  MANWIDTH=200 man -E UTF-8 -l "$1" 2>/dev/null | col -b |
    awk -v want="$2" '/^[A-Z]/ { on = ($0 == want); next } on'
}

check_man_pages() {
  local man_dir=$1 page file sections name out
  for page in "${programs[@]}"; do
    file=$man_dir/$page.1
    if [[ ! -s $file ]]; then
      fail "$file was not built"
      continue
    fi
    # scdoc opens every paragraph with .PP, also right after a heading; mandoc
    # calls that a skipped paragraph macro.  Every other warning counts.
    out=$(mandoc -Tlint -W warning "$file" 2>&1 |
      grep -v 'skipping paragraph macro: PP \(empty\|after SH\|after SS\)')
    [[ -z $out ]] || fail "mandoc on $page.1:"$'\n'"$out"
    out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
    [[ -z $out ]] || fail "groff on $page.1:"$'\n'"$out"

    sections=(NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS FILES EXAMPLES "SEE ALSO")
    [[ $page == treskel ]] || sections+=(OPTIONS)
    for name in "${sections[@]}"; do
      [[ -n $(section "$file" "$name") ]] || fail "$page.1 has no $name section"
    done
    section "$file" NAME | grep -q "^ *$page - " || fail "$page.1 does not name $page"
  done
}

# Every option the program's own usage text lists is described in its page,
# and the inspector's argument stands in its synopsis.
check_man_options() {
  local man_dir=$1 bin_dir=$2 page usage option options
  for page in "${relays[@]}"; do
    if [[ ! -x $bin_dir/$page ]]; then
      fail "$bin_dir/$page is not built"
      continue
    fi
    usage=$("$bin_dir/$page" --help)
    options=$(grep '^  -' <<<"$usage" | grep -o -- '--\?[a-z_]\+' | sort -u)
    [[ -n $options ]] || fail "$page --help lists no options:"$'\n'"$usage"
    for option in $options; do
      section "$man_dir/$page.1" OPTIONS | grep -q -- "^ *$option\b\|, $option\b" ||
        fail "$page.1 does not describe $option, which $page --help lists"
    done
  done
  if [[ ! -x $bin_dir/treskel ]]; then
    fail "$bin_dir/treskel is not built"
  else
    usage=$("$bin_dir/treskel")
    [[ $usage == "Usage: treskel "* ]] || fail "treskel usage text: $usage"
    for option in ${usage#Usage: treskel }; do
      section "$man_dir/treskel.1" SYNOPSIS | grep -q -- "$option" ||
        fail "treskel.1 synopsis lacks $option"
    done
  fi
}

# install_into BUILD_DIR PREFIX [DESTDIR]: a cmake --install; returns its status.
install_into() {
  local build=$1 prefix=$2 destdir=${3:-}
  DESTDIR=$destdir cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || {
    fail "cmake --install --prefix $prefix (DESTDIR '$destdir'):"$'\n'"$(cat "$work/install.log")"
    return 1
  }
}

# unit_value FILE KEY: the value of the first KEY= line.
unit_value() {
  sed -n "s/^$2=//p" "$1" | head -n 1
}

check_install_tree() {
  local build=$1 prefix destdir root sysconfdir program
  # prefix | DESTDIR (relative to the scratch directory, or none) | the
  # configuration directory the quillane unit must read its instances from
  local cases=(
    "/usr|stage|/etc"
    "/opt/velmora||/opt/velmora/etc"
    "/usr/local|stage|/usr/local/etc"
  )
  local case_line
  for case_line in "${cases[@]}"; do
    IFS='|' read -r prefix destdir sysconfdir <<<"$case_line"
    if [[ -n $destdir ]]; then
      destdir=$work/$destdir-${prefix//\//_}
      root=$destdir$prefix
    else
      # Without DESTDIR the prefix itself lives in the scratch directory.
      prefix=$work/root$prefix
      sysconfdir=$work/root$sysconfdir
      root=$prefix
    fi
    install_into "$build" "$prefix" "$destdir" || continue

    expected_files | sort >"$work/expected"
    (cd "$root" && find . -type f -printf '%P\n' | sort) >"$work/actual"
    compare_lists "install to $prefix (DESTDIR '$destdir')" "$work/expected" "$work/actual"
    if [[ -n $destdir ]]; then
      # Nothing may land outside DESTDIR/PREFIX.
      (cd "$destdir" && find . -type f -printf '%P\n' | grep -v "^${prefix#/}/") &&
        fail "install with DESTDIR $destdir wrote outside its prefix"
    fi

    for program in "${programs[@]}"; do
      [[ -x $root/bin/$program ]] || fail "$root/bin/$program is not executable"
    done
    [[ $(unit_value "$root/lib/systemd/system/vantorel@.service" ExecStart) == \
       "$prefix/bin/vantorel %f" ]] ||
      fail "vantorel@.service for $prefix runs: $(unit_value "$root/lib/systemd/system/vantorel@.service" ExecStart)"
    [[ $(unit_value "$root/lib/systemd/system/quillane@.service" ExecStart) == \
       "$prefix/bin/quillane \${MOUSE} \${KEYBOARD}" ]] ||
      fail "quillane@.service for $prefix runs: $(unit_value "$root/lib/systemd/system/quillane@.service" ExecStart)"
    [[ $(unit_value "$root/lib/systemd/system/quillane@.service" EnvironmentFile) == \
       "-$sysconfdir/velmora/quillane-%i.conf" ]] ||
      fail "quillane@.service for $prefix reads: $(unit_value "$root/lib/systemd/system/quillane@.service" EnvironmentFile)"
    grep -q "$sysconfdir/velmora/quillane-<name>.conf" "$root/share/velmora/quillane.conf.example" ||
      fail "quillane.conf.example for $prefix does not name $sysconfdir/velmora"
    grep -rl '@VELMORA_[A-Z]*@' "$root" && fail "unfilled placeholders under $root"
  done
}

check_units() {
  local build=$1 prefix=$work/root/usr out dir=$work/units
  install_into "$build" "$prefix" || return
  # systemd-analyze loads the units with the host's own units beside them, and
  # checks that ExecStart names an executable and Documentation a page that
  # man finds, so the install tree's pages are put on the manual path.
  mkdir -p "$dir"
  cp "$prefix/lib/systemd/system/vantorel@.service" \
     "$dir/vantorel@dev-input-by\\x2did-usb\\x2dpad\\x2devent\\x2djoystick.service"
  cp "$prefix/lib/systemd/system/quillane@.service" "$dir/quillane@desk.service"
  local unit
  for unit in "$dir"/*.service; do
    out=$(MANPATH=$prefix/share/man SYSTEMD_LOG_COLOR=0 systemd-analyze verify "$unit" 2>&1)
    local status=$?
    [[ $status -eq 0 && -z $out ]] ||
      fail "systemd-analyze verify ${unit##*/} (status $status):"$'\n'"$out"
    # The sandbox must stay tight: an exposure above 2.0 of 10 means a
    # protection was dropped.
    out=$(systemd-analyze security --offline=yes --threshold=20 "$unit" 2>&1) ||
      fail "systemd-analyze security ${unit##*/}:"$'\n'"$(tail -n 40 <<<"$out")"
  done
  # The gamepad unit is bound to its device and stops with it; enabled, it
  # starts with the device.  An unplug (status 66) is no failure of either
  # unit, and quillane's is started again until its mouse is back.
  local v=$prefix/lib/systemd/system/vantorel@.service q=$prefix/lib/systemd/system/quillane@.service
  [[ $(unit_value "$v" BindsTo) == "%i.device" ]] || fail "vantorel@.service is not bound to its device"
  [[ $(unit_value "$v" WantedBy) == "%i.device" ]] || fail "vantorel@.service is not wanted by its device"
  [[ $(unit_value "$q" WantedBy) == "multi-user.target" ]] || fail "quillane@.service cannot be enabled"
  [[ $(unit_value "$v" SuccessExitStatus) == 66 ]] || fail "an unplug fails vantorel@.service"
  [[ $(unit_value "$q" SuccessExitStatus) == 66 ]] || fail "an unplug fails quillane@.service"
  [[ $(unit_value "$q" RestartForceExitStatus) == 66 ]] || fail "quillane@.service does not wait for its mouse"
}

check_deb() {
  local build=$1 deb out program
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/cpack" >"$work/cpack.log" 2>&1 || {
    fail "cpack -G DEB:"$'\n'"$(cat "$work/cpack.log")"
    return
  }
  deb=$(ls "$work"/cpack/velmora_*.deb 2>/dev/null | head -n 1)
  [[ -n $deb ]] || { fail "cpack made no velmora_*.deb"; return; }

  [[ $(dpkg-deb -f "$deb" Package) == velmora ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
  [[ $(dpkg-deb -f "$deb" Version) == 0.1 ]] || fail "package version: $(dpkg-deb -f "$deb" Version)"
  dpkg-deb -f "$deb" Depends | grep -q libc6 ||
    fail "package depends on no C library: '$(dpkg-deb -f "$deb" Depends)'"

  # The package installs at /usr; the configuration directory is /etc but
  # the package itself ships nothing there (no conffiles).
  expected_files | sed 's|^|usr/|' | sort >"$work/expected"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/actual"
  compare_lists "package" "$work/expected" "$work/actual"

  dpkg-deb -x "$deb" "$work/extracted"
  local x=$work/extracted
  [[ $(unit_value "$x/usr/lib/systemd/system/vantorel@.service" ExecStart) == "/usr/bin/vantorel %f" ]] ||
    fail "packaged vantorel@.service runs: $(unit_value "$x/usr/lib/systemd/system/vantorel@.service" ExecStart)"
  for program in "${relays[@]}"; do
    if [[ ! -x $x/usr/bin/$program ]]; then
      fail "package lacks usr/bin/$program"
      continue
    fi
    out=$("$x/usr/bin/$program" -v 2>&1)
    local status=$?
    [[ $status -eq 0 ]] || fail "packaged $program -v exits with $status"
    [[ $(head -n 1 <<<"$out") == "$program"* ]] || fail "packaged $program -v begins: $(head -n 1 <<<"$out")"
    grep -qx 'based on velmora version 0.1' <<<"$out" ||
      fail "packaged $program -v lacks the framework line:"$'\n'"$out"
  done
  if [[ -x $x/usr/bin/treskel ]]; then
    out=$("$x/usr/bin/treskel" 2>&1)
    local status=$?
    [[ $status -eq 1 && $out == "Usage: treskel event_device_file" ]] ||
      fail "packaged treskel without argument: status $status, '$out'"
  else
    fail "package lacks usr/bin/treskel"
  fi
}

case $check in
  man_pages) check_man_pages "$@" ;;
  man_options) check_man_options "$@" ;;
  install_tree) check_install_tree "$@" ;;
  units) check_units "$@" ;;
  deb) check_deb "$@" ;;
  *) echo "unknown check $check" >&2; exit 2 ;;
esac
[[ $failures -eq 0 ]]
