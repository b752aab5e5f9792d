#!/bin/bash
# Checks of what a user installs: the manual pages, the install tree, the
# systemd units and the Debian package.  Each check is one subcommand:
#   check_packaging.sh man_pages     MAN_DIR
#   check_packaging.sh man_options   MAN_DIR BIN_DIR
#   check_packaging.sh install_tree  BUILD_DIR
#   check_packaging.sh units         BUILD_DIR
#   check_packaging.sh deb           SOURCE_DIR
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
share/doc/velmora/README.md
share/man/man1/quillane.1
share/man/man1/treskel.1
share/man/man1/vantorel.1
share/velmora/quillane.conf.example
share/velmora/udev/70-quillane-trackball.rules
share/velmora/udev/70-velmora-uinput.rules
share/velmora/udev/90-vantorel-gamepad.rules
share/velmora/xorg/70-quillane-scroll.conf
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

# The absolute paths in FILE that name this system's files (those with
# "velmora" or "systemd/system" in them), one a line.
velmora_paths() {
  grep -o '/[][A-Za-z0-9_.@%<>*/-]*' "$1" | grep -e velmora -e systemd/system | sort -u
}

# names_paths WHAT ROOT MAN_DIR SYSCONFDIR PKGDATADIR UNITDIR BINDIR DOCDIR:
# the pages, rules, example and units under ROOT (the directories as
# installed, below ROOT; the pages in MAN_DIR, below ROOT, plain or gzipped)
# name the configuration directory, the examples, the units, the programs
# and the README of this install, and no other install's.
names_paths() {
  local what=$1 root=$2 man_dir=$3 sysconfdir=$4 pkgdatadir=$5 unitdir=$6 bindir=$7 docdir=$8
  local page file text line
  local rendered=$work/rendered
  mkdir -p "$rendered"
  for page in vantorel quillane treskel; do
    file=$root$man_dir/$page.1
    [[ -f $file ]] || file=$file.gz
    MANWIDTH=1000 man -E UTF-8 -l "$file" 2>/dev/null | col -b | expand >"$rendered/$page.txt"
  done
  # What the pages and the rules' comments say, line by line.
  local wanted=(
    "quillane.txt|^ *$unitdir/quillane@.service\$"
    "quillane.txt|reads the two paths from $sysconfdir/velmora/quillane-name.conf\. An enabled instance"
    "quillane.txt|^ *$pkgdatadir/quillane.conf.example\$"
    "quillane.txt|^ *$pkgdatadir/udev/70-velmora-uinput.rules\$"
    "quillane.txt|^ *mkdir -p $sysconfdir/velmora\$"
    "quillane.txt|^ *> $sysconfdir/velmora/quillane-desk.conf\$"
    "quillane.txt|^ *cp $pkgdatadir/udev/70-quillane-trackball.rules /etc/udev/rules.d/\$"
    "quillane.txt|^ *cp $pkgdatadir/xorg/70-quillane-scroll.conf /etc/X11/xorg.conf.d/\$"
    "vantorel.txt|^ *$unitdir/vantorel@.service\$"
    "vantorel.txt|^ *$pkgdatadir/udev/90-vantorel-gamepad.rules\$"
    "vantorel.txt|^ *$pkgdatadir/udev/70-velmora-uinput.rules\$"
    "quillane.txt|^ *$docdir/README.md\$"
    "vantorel.txt|^ *$docdir/README.md\$"
    "70-velmora-uinput.rules|^#   cp $pkgdatadir/udev/70-velmora-uinput.rules /etc/udev/rules.d/\$"
    "70-quillane-trackball.rules|^#   cp $pkgdatadir/udev/70-quillane-trackball.rules /etc/udev/rules.d/\$"
    "70-quillane-scroll.conf|^#   cp $pkgdatadir/xorg/70-quillane-scroll.conf /etc/X11/xorg.conf.d/\$"
    "90-vantorel-gamepad.rules|Copy it from $pkgdatadir/udev/ to\$"
    "90-vantorel-gamepad.rules|vantorel@.service (in $unitdir) is bound to"
    "quillane.conf.example|reads $sysconfdir/velmora/quillane-<name>.conf"
    "quillane@.service|^EnvironmentFile=-$sysconfdir/velmora/quillane-%i.conf\$"
  )
  local texts=("$rendered"/*.txt "$root$pkgdatadir"/udev/*.rules "$root$pkgdatadir"/xorg/*.conf
               "$root$pkgdatadir"/quillane.conf.example
               "$root$unitdir"/*.service)
  for line in "${wanted[@]}"; do
    IFS='|' read -r text pattern <<<"$line"
    file=$(printf '%s\n' "${texts[@]}" | grep -m 1 "/$text\$")
    if [[ -z $file ]]; then
      fail "$what: there is no $text"
    elif ! grep -q -- "$pattern" "$file"; then
      fail "$what: $text has no line /$pattern/"
    fi
  done
  # Every path of this system's files in them is one of this install's, or
  # udev's own directory for rules, the same for every install.
  for file in "${texts[@]}"; do
    [[ -f $file ]] || continue
    while read -r line; do
      case $line in
        "$sysconfdir/velmora" | "$sysconfdir/velmora/"* | "$pkgdatadir" | "$pkgdatadir/"* | \
        "$unitdir" | "$unitdir/"* | "$bindir/"* | "$docdir/"* | /etc/udev/rules.d/*) ;;
        *) fail "$what: ${file##*/} names $line, which is not where this install put it" ;;
      esac
    done < <(velmora_paths "$file")
  done
}

