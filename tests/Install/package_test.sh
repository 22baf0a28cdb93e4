#!/usr/bin/env bash
# Builds the Debian packages with scripts/package (which fails on any
# lintian error or warning), checks how they are split, unpacks them into a
# scratch directory with dpkg-deb -x and builds the example client against
# them.
#   package_test.sh SOURCE
set -euo pipefail
source=$1
# shellcheck source=client_checks.sh
. "$source/tests/Install/client_checks.sh"

CML_BUILD_DIR=$work/packages CML_BUILD_JOBS=${CML_BUILD_JOBS:-4} "$source/scripts/package" >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; exit 1; }
deb() { find "$work/packages" -maxdepth 1 -name "$1_*.deb"; }
for p in libcommonmethodlib1 libcommonmethodlib-dev cml libcommonmethodlib1-dbgsym cml-dbgsym; do
  [ -n "$(deb $p)" ] || { echo "no package $p:"; ls "$work/packages"; exit 1; }
done
# The tool and the demo's server stay out of the library's dependencies.
if dpkg-deb -f "$(deb libcommonmethodlib1)" Depends | grep -q httplib; then
  echo "libcommonmethodlib1 depends on the demo's server"; exit 1
fi
dpkg-deb -c "$(deb cml)" | grep -q '/usr/share/man/man1/cml.1.gz$' || { echo "cml has no man page"; exit 1; }

root=$work/root
for p in libcommonmethodlib1 libcommonmethodlib-dev cml; do dpkg-deb -x "$(deb $p)" "$root"; done
libdir=$(dirname "$(find "$root" -name 'libCommonMethodLib.so.1')")
# Unpacked outside the system's library path, the libraries are found
# through the loader's search path.
build_and_run_client "$root/usr" "$libdir" "$root"
LD_LIBRARY_PATH=$libdir "$root/usr/bin/cml" --version >/dev/null
