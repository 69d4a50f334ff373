#!/usr/bin/env bash
# Builds the Debian package from a finished build, unpacks it into a temporary
# folder with dpkg-deb -x, and checks that:
# - it holds exactly the files that an install holds, and nothing built for tests;
# - it declares a dependency on the Debian package of every shared library that
#   its programs need from the system;
# - the unpacked zirn runs from there: it takes its platform library and its
#   plug-in from the unpacked tree (not the build), lists the simulated camera's
#   pictures and downloads them;
# - the manual and the completion name every command that zirn offers, and the
#   README's option lists agree with --help;
# - it is as Debian ships a package: a copyright file in the machine-readable
#   format, a changelog.Debian.gz whose top entry is the package's version, a
#   maintainer with a real address, maintainer scripts that reload and trigger
#   the udev rule and call no ldconfig (the libraries are private);
# - the systemd user unit runs /usr/bin/zirn watch and passes systemd-analyze
#   verify (where systemd-analyze is installed).
# Usage: package_test.sh BUILD_DIR SOURCE_PACKAGING_DIR
set -euo pipefail

build=$1
packaging=$2
work=$(mktemp -d /tmp/zirn-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# cpack works in a folder of its own, so a package made by hand is left alone.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" -D CPACK_OUTPUT_FILE_PREFIX="$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/zirn_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single zirn_VERSION-REVISION_amd64.deb in $(ls "$work/out")"
deb=${debs[0]}
echo "package: $(basename "$deb")"

root="$work/root"
dpkg-deb -x "$deb" "$root"

# Exactly these files, no more (directories aside).
expected="usr/bin/zirn
usr/lib/systemd/user/zirn-watch.service
usr/lib/udev/rules.d/70-zirn.rules
usr/lib/zirn/ZIRN_Canon.so
usr/lib/zirn/libzirn-platform.so
usr/share/bash-completion/completions/zirn
usr/share/doc/zirn/changelog.Debian.gz
usr/share/doc/zirn/copyright
usr/share/man/man1/zirn.1.gz"
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
if [ "$actual" != "$expected" ]; then
  diff <(echo "$expected") <(echo "$actual") >&2 || true
  fail "the package holds other files than expected (- expected, + found)"
fi

# As Debian ships a package. The maintainer is a person or team with an address
# that mail can reach (not localhost).
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ $maintainer =~ ^[^\<\>@]+\ \<[^@\ \<\>]+@([a-z0-9-]+\.)+[a-z]+\>$ ]] || fail "Maintainer '$maintainer' is not 'Name <address>'"
[[ $maintainer != *@localhost* ]] || fail "Maintainer '$maintainer' is on localhost"
# The copyright file in the machine-readable format: a header, a Files paragraph
# for everything, and the text of every licence it names.
copyright="$root/usr/share/doc/zirn/copyright"
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file does not start with the Format line"
grep -qx 'Files: \*' "$copyright" || fail "the copyright file has no 'Files: *' paragraph"
for license in $(awk '/^License: / { print $2 }' "$copyright" | sort -u); do
  awk -v l="$license" '$0 == "License: " l { on = 1; next } on && /^ / { n++ } on && !/^ / { on = 0 } END { exit !(n > 3) }' "$copyright" ||
    fail "the copyright file names the licence $license without its text"
done
# The changelog, compressed, whose top entry is this package's version.
version=$(dpkg-deb -f "$deb" Version)
gzip -t "$root/usr/share/doc/zirn/changelog.Debian.gz" || fail "changelog.Debian.gz is not gzip"
logged=$(gzip -dc "$root/usr/share/doc/zirn/changelog.Debian.gz" | dpkg-parsechangelog -l - -S Version) ||
  fail "changelog.Debian.gz is not a Debian changelog"
