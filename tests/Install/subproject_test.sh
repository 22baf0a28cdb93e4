#!/usr/bin/env bash
# Added with add_subdirectory, the project builds its libraries and nothing
# else by default: no tests, benchmarks, fuzzers or tool.
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/super"
cat > "$work/super/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Super LANGUAGES C CXX)
add_subdirectory("$source" cml)
CMAKE
cmake -S "$work/super" -B "$work/build" -G Ninja >/dev/null
for option in CML_BUILD_TESTS CML_BUILD_BENCH CML_BUILD_FUZZ CML_BUILD_TOOLS; do
  grep -q "^$option:BOOL=OFF$" "$work/build/CMakeCache.txt" || { echo "$option is not OFF"; exit 1; }
done
targets=$(cmake --build "$work/build" --target help)
for t in cml: foundation_test: xml_proto_bench:; do
  if grep -q "^$t" <<<"$targets"; then echo "target ${t%:} is built"; exit 1; fi
done
grep -q '^CommonMethodLib:' <<<"$targets"