# start_message UNIT_FILE INSTANCE: what the quillane unit's check of its file
# says when the file is not there, run as systemd runs it ($$ for $, %i for
# the instance).
start_message() {
  local command
  command=$(unit_value "$1" ExecStartPre)
  command=${command//\$\$/\$}
  command=${command//%i/$2}
  eval "$command" 2>&1
}

check_install_tree() {
  local build=$1 prefix destdir root sysconfdir program out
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
    names_paths "install to $prefix" "${destdir:-}" "$prefix/share/man/man1" "$sysconfdir" \
      "$prefix/share/velmora" "$prefix/lib/systemd/system" "$prefix/bin" "$prefix/share/doc/velmora"
    # The error of a missing instance file names the file the unit reads.
    out=$(start_message "$root/lib/systemd/system/quillane@.service" desk)
    [[ $out == "$sysconfdir/velmora/quillane-desk.conf: missing or unreadable" ]] ||
      fail "quillane@desk.service for $prefix, without its file, says: $out"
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

# What the Debian package holds besides the install tree's files.
package_files() {
  cat <<'LIST'
lib/systemd/system/quillane@.service
lib/systemd/system/vantorel@.service
usr/bin/quillane
usr/bin/treskel
usr/bin/vantorel
usr/share/doc/velmora/changelog.gz
usr/share/doc/velmora/README.md.gz
usr/share/doc/velmora/copyright
usr/share/lintian/overrides/velmora
usr/share/man/man1/quillane.1.gz
usr/share/man/man1/treskel.1.gz
usr/share/man/man1/vantorel.1.gz
usr/share/velmora/quillane.conf.example
usr/share/velmora/udev/70-quillane-trackball.rules
usr/share/velmora/udev/70-velmora-uinput.rules
usr/share/velmora/udev/90-vantorel-gamepad.rules
usr/share/velmora/xorg/70-quillane-scroll.conf
LIST
}

# The Debian package, built from a copy of the source tree by Debian's own
# tools as a packager builds it, and checked by lintian.
check_deb() {
  local source=$1 deb dbgsym out program status build_id file
  mkdir -p "$work/src/velmora"
  (cd "$source" && packaging/source-files | tar -cf - -T -) | tar -xf - -C "$work/src/velmora"
  (cd "$work/src/velmora" && dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 || {
    fail "dpkg-buildpackage:"$'\n'"$(tail -n 40 "$work/build.log")"
    return
  }
  deb=$(ls "$work"/src/velmora_*.deb 2>/dev/null | head -n 1)
  dbgsym=$(ls "$work"/src/velmora-dbgsym_*.deb 2>/dev/null | head -n 1)
  [[ -n $deb ]] || { fail "dpkg-buildpackage made no velmora_*.deb"; return; }
  [[ -n $dbgsym ]] || fail "dpkg-buildpackage made no velmora-dbgsym_*.deb"

  # lintian's default profile, with its overrides: no error and no warning,
  # nor any other tag it shows by default.  As root it says so first, which
  # is no finding.
  out=$(lintian "$work"/src/velmora_*.changes 2>&1)
  status=$?
  out=$(grep -v '^running with root privileges is not recommended!$' <<<"$out")
  [[ $status -eq 0 && -z $out ]] || fail "lintian (status $status):"$'\n'"$out"

  [[ $(dpkg-deb -f "$deb" Package) == velmora ]] || fail "package name: $(dpkg-deb -f "$deb" Package)"
  [[ $(dpkg-deb -f "$deb" Version) == 0.1 ]] || fail "package version: $(dpkg-deb -f "$deb" Version)"
  # Nothing but the C library: the programs use no more of the C++ library
  # than its headers give.
  [[ $(dpkg-deb -f "$deb" Depends) =~ ^libc6\ \(\>=\ [0-9.]+\)$ ]] ||
    fail "package depends on: '$(dpkg-deb -f "$deb" Depends)', not on libc6 alone"
  [[ $(dpkg-deb -f "$deb" Maintainer) =~ ^[A-Z][^\<]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] ||
    fail "package maintainer: '$(dpkg-deb -f "$deb" Maintainer)'"

  package_files | sort >"$work/expected"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/actual"
  compare_lists "package" "$work/expected" "$work/actual"

  # Installing it enables, starts and activates nothing: no maintainer
  # script, and no conffile.
  dpkg-deb -e "$deb" "$work/control"
  out=$(cd "$work/control" && ls | grep -v -x -e control -e md5sums)
  [[ -z $out ]] || fail "package has control files beyond control and md5sums: $out"

  dpkg-deb -x "$deb" "$work/extracted"
  local x=$work/extracted
  names_paths "package" "$x" /usr/share/man/man1 /etc /usr/share/velmora /lib/systemd/system /usr/bin \
    /usr/share/doc/velmora
  out=$(start_message "$x/lib/systemd/system/quillane@.service" desk)
  [[ $out == "/etc/velmora/quillane-desk.conf: missing or unreadable" ]] ||
    fail "packaged quillane@desk.service, without its file, says: $out"
  [[ $(unit_value "$x/lib/systemd/system/vantorel@.service" ExecStart) == "/usr/bin/vantorel %f" ]] ||
    fail "packaged vantorel@.service runs: $(unit_value "$x/lib/systemd/system/vantorel@.service" ExecStart)"
  for program in "${programs[@]}"; do
    gzip -t "$x/usr/share/man/man1/$program.1.gz" 2>/dev/null || fail "package's $program.1.gz is no gzip file"
  done

  # Stripped programs, with their symbols in the -dbgsym package under their
  # build ids.
  [[ -z $dbgsym ]] || dpkg-deb -x "$dbgsym" "$work/dbgsym"
  for program in "${programs[@]}"; do
    [[ -x $x/usr/bin/$program ]] || { fail "package lacks usr/bin/$program"; continue; }
    readelf -S "$x/usr/bin/$program" | grep -q -e '\.debug_info' -e '\.symtab' &&
      fail "packaged $program is not stripped"
    build_id=$(readelf -n "$x/usr/bin/$program" | sed -n 's/^ *Build ID: //p')
    [[ -n $build_id ]] || { fail "packaged $program has no build id"; continue; }
    file=$work/dbgsym/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
    readelf -S "$file" 2>/dev/null | grep -q '\.debug_info' ||
      fail "velmora-dbgsym has no symbols for $program (build id $build_id)"
  done

  for program in "${relays[@]}"; do
    [[ -x $x/usr/bin/$program ]] || continue
    out=$("$x/usr/bin/$program" -v 2>&1)
    status=$?
    [[ $status -eq 0 ]] || fail "packaged $program -v exits with $status"
    [[ $(head -n 1 <<<"$out") == "$program"* ]] || fail "packaged $program -v begins: $(head -n 1 <<<"$out")"
    grep -qx 'based on velmora version 0.1' <<<"$out" ||
      fail "packaged $program -v lacks the framework line:"$'\n'"$out"
  done
  if [[ -x $x/usr/bin/treskel ]]; then
    out=$("$x/usr/bin/treskel" 2>&1)
    status=$?
    [[ $status -eq 1 && $out == "Usage: treskel event_device_file" ]] ||
      fail "packaged treskel without argument: status $status, '$out'"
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
