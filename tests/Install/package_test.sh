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
if grep -q httplib <<<"$(dpkg-deb -f "$(deb libcommonmethodlib1)" Depends)"; then
  echo "libcommonmethodlib1 depends on the demo's server"; exit 1
fi
# Here-strings, not pipes: grep -q stops at the first match, and the
# writer's SIGPIPE would fail the pipeline under pipefail.
cml_files=$(dpkg-deb -c "$(deb cml)")
grep -q '/usr/share/man/man1/cml.1.gz$' <<<"$cml_files" || { echo "cml has no man page"; exit 1; }
grep -q '/usr/share/bash-completion/completions/cml$' <<<"$cml_files" ||
  { echo "cml has no bash completion"; exit 1; }
# The user documentation where users look, the examples uncompressed.
doc=/usr/share/doc/libcommonmethodlib-dev
listing=$(dpkg-deb -c "$(deb libcommonmethodlib-dev)")
for f in /usr/share/man/man3/CommonMethodLib.3.gz "$doc/README.md" "$doc/CHANGELOG.md" \
         "$doc/docs/ARCHITECTURE.md" "$doc/docs/privacy.md" "$doc/docs/settings.md" \
         "$doc/examples/README.md" "$doc/examples/client/CMakeLists.txt" "$doc/examples/client/main.cpp" \
         "$doc/examples/controls/main.cpp" "$doc/examples/settings/main.cpp" \
         "$doc/examples/maintain/Setup.xml.benchmark" "$doc/examples/maintain/log4cxx.properties.benchmark"; do
  # Policy compresses larger documents; the examples must stay as they are.
  case $f in
    "$doc/examples/"*) grep -q " \.$f\$" <<<"$listing" || { echo "libcommonmethodlib-dev lacks $f"; exit 1; } ;;
    *) grep -Eq " \.$f(\.gz)?\$" <<<"$listing" || { echo "libcommonmethodlib-dev lacks $f"; exit 1; } ;;
  esac
done

root=$work/root
for p in libcommonmethodlib1 libcommonmethodlib-dev cml; do dpkg-deb -x "$(deb $p)" "$root"; done
libdir=$(dirname "$(find "$root" -name 'libCommonMethodLib.so.1')")
# Unpacked outside the system's library path, the libraries are found
# through the loader's search path.
build_and_run_client "$root/usr" "$libdir" "$root"
# The installed examples build as they stand, against the unpacked packages.
cmake -S "$root$doc/examples/controls" -B "$work/doc-controls" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
LD_LIBRARY_PATH=$libdir cmake --build "$work/doc-controls" >/dev/null
LD_LIBRARY_PATH=$libdir "$root/usr/bin/cml" --version >/dev/null
