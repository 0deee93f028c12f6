# Clean Debian roots of either release, as a new user's machine starts: made
# by debootstrap --variant=minbase from the Debian mirror this machine's apt
# uses, and entered with chroot. Sourced by the scripts that need one
# (tools/deb/check.sh, tools/other-release.sh); they run as root.
#
#   root_release_of_host         the codename this machine runs (bookworm, trixie)
#   root_make RELEASE DIR CACHE [PACKAGE,...]
#                                a fresh root in DIR with the packages added,
#                                its /proc and /dev mounted, and apt's downloads
#                                kept in CACHE for the next root
#   in_root DIR COMMAND...       runs COMMAND in the root, as root, with the bare
#                                environment of a fresh login
#   root_remove DIR              stops what runs there, unmounts and removes it

root_release_of_host() { (. /etc/os-release && echo "${VERSION_CODENAME:?}"); }

# "URI SUITE" lines of the Debian archives apt reads here.
root_host_sources() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE)' \
    'Created-By: Packages' 'Origin: Debian' 'Component: main' | sort -u
}

root_mounts() {  # dir
  awk -v under="$1/" 'index($2, under) == 1 { print $2 }' /proc/mounts
}

root_stop_processes() {  # dir: whatever a check left running there
  local pid dir
  dir=$(cd "$1" 2>/dev/null && pwd -P) || return 0
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$dir" ] && kill -KILL "$pid" 2>/dev/null
  done
  return 0
}

root_unmount() {  # dir
  root_stop_processes "$1"
  root_mounts "$1" | sort -r | xargs -r -n1 umount -l
}

root_remove() {  # dir
  [ -d "$1" ] || return 0
  root_unmount "$1"
  if [ -n "$(root_mounts "$1")" ]; then
    echo "debian-root: could not unmount everything under $1" >&2
    return 1
  fi
  rm -rf --one-file-system "$1"
}

root_make() {  # release, dir, cache, [packages]
  local release=$1 dir=$2 cache=$3 include=${4:-}
  local host mirror security
  local -a sources
  host=$(root_release_of_host)
  mapfile -t sources < <(root_host_sources)
  # The mirror and the security archive of this machine's own release serve
  # the other release as well.
  mirror=$(printf '%s\n' "${sources[@]}" | awk -v s="$host" '$2 == s { print $1; exit }')
  security=$(printf '%s\n' "${sources[@]}" | awk -v s="$host-security" '$2 == s { print $1; exit }')
  if [ -z "$mirror" ]; then
    echo "debian-root: apt on this machine has no Debian $host source" >&2
    return 1
  fi
  root_remove "$dir" || return 1
  mkdir -p "$cache/debootstrap-$release" "$cache/apt-$release/partial"
  echo "debian-root: debootstrap --variant=minbase $release from $mirror" >&2
  debootstrap --variant=minbase ${include:+--include="$include"} --cache-dir="$cache/debootstrap-$release" \
    "$release" "$dir" "$mirror" >"$dir.debootstrap.log" 2>&1 ||
    { tail -n 20 "$dir.debootstrap.log" >&2; return 1; }
  {
    echo "deb $mirror $release main"
    echo "deb $mirror $release-updates main"
    [ -z "$security" ] || echo "deb $security $release-security main"
  } >"$dir/etc/apt/sources.list"
  # No services start inside the root.
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod +x "$dir/usr/sbin/policy-rc.d"
  mount -t proc proc "$dir/proc"
  # Slave, so that unmounting the root's /dev/pts leaves the host's alone.
  mount --rbind /dev "$dir/dev"
  mount --make-rslave "$dir/dev"
  # A /dev/shm of its own, as another machine has: JACK keeps its sockets
  # and its metadata database there, and the other release's libdb refuses
  # a database that this machine's made.
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$dir/dev/shm"
  mount --rbind /sys "$dir/sys"
  mount --make-rslave "$dir/sys"
  mount --bind "$cache/apt-$release" "$dir/var/cache/apt/archives"
}

in_root() {  # dir, command...
  local dir=$1
  shift
  chroot "$dir" env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive "$@"
}
