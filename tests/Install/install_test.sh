#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks what lands there, then
# builds and runs the example client against it.
set -euo pipefail
build=$1
source=$2
# shellcheck source=client_checks.sh
. "$source/tests/Install/client_checks.sh"

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the headers a client needs.
expected="CommonMethodLib/Common/Export.h
CommonMethodLib/Common/LibraryOptions.h
CommonMethodLib/EventUpload/EventUploadMgr.h
CommonMethodLib/EventUpload/UploadOutcome.h
CommonMethodLib/EventUpload/UsageTypes.h
CommonMethodLib/UserDataPath/UserDataPath.h
CommonMethodLib/Version.h
CommonMethodLib/platform/Base/Export.h
CommonMethodLib/platform/Base/Log.h
CommonMethodLib/platform/Base/Singleton.h"
got=$(cd "$prefix/include" && find . -type f | sed 's|^\./||' | sort)
if [ "$got" != "$expected" ]; then
  printf 'installed headers differ:\n%s\n' "$got"; exit 1
fi

# The stand-ins carry the library's name and a versioned soname.
libdir=$(dirname "$(find "$prefix" -name 'libCommonMethodLib.so.1' | head -n 1)")
for lib in CommonMethodLib CommonMethodLib-Base CommonMethodLib-xrt CommonMethodLib-CommunicationLayer; do
  soname=$(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$lib.so.1" ] || { echo "lib$lib.so: soname '$soname'"; exit 1; }
done
if ls "$libdir" | grep -Eq '^lib(Base|xrt|CommunicationLayer)\.so'; then
  echo "generic library names installed:"; ls "$libdir"; exit 1
fi

# The library's page and the user documentation.
for f in share/man/man3/CommonMethodLib.3 share/doc/CommonMethodLib/README.md \
         share/doc/CommonMethodLib/docs/privacy.md share/doc/CommonMethodLib/examples/settings/main.cpp \
         share/bash-completion/completions/cml; do
  test -f "$prefix/$f" || { echo "not installed: $f"; exit 1; }
done

build_and_run_client "$prefix"
"$prefix/bin/cml" --version >/dev/null
