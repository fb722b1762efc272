#!/usr/bin/env bash
# Makes the portable download for Windows, build/dist/norvyn-VERSION-windows-x64.zip:
# one folder with norvyn.exe, norvyn-cli.exe, README.txt for Windows users
# and SHA256SUMS. VERSION is the programs' own, from the header they are
# built with (the project's version in CMakeLists.txt).
#
#   scripts/package-windows.sh                     builds build/windows first
#   scripts/package-windows.sh BUILD_DIR OUT_DIR   packages a Windows build
#                                                  folder made already
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
source scripts/windows-deps.sh
windows_install zip

if (($# == 0)); then
  scripts/build-windows.sh
  build="$here/build/windows"
  dist="$here/build/dist"
else
  build="$(cd "$1" && pwd)"
  dist="$2"
fi

version=$(sed -n 's/^#define NORVYN_VERSION "\(.*\)"$/\1/p' "$build/generated/norvyn_version.hpp")
[[ -n $version ]] || { echo "package: no version in $build/generated/norvyn_version.hpp" >&2; exit 1; }
name="norvyn-$version-windows-x64"

stage=$(mktemp -d "${TMPDIR:-/tmp}/norvyn-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
for program in norvyn norvyn-cli; do
  x86_64-w64-mingw32-strip -o "$stage/$name/$program.exe" "$build/$program.exe"
done
# Line ends as Notepad has always read them.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' scripts/windows/README.txt >"$stage/$name/README.txt"
(cd "$stage/$name" && sha256sum norvyn.exe norvyn-cli.exe README.txt >SHA256SUMS)

mkdir -p "$dist"
archive="$(cd "$dist" && pwd)/$name.zip"
rm -f "$archive"
(cd "$stage" && zip -q -X -r "$archive" "$name")
echo "windows: $archive"
