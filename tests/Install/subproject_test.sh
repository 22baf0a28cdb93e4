#!/usr/bin/env bash
# Added with add_subdirectory, the project builds its libraries and nothing
# else by default (no tests, benchmarks, fuzzers or tool) and installs
# nothing. With CML_INSTALL=ON, in a parent that names no build type, the
# parent's install holds a CMake package that the example client finds and
# links.
#   subproject_test.sh SOURCE
set -euo pipefail
source=$1
# shellcheck source=client_checks.sh
. "$source/tests/Install/client_checks.sh"
mkdir "$work/super"
cat > "$work/super/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Super LANGUAGES C CXX)
add_subdirectory("$source" cml)
CMAKE

cmake -S "$work/super" -B "$work/build" -G Ninja >/dev/null
for option in CML_BUILD_TESTS CML_BUILD_BENCH CML_BUILD_FUZZ CML_BUILD_TOOLS CML_INSTALL; do
  grep -q "^$option:BOOL=OFF$" "$work/build/CMakeCache.txt" || { echo "$option is not OFF"; exit 1; }
done
targets=$(cmake --build "$work/build" --target help)
for t in cml: foundation_test: xml_proto_bench:; do
  if grep -q "^$t" <<<"$targets"; then echo "target ${t%:} is built"; exit 1; fi
done
grep -q '^CommonMethodLib:' <<<"$targets"
cmake --install "$work/build" --prefix "$work/none" >/dev/null
if [ -n "$(find "$work/none" -type f 2>/dev/null)" ]; then
  echo "the subproject installs without CML_INSTALL:"; find "$work/none" -type f; exit 1
fi

cmake "$work/build" -DCML_INSTALL=ON >/dev/null
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$work/build/CMakeCache.txt" || { echo "a build type was set"; exit 1; }
cmake --build "$work/build" -j "${CML_BUILD_JOBS:-4}" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
build_and_run_client "$work/prefix"