[ "$logged" = "$version" ] || fail "the changelog's top entry is $logged, the package is $version"
[[ $version == *-* ]] || fail "version $version has no Debian revision, yet the changelog is changelog.Debian"
# Maintainer scripts: the udev rule takes effect for a camera already plugged
# in; no ldconfig, since /usr/lib/zirn is not on the linker's path.
control="$work/control"
dpkg-deb -e "$deb" "$control"
! grep -rq ldconfig "$control" || fail "the maintainer scripts call ldconfig for private libraries: $(grep -rl ldconfig "$control")"
for script in postinst postrm; do
  [ -f "$control/$script" ] || fail "the package has no $script"
  [ "$(stat -c %a "$control/$script")" = 755 ] || fail "$script is not mode 755"
  sh -n "$control/$script" || fail "$script is not a shell script"
done
# The postinst run with a stand-in udevadm that notes its arguments: with udev
# running it reloads the rules, then triggers Canon's USB devices; without it
# (a container), it does nothing and succeeds.
mkdir -p "$work/fakebin" "$work/udev-run"
printf '#!/bin/sh\necho "$*" >> "%s"\n' "$work/udevadm.log" >"$work/fakebin/udevadm"
chmod 755 "$work/fakebin/udevadm"
sed "s|/run/udev|$work/udev-run|g" "$control/postinst" >"$work/postinst"
PATH="$work/fakebin:$PATH" sh "$work/postinst" configure || fail "postinst configure failed"
expected_calls="control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=04a9 --action=add"
[ "$(cat "$work/udevadm.log")" = "$expected_calls" ] || fail "postinst ran udevadm as: $(cat "$work/udevadm.log")"
rm -rf "$work/udev-run" "$work/udevadm.log"
PATH="$work/fakebin:$PATH" sh "$work/postinst" configure || fail "postinst without udev failed"
[ ! -e "$work/udevadm.log" ] || fail "postinst ran udevadm without a running udev"
echo "Debian: $version by $maintainer; copyright, changelog, udev scripts checked"

# The systemd user unit runs the installed zirn watch and is a valid unit.
unit="$root/usr/lib/systemd/user/zirn-watch.service"
grep -qx 'ExecStart=/usr/bin/zirn watch' "$unit" || fail "the unit does not run /usr/bin/zirn watch"
if command -v systemd-analyze >/dev/null; then
  # Verified with ExecStart at the unpacked zirn (systemd checks that it exists),
  # as the user's manager would load it.
  mkdir -p "$work/unit" "$work/run" && chmod 700 "$work/run"
  sed "s|^ExecStart=/usr/bin/zirn|ExecStart=$root/usr/bin/zirn|" "$unit" >"$work/unit/zirn-watch.service"
  verified=$(XDG_RUNTIME_DIR="$work/run" systemd-analyze --user --man=no verify "$work/unit/zirn-watch.service" 2>&1) ||
    fail "systemd-analyze verify: $verified"
  [ -z "$verified" ] || fail "systemd-analyze verify warns: $verified"
  grep -qx 'Documentation=man:zirn(1)' "$unit" && [ -f "$root/usr/share/man/man1/zirn.1.gz" ] ||
    fail "the unit's manual is not in the package"
  echo "the systemd unit passes systemd-analyze verify"
else
  echo "systemd-analyze is not installed: the unit is not verified"
fi

# The programs come stripped, as Debian ships them (the debugging data is most
# of an unstripped build's size).
for elf in usr/bin/zirn usr/lib/zirn/ZIRN_Canon.so usr/lib/zirn/libzirn-platform.so; do
  sections=$(objdump -h "$root/$elf")
  ! grep -qE ' \.(debug_info|symtab) ' <<<"$sections" || fail "$elf is not stripped"
done

# Every system library the programs need comes from a package in Depends.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# zirn mount needs fusermount3, which no library check finds.
tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }' | grep -xF fuse3 >/dev/null || fail "Depends does not name fuse3 (zirn mount)"
for elf in usr/bin/zirn usr/lib/zirn/ZIRN_Canon.so usr/lib/zirn/libzirn-platform.so; do
  for lib in $(objdump -p "$root/$elf" | awk '$1 == "NEEDED" { print $2 }'); do
    [ "$lib" = libzirn-platform.so ] && continue
    # (The readers below take the first match without leaving early: an early
    # exit would break the pipe under pipefail.)
    path=$(ldconfig -p | awk -v lib="$lib" '!found && $1 == lib && /x86-64/ { print $NF; found = 1 }')
    [ -n "$path" ] || fail "$elf needs $lib, which is not on this system"
    owner=$( (dpkg -S "$(readlink -f "$path")" || dpkg -S "$path") 2>/dev/null | awk -F: 'NR == 1 { print $1 }')
    [ -n "$owner" ] || fail "no package owns $path ($lib, needed by $elf)"
    tr ',|' '\n\n' <<<"$depends" | awk '{ print $1 }' | grep -xF "$owner" >/dev/null || fail "$elf needs $lib from $owner, which Depends does not name"
  done
