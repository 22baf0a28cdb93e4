#!/usr/bin/env bash
# Builds the Debian packages from the build, unpacks them into a scratch
# directory with dpkg-deb -x and builds the example client against them.
set -euo pipefail
# shellcheck source=client_checks.sh
. "$(dirname "$0")/client_checks.sh"

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null)
debs=$(find "$work/packages" -maxdepth 1 -name '*.deb' | sort)
[ "$(echo "$debs" | wc -l)" -eq 2 ] || { echo "expected two packages: $debs"; exit 1; }
root=$work/root
for deb in $debs; do dpkg-deb -x "$deb" "$root"; done
prefix=$(dirname "$(dirname "$(find "$root" -path '*/include/CommonMethodLib' -type d)")")
libdir=$(dirname "$(find "$root" -name 'libCommonMethodLib.so.1' | head -n 1)")
find "$root" -name cml.1 | grep -q man1/ || { echo "no man page in the packages"; exit 1; }
# Unpacked outside the system's library path, the libraries are found
# through the loader's search path.
build_and_run_client "$prefix" "$work" "$libdir"
