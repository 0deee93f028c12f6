#!/usr/bin/env bash
# Prints the Debian package's file name, zuxfiler_<version>_<arch>.deb, with
# the version from its one home: the project() line of CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."
version=$(sed -nE 's/^project\(ZuxFiler VERSION ([0-9][0-9.]*)[ )].*/\1/p' CMakeLists.txt)
if [ -z "$version" ]; then
  echo "$0: found no VERSION in the project() line of CMakeLists.txt" >&2
  exit 1
fi
echo "zuxfiler_${version}_$(dpkg --print-architecture).deb"