done

# The tree runs where it was unpacked: libraries through the relative run path,
# the plug-in found beside the install, nothing from the build.
runpath=$(objdump -p "$root/usr/bin/zirn" | awk '$1 == "RUNPATH" { print $2 }')
[ "$runpath" = '$ORIGIN/../lib/zirn' ] || fail "zirn's run path is '$runpath'"
export HOME="$work/home" XDG_STATE_HOME="$work/state"
unset ZIRN_PLUGIN_PATH ZIRN_SIM_CARD LD_LIBRARY_PATH
mkdir -p "$HOME"
zirn="$root/usr/bin/zirn"

LD_DEBUG=files "$zirn" --simulate list >"$work/list.txt" 2>"$work/list.err" ||
  { cat "$work/list.err" >&2; fail "zirn --simulate list failed"; }
# Every absolute path the loader names for our libraries lies in the unpacked tree.
for lib in libzirn-platform.so ZIRN_Canon.so; do
  paths=$(grep -oE "/[^ ]*/$lib" "$work/list.err" | sort -u)
  [ -n "$paths" ] || fail "the loader never named $lib by its path"
  for path in $paths; do
    [ "$(readlink -f "$path")" = "$root/usr/lib/zirn/$lib" ] || fail "$lib was loaded from $path"
  done
done

"$zirn" --simulate --json list >"$work/list.json" || fail "zirn --simulate --json list failed"
count=$(grep -o '"index":' "$work/list.json" | wc -l)
[ "$count" -gt 0 ] || fail "the simulated camera lists no pictures"
grep -q "IMG_" "$work/list.txt" || fail "the listing names no picture: $(cat "$work/list.txt")"

"$zirn" --simulate --quiet get -o "$work/pictures" || fail "zirn --simulate get failed"
got=$(find "$work/pictures" -type f | wc -l)
[ "$got" -eq "$count" ] || fail "get placed $got files for $count pictures"
echo "listed and downloaded $count pictures from the unpacked tree"

# The manual and the completion describe every command there is.
help=$("$zirn" --help)
commands=$(awk 'tolower($0) ~ /^subcommands:/ { on = 1; next } on && NF { print $1 }' <<<"$help")
[ -n "$commands" ] || fail "zirn --help names no commands"
manual=$(gzip -dc "$root/usr/share/man/man1/zirn.1.gz")
completion=$(cat "$root/usr/share/bash-completion/completions/zirn")
for command in $commands; do
  grep -q "^\\\\fB$command\\\\fR" <<<"$manual" || grep -q "B$command" <<<"$manual" ||
    fail "the manual does not describe '$command'"
  grep -q "commands=\".*\\b$command\\b" <<<"$completion" || fail "the completion does not offer '$command'"
  # The command's options, and those of its own subcommands (history forget).
  helps=$("$zirn" "$command" --help)
  for sub in $(awk 'tolower($0) ~ /^subcommands:/ { on = 1; next } on && NF { print $1 }' <<<"$helps"); do
    grep -q "B$command $sub" <<<"$manual" || fail "the manual does not describe '$command $sub'"
    grep -qw -- "$sub" <<<"$completion" || fail "the completion does not offer '$command $sub'"
    helps+=$'\n'$("$zirn" "$command" "$sub" --help)
  done
  for option in $(grep -oE '(^|[ ,])--[a-z][a-z-]*' <<<"$helps" | tr -d ' ,' | sort -u); do
    grep -q -- "$option" <<<"$manual" || fail "the manual does not describe '$command $option'"
    grep -q -- "$option" <<<"$completion" || fail "the completion does not offer '$command $option'"
  done
