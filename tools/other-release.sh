#!/usr/bin/env bash
# tools/other-release.sh [full|ci]
# Proves the Debian release this machine does not run (of Debian 12
# "bookworm" and Debian 13 "trixie") as a new user's machine of that release
# meets the project: a clean minbase root with only make, git and
# ca-certificates, and in it a clone of the last commit.
#   full  (make other-release) `make test` there, whole. Then the packages
#         built on Debian 12 and on Debian 13 (one here by `make deb`, one
#         there by `make test`) are each installed into a clean Debian 13
#         root, where the program must show its window (tools/deb/check.sh).
#   ci    (.ci/run) the part that breaks most easily: `tools/install-deps.sh
#         test`, then the plain build with its host tests and the guest's
#         tests on that release's own kernel and user space
#         (tools/run-tests.sh plain).
# Needs root (debootstrap, chroot, mounts): run as root or with sudo. Works in
# build-other-release/ and keeps what it downloads there (debootstrap's and
# apt's packages, the guest's kernel package). The root is removed when all
# passed and stays for a look when not. The last line is the suites'
# "N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || exec sudo "$0" "$@"
. tools/debian-root.sh

mode=${1:-full}
case "$mode" in full | ci) ;; *) echo "usage: $0 [full|ci]" >&2; exit 2 ;; esac
host=$(root_release_of_host)
case "$host" in
  bookworm) other=trixie ;;
  trixie) other=bookworm ;;
  *) echo "$0: this machine runs $host; the project knows bookworm and trixie" >&2; exit 1 ;;
esac
work=$PWD/build-other-release
cache=$work/cache
root=$work/root-$other
clone=/root/zuxfiler
kernels=$cache/alsavm-$other
trap 'root_unmount "$root"' EXIT
start=$SECONDS
stage() { printf '== other release (%s): %s [%d:%02d]\n' "$other" "$1" $(((SECONDS - start) / 60)) $(((SECONDS - start) % 60)); }

stage "a clean root"
root_make "$other" "$root" "$cache" make,git,ca-certificates
git clone -q --no-local "$PWD" "$root$clone"
echo "commit $(git -C "$root$clone" log -1 --format='%h %s')"
# The guest's kernel package, downloaded once.
mkdir -p "$kernels" "$root$clone/build-alsavm"
cp "$kernels"/linux-image-*.deb "$root$clone/build-alsavm/" 2>/dev/null || true

status=0
log=$work/$mode-$other.log
if [ "$mode" = full ]; then
  stage "make test (its whole output: $log)"
  in_root "$root" make -C "$clone" test 2>&1 | tee "$log" || status=1
else
  stage "install-deps, the plain build, its host and guest tests (its whole output: $log)"
  in_root "$root" bash -c "cd $clone && tools/install-deps.sh test && tools/run-tests.sh plain" 2>&1 |
    tee "$log" || status=1
fi
cp -n "$root$clone"/build-alsavm/linux-image-*.deb "$kernels/" 2>/dev/null || true
# The suites' count; none at all is one failure.
summary=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n 1) || true
passed=${summary%% passed*} failed=${summary#*passed, }
failed=${failed%% failed}
[ -n "$summary" ] || { passed=0 failed=1; }
[ "$failed" = 0 ] || status=1

if [ "$mode" = full ]; then
  packages=$work/packages
  deb=$(tools/deb/package-name.sh)
  mkdir -p "$packages/$host" "$packages/$other"
  cp "$root$clone/$deb" "$packages/$other/" || status=1
  stage "the package of this machine's release (make deb)"
  if tools/install-deps.sh deb && tools/deb/build.sh >"$work/deb-$host.log" 2>&1; then
    cp "$deb" "$packages/$host/"
  else
    tail -n 20 "$work/deb-$host.log"
    status=1
  fi
  for built in bookworm trixie; do
    stage "the package built on $built, installed into a clean trixie root"
    if [ -f "$packages/$built/$deb" ] && tools/deb/check.sh trixie "$packages/$built/$deb"; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1)) status=1
    fi
  done
fi

stage "done"
if [ "$status" = 0 ]; then
  root_remove "$root"
else
  echo "the root stays for a look: $root"
fi
echo "$passed passed, $failed failed"
exit "$status"
