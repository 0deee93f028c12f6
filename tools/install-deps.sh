#!/usr/bin/env bash
# Installs the Debian packages a purpose needs, when they are missing.
#   tools/install-deps.sh run    build and run the program (natively on Wayland too)
#   tools/install-deps.sh test   build and run the tests (sanitizers, fuzzer, JACK end to end,
#                                the window on Weston, the ALSA and PipeWire tests in a qemu
#                                guest: tools/alsa-vm/, the Debian package and lintian's check)
#   tools/install-deps.sh deb    build the Debian package (make deb)
#   tools/install-deps.sh deb-check  install that package into a fresh root of a release
#   tools/install-deps.sh other-release  prove the other Debian release in a fresh root of it
set -euo pipefail

build=(cmake make g++ pkg-config qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins
       libasound2-dev libjack-jackd2-dev fonts-ipafont-gothic)
run=(jackd2 qt6-wayland)
# With `build`, what dpkg-buildpackage checks: debian/control's build
# dependencies and build-essential.
deb=(build-essential debhelper)
test=(jackd2 googletest libgtest-dev clang libclang-rt-dev xauth xvfb dbus-daemon
      desktop-file-utils appstream groff-base qemu-system-x86 busybox-static kmod xz-utils zstd
      pipewire wireplumber pipewire-jack a2jmidid qt6-wayland weston "${deb[@]}" lintian)
roots=(debootstrap)

want=("${build[@]}")
case "${1:-run}" in
  run) want+=("${run[@]}") ;;
  test) want+=("${test[@]}") ;;
  deb) want+=("${deb[@]}") ;;
  deb-check | other-release) want=("${roots[@]}") ;;
  *) echo "usage: $0 run|test|deb|deb-check|other-release" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