done
for option in $(awk 'tolower($0) ~ /^subcommands:/ { exit } { print }' <<<"$help" | grep -oE '(^|[ ,])--[a-z][a-z-]*' | tr -d ' ,' | sort -u); do
  grep -q -- "$option" <<<"$manual" || fail "the manual does not describe '$option'"
  grep -q -- "$option" <<<"$completion" || fail "the completion does not offer '$option'"
done
echo "manual and completion name: $(echo $commands)"

# scdoc writes a source line that begins with "." or "'" as it is, and roff
# takes it for a request: the line is lost from the manual ("./thumbnails").
if grep -nE "^[[:space:]]*[.']" "$packaging/zirn.1.scd" >"$work/roff.txt"; then
  fail "manual lines that roff would take for requests: $(cat "$work/roff.txt")"
fi

# The README's option lists agree with --help: its global options are zirn's,
# and every option its examples use is one of their command's.
readme="$packaging/../README.md"
readme_global=$(awk '/^Global options:/ { on = 1 } on && !NF { exit } on { print }' "$readme")
[ -n "$readme_global" ] || fail "the README has no 'Global options:' paragraph"
global_help=$(awk 'tolower($0) ~ /^subcommands:/ { exit } { print }' <<<"$help")
for option in $(grep -oE '(^|[ ,])--[a-z][a-z-]*' <<<"$global_help" | tr -d ' ,' | sort -u); do
  grep -q -- "\`$option" <<<"$readme_global" || fail "the README's global options lack '$option'"
done
for option in $(grep -oE -- '--[a-z][a-z-]*' <<<"$readme_global" | sort -u); do
  grep -qE -- "(^|[ ,])$option([ =\[]|$)" <<<"$global_help" || fail "the README's global options name '$option', which zirn --help does not"
done
# Every environment variable the README's table names is in the manual too.
variables=$(awk '/^## Settings from the environment/ { on = 1; next } /^## / { on = 0 } on' "$readme" |
  grep -oE '`[A-Z][A-Z_]*[A-Z]' | tr -d '`' | sort -u)
[ -n "$variables" ] || fail "the README lists no environment variables"
for variable in $variables; do
  grep -q "$variable" <<<"$manual" || fail "the manual lacks the environment variable $variable that the README lists"
done
examples=$(awk '/^## Using zirn/ { on = 1; next } /^## / { on = 0 } on && /^    zirn / { sub(/^    /, ""); print }' "$readme")
[ -n "$examples" ] || fail "the README shows no zirn examples"
# The examples run on the simulated camera's demo card, in a folder where an
# unquoted pattern would have matched a file of its own (and so selected nothing).
mkdir -p "$work/readme"
touch "$work/readme/IMG_001-not-quoted" "$work/readme/IMG_01-not-quoted"
while IFS= read -r line; do
  read -r _ command sub _ <<<"${line%%#*}"
  helps=$("$zirn" "$command" --help) || fail "the README's example '$line' names no command"
  if [[ $sub =~ ^[a-z]+$ ]] && "$zirn" "$command" "$sub" --help >/dev/null 2>&1; then
    helps+=$'\n'$("$zirn" "$command" "$sub" --help)
  fi
  for option in $(grep -oE -- '(^| )--?[a-z][a-z-]*' <<<"${line%%#*}" | tr -d ' ' | sort -u); do
    grep -qE -- "(^|[ ,])$option([ ,=]|$)" <<<"$helps"$'\n'"$global_help" ||
      fail "the README's example '$line' uses '$option', which zirn $command --help does not offer"
  done
  case $command in watch | serve | mount) continue ;; esac  # they run until they are stopped
  run=${line%%#*}
  run=${run//DIR/$work/readme/out}
  (cd "$work/readme" && eval "\"\$zirn\" --simulate --quiet ${run#zirn }") >"$work/example.log" 2>&1 ||
    fail "the README's example '$line' fails on the demo card: $(cat "$work/example.log")"
done <<<"$examples"
echo "README: global options and $(wc -l <<<"$examples") examples agree with --help and run"
