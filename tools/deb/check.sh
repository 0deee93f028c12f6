#!/usr/bin/env bash
# tools/deb/check.sh [RELEASE [PACKAGE]]
# Installs the Debian package as a user would, `apt-get install ./zuxfiler_….deb`,
# into a fresh root of RELEASE (bookworm, trixie; by default this machine's
# own), and checks there that the program shows its window and that its
# desktop entry, metadata, icons and manual page are in /usr/share. PACKAGE is
# the one `make deb` left here unless given. Needs root for debootstrap and
# chroot; works in build-deb-check/ and keeps the downloads there.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
. tools/debian-root.sh

release=${1:-$(root_release_of_host)}
deb=${2:-$(tools/deb/package-name.sh)}
[ -f "$deb" ] || { echo "$0: $deb is missing: make deb first" >&2; exit 1; }
work=$PWD/build-deb-check
root=$work/root-$release
trap 'root_unmount "$root"' EXIT

echo "== a fresh $release root"
root_make "$release" "$root" "$work/cache"
cp "$deb" "$root/tmp/"
deb=$(basename "$deb")

in_root "$root" apt-get update -q >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log"; exit 1; }
echo "== apt-get install ./$deb (its whole output: $work/apt-install.log)"
in_root "$root" sh -c "cd /tmp && apt-get install -y ./$deb" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log"; exit 1; }
# apt's lists: what it pulled in, and why.
sed -n '/^The following/,/newly installed/p' "$work/apt-install.log"

failed=0
check() {  # what, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}

echo "== the files in /usr/share"
files=(/usr/bin/zuxfiler
       /usr/share/applications/io.github.zuxfiler.ZuxFiler.desktop
       /usr/share/metainfo/io.github.zuxfiler.zuxfiler.metainfo.xml
       /usr/share/man/man1/zuxfiler.1.gz
       /usr/share/icons/hicolor/scalable/apps/zuxfiler.svg)
for png in app/icon/zuxfiler-*.png; do
  size=${png##*-}; size=${size%.png}
  files+=("/usr/share/icons/hicolor/${size}x${size}/apps/zuxfiler.png")
done
for f in "${files[@]}"; do
  if [ -f "$root$f" ]; then ls -l "$root$f" | sed "s|$root||"; else echo "MISSING: $f"; failed=1; fi
done
check "the manual page names the program" \
  sh -c "zcat '$root/usr/share/man/man1/zuxfiler.1.gz' | grep -q '^zuxfiler '"

echo "== the window, under Xvfb (installed for this check only)"
in_root "$root" apt-get install -y -q --no-install-recommends xvfb xauth xdotool >"$work/apt-xvfb.log" 2>&1 ||
  { cat "$work/apt-xvfb.log"; exit 1; }
# The program runs as a user would start it from the menu; xdotool waits
# until a visible window of that title is mapped, with a bound that only a
# program that never shows its window reaches.
cat >"$root/tmp/window-check.sh" <<'END'
zuxfiler >/tmp/zuxfiler.log 2>&1 &
program=$!
window=$(timeout 120 xdotool search --sync --onlyvisible --name '^MIDI ZUX Filer$' | head -n 1)
status=1
if [ -z "$window" ]; then
  echo "no window titled \"MIDI ZUX Filer\" appeared"
elif ! kill -0 "$program" 2>/dev/null; then
  echo "the program ended after showing its window"
else
  echo "window $window \"$(xdotool getwindowname "$window")\", $(xdotool getwindowgeometry "$window" | tr -s '\n ' ' ')"
  status=0
fi
kill "$program" 2>/dev/null; wait "$program" 2>/dev/null
echo "--- the program's output:"; cat /tmp/zuxfiler.log
exit $status
END
check "the installed program shows its window" \
  in_root "$root" xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp' sh /tmp/window-check.sh

if [ "$failed" = 0 ]; then
  echo "deb-check: passed ($deb on $release)"
  root_remove "$root"
else
  echo "deb-check: FAILED ($deb on $release; the root stays for a look: $root)"
fi
exit "$failed"
