#!/usr/bin/env bash
# Builds the Debian package (make deb): zuxfiler_<version>_<arch>.deb in the
# top folder, from the working tree as git sees it. dpkg-buildpackage writes
# its results beside the source folder, so it runs on a copy in build-deb/.
set -euo pipefail
cd "$(dirname "$0")/../.."
deb=$(tools/deb/package-name.sh)
version=${deb#zuxfiler_}; version=${version%_*}
out=build-deb
src=$out/zuxfiler-$version

rm -rf "$out"
mkdir -p "$src"
# What git tracks or would track, as it is now; no build folders. The copies
# are dated now, so that dpkg dates every file in the package with the
# changelog's date, whenever each was last changed here.
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do
    if [ -e "$f" ] || [ -L "$f" ]; then printf '%s\0' "$f"; fi
  done |
  tar --null -T - -cf - | tar -xf - --touch -C "$src"

# dpkg takes the version from debian/changelog: it is written here, so that
# CMakeLists.txt stays the only place that names it. The entry tells the
# commit, and its date is the commit's, so that a build of one commit repeats
# byte for byte.
# Its distribution is the release it is built on, whose libraries it needs.
maintainer=$(sed -n 's/^Maintainer: //p' debian/control)
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
cat >"$src/debian/changelog" <<END
zuxfiler ($version) $release; urgency=medium

  * Built from commit $(git describe --always --dirty --abbrev=12).

 -- $maintainer  $(git log -1 --format=%cD)
END

(cd "$src" && dpkg-buildpackage --build=binary --no-sign -j"$(nproc)")
cp "$out/$deb" .
echo "built $deb"
