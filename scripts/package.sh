#!/usr/bin/env bash
# Builds the Debian package build/tovrin_<version>_amd64.deb from the programs of the build tree build/
# (TOVRIN_PACKAGE_BUILD_DIR): what is not yet built there is built first, through the compiler cache; the tree
# is not configured anew nor cleaned, so the test command's objects stay.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=${TOVRIN_PACKAGE_BUILD_DIR:-build}
version=$(sed -n 's/^project(Tovrin VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
packaged=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
if [[ "$version" != "$packaged" ]]; then
    echo "package.sh: the program is version $version but debian/changelog's newest entry is $packaged" >&2
    exit 1
fi

# The programs the package holds; the Windows helper only where MinGW-w64 made it.
targets=(tovrin)
[[ -f "$root/$tree/CMakeCache.txt" ]] || "$root/scripts/build.sh" "$tree" --target tovrin
if [[ -d "$root/$tree/windows_programs-prefix" ]]; then
    targets+=(windows_programs)
fi
"$root/scripts/build.sh" "$tree" --target "${targets[@]}" >/dev/null

# dpkg-buildpackage writes beside the source folder: a folder of its own inside the tree.
stage="$root/$tree/package"
source="$stage/tovrin-$version"
rm -rf "$stage"
mkdir -p "$source"
cp -r "$root/debian" "$root/dist" "$root/README.md" "$root/CMakeLists.txt" "$source/"
(cd "$source" && TOVRIN_BUILD_DIR="$root/$tree" dpkg-buildpackage -b -us -uc >"$stage/build.log" 2>&1) || {
    tail -n 40 "$stage/build.log" >&2
    exit 1
}
cp "$stage/tovrin_${version}_amd64.deb" "$root/$tree/"
echo "$root/$tree/tovrin_${version}_amd64.deb"
