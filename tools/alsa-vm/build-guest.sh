#!/usr/bin/env bash
# Makes the test guest's kernel and initramfs in the folder given (run-in-vm.sh
# calls it with build-alsavm/ when they are missing or older than this script
# or guest-init), from the Debian release this machine runs:
#   linux-image-*.deb  Debian's own kernel package, downloaded once and only
#                      unpacked, never installed
#   vmlinux            its kernel, uncompressed: qemu starts an ELF kernel
#                      straight at its PVH entry, with no boot loader and no
#                      decompression, which saves seconds under TCG
#   initramfs.img      busybox, guest-init as /init and the modules below,
#                      uncompressed for busybox's insmod
# Debian 12 and 13 differ: 13 keeps the modules under usr/lib/modules, xz-packs
# each one, and packs the kernel with zstd instead of xz.
# Needs apt-get, dpkg-deb, depmod and modprobe (kmod), xz, zstd, gzip,
# busybox-static.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=${1:?usage: $0 OUTPUT_DIR}
mkdir -p "$out"
cd "$out"

# The modules the guest needs, in load order; modprobe adds what each depends on.
#   virtio_pci 9pnet_virtio 9p: the host's file system, shared by qemu
#   overlay: a writable tmpfs layer over that read-only root
#   snd-hrtimer: the sequencer's queue timer (the kernel cannot load it on
#                demand: the guest has no modprobe set-up)
#   snd-seq-dummy: client 14 "Midi Through"
#   snd-virmidi: card 0 with rawmidi hw:0,0..3, each a kernel client
#                16..19 "Virtual Raw MIDI 0-N"
#   snd-seq-midi: a kernel client for each card's rawmidi devices, as a USB
#                or PCI interface gets (virmidi makes its own clients)
#   snd-dummy: card 1, an audio card for jackd's ALSA backend
#   dummy_hcd, libcomposite, usb_f_midi, snd-usb-audio: a USB host port with
#                a device port beside it, where a USB MIDI gadget made through
#                configfs is driven by the real USB audio class driver
modules=(virtio_pci 9pnet_virtio 9p overlay
         snd-timer snd-hrtimer snd-seq snd-seq-midi-event snd-seq-dummy
         snd-rawmidi snd-virmidi snd-seq-midi snd-dummy
         configfs dummy_hcd libcomposite usb_f_midi snd-usb-audio)

apt_update() {
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  echo "build-guest: apt-get update" >&2
  "${sudo[@]}" apt-get update -q >&2
}

# The versioned package the meta package points at, e.g. linux-image-6.1.0-28-amd64.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}

download() {
  local pkg
  pkg=$(kernel_package)
  [ -n "$pkg" ] || return 1
  # apt-get warns when it cannot hand the download to its sandbox user; harmless here.
  apt-get download -q "$pkg" 2>&1 | grep -v 'unsandboxed' >&2 || true
  compgen -G 'linux-image-*.deb' >/dev/null
}

if ! compgen -G 'linux-image-*.deb' >/dev/null; then
  # A fresh machine has no package lists, and stale lists name a kernel the
  # mirror no longer has: both are mended by one update.
  download || { apt_update && download; } ||
    { echo "build-guest: could not download Debian's kernel package" >&2; exit 1; }
fi
deb=$(ls linux-image-*.deb | head -n 1)

work=$(mktemp -d "$PWD/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/pkg"
# kmod's tools look under BASE/lib/modules: BASE is usr/ of a merged-/usr package.
base=$work/pkg
[ -d "$base/lib/modules" ] || base=$work/pkg/usr
kver=$(basename "$(ls -d "$base"/lib/modules/*/ | head -n 1)")
# The package ships no modules.dep; modprobe below needs one.
depmod -b "$base" "$kver"

# A bzImage tells where its packed kernel lies: payload_offset and
# payload_length in the set-up header, counted from the protected-mode code
# after the set-up sectors. The payload's last 4 bytes are the unpacked size.
vmlinuz=$work/pkg/boot/vmlinuz-$kver
le32() { od -An -tu4 -j "$1" -N 4 "$vmlinuz" | tr -d ' '; }
setup_sects=$(od -An -tu1 -j $((0x1f1)) -N 1 "$vmlinuz" | tr -d ' ')
[ "$setup_sects" != 0 ] || setup_sects=4
payload=$(( (setup_sects + 1) * 512 + $(le32 $((0x248))) ))
length=$(le32 $((0x24c)))
dd if="$vmlinuz" of="$work/vmlinux.packed" iflag=skip_bytes,count_bytes skip="$payload" \
  count="$((length - 4))" status=none
case "$(head -c 4 "$work/vmlinux.packed" | od -An -tx1 | tr -d ' ')" in
  fd377a58) xz -dc --single-stream "$work/vmlinux.packed" > "$work/vmlinux" ;;
  28b52ffd) zstd -q -dc "$work/vmlinux.packed" > "$work/vmlinux" ;;
  *) echo "build-guest: $vmlinuz holds a kernel packed neither with xz nor with zstd" >&2; exit 1 ;;
esac
[ "$(head -c 4 "$work/vmlinux" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] ||
  { echo "build-guest: the unpacked kernel is not an ELF file" >&2; exit 1; }

root=$work/root
mkdir -p "$root/bin" "$root/lib/modules"
cp /bin/busybox "$root/bin/busybox"
install -m 755 "$here/guest-init" "$root/init"
moddir=$base/lib/modules/$kver/
order=$root/lib/modules/load-order
: > "$order"
for m in "${modules[@]}"; do
  # Lines "insmod PATH" in dependency order; "builtin NAME" needs nothing.
  modprobe -d "$base" -S "$kver" --show-depends "$m" | while read -r verb path _; do
    [ "$verb" = insmod ] || continue
    rel=${path#"$moddir"}
    rel=${rel%.xz}
    grep -qxF "$rel" "$order" && continue
    mkdir -p "$root/lib/modules/$(dirname "$rel")"
    case "$path" in
      *.xz) xz -dc "$path" > "$root/lib/modules/$rel" ;;
      *) cp "$path" "$root/lib/modules/$rel" ;;
    esac
    echo "$rel" >> "$order"
  done
done
(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | busybox cpio -o -H newc -R 0:0 2>/dev/null) |
  gzip -1 > "$work/initramfs.img"

mv "$work/vmlinux" vmlinux
mv "$work/initramfs.img" initramfs.img
echo "build-guest: kernel $kver, $(wc -l < "$order") modules" >&2
