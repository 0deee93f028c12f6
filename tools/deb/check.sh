#!/usr/bin/env bash
# Installs the Debian package as a user would, `apt-get install ./zuxfiler_….deb`,
# into a fresh Debian 12 root (debootstrap --variant=minbase, from the Debian
# archives this machine's apt uses), and checks there that the program shows
# its window and that its desktop entry, metadata, icons and manual page are in
# /usr/share. Needs root for debootstrap and chroot; works in build-deb-check/.
set -euo pipefail
cd "$(dirname "$0")/../.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"

deb=$(tools/deb/package-name.sh)
[ -f "$deb" ] || { echo "$0: $deb is missing: make deb first" >&2; exit 1; }
work=$PWD/build-deb-check
root=$work/root
# Kept between runs, so that a second run downloads nothing again.
mkdir -p "$work/debootstrap-cache" "$work/apt-archives"

mounts() { awk -v under="$root/" 'index($2, under) == 1 { print $2 }' /proc/mounts; }
unmount_all() { mounts | sort -r | xargs -r -n1 umount -l; }
remove_root() {
  unmount_all
  if [ -n "$(mounts)" ]; then
    echo "$0: could not unmount everything under $root" >&2
    exit 1
  fi
  rm -rf --one-file-system "$root"
}
cleanup() {
  # The X server and the program, if a check left them running.
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  unmount_all
}
trap cleanup EXIT

# The host's Debian suites (bookworm, its updates and security), as a fresh
# installation lists them.
mapfile -t suites < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' \
  'Created-By: Packages' 'Origin: Debian' 'Component: main' | sort -u)
mirror=$(printf '%s\n' "${suites[@]}" | awk '$2 == "bookworm" { print $1 }')
[ -n "$mirror" ] || { echo "$0: apt on this machine has no Debian bookworm source" >&2; exit 1; }

echo "== debootstrap --variant=minbase bookworm from $mirror"
remove_root
debootstrap --variant=minbase --cache-dir="$work/debootstrap-cache" bookworm "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log"; exit 1; }
printf 'deb %s main\n' "${suites[@]}" >"$root/etc/apt/sources.list"
# No services start inside the root.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
# Slave, so that unmounting the root's /dev/pts leaves the host's alone.
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount --bind "$work/apt-archives" "$root/var/cache/apt/archives"
cp "$deb" "$root/tmp/"

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
  DEBIAN_FRONTEND=noninteractive LANG=C.UTF-8 "$@"; }

in_root apt-get update -q >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log"; exit 1; }
echo "== apt-get install ./$deb (its whole output: $work/apt-install.log)"
in_root sh -c "cd /tmp && apt-get install -y ./$deb" >"$work/apt-install.log" 2>&1 ||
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
       /usr/share/metainfo/io.github.zuxfiler.ZuxFiler.metainfo.xml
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
in_root apt-get install -y -q --no-install-recommends xvfb xauth xdotool >"$work/apt-xvfb.log" 2>&1 ||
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
  in_root xvfb-run -a -s '-screen 0 1024x768x24 -nolisten tcp' sh /tmp/window-check.sh

if [ "$failed" = 0 ]; then
  echo "deb-check: passed"
  cleanup
  remove_root
else
  echo "deb-check: FAILED (the root stays for a look: $root)"
fi
exit "$failed"
