#!/usr/bin/env bash
# Added with add_subdirectory to a C++-only parent that has targets named
# Base and xrt of its own, the project configures beside them, enables no
# other language, builds its shared libraries and nothing else by default
# (no tests, benchmarks, fuzzers, tool or static archive), and the parent's
# plain install holds those libraries and no development files; the
# parent's installed application starts and sends its event. With
# CML_INSTALL=ON, in a parent that names no build type, the install also
# holds a CMake package that the example client finds and links.
#   subproject_test.sh SOURCE
set -euo pipefail
source=$1
# shellcheck source=client_checks.sh
. "$source/tests/Install/client_checks.sh"
mkdir "$work/super"
cat > "$work/super/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Super LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
include(GNUInstallDirs)
add_subdirectory("$source" cml)
add_library(Base STATIC base.cpp)
add_library(xrt INTERFACE)
add_executable(app "$source/examples/client/main.cpp")
target_link_libraries(app PRIVATE Base CommonMethodLib::CommonMethodLib)
install(TARGETS app)
CMAKE
echo 'int SuperBase() { return 0; }' > "$work/super/base.cpp"

cmake -S "$work/super" -B "$work/build" -G Ninja >/dev/null
for option in CML_BUILD_TESTS CML_BUILD_BENCH CML_BUILD_FUZZ CML_BUILD_TOOLS CML_INSTALL; do
  grep -q "^$option:BOOL=OFF$" "$work/build/CMakeCache.txt" || { echo "$option is not OFF"; exit 1; }
done
if grep -q '^CMAKE_C_COMPILER:' "$work/build/CMakeCache.txt"; then echo "C is enabled in the parent"; exit 1; fi
targets=$(cmake --build "$work/build" --target help)
for t in cml: foundation_test: xml_proto_bench: cml_core:; do
  if grep -q "^$t" <<<"$targets"; then echo "target ${t%:} is built"; exit 1; fi
done
grep -q '^cml_commonmethodlib:' <<<"$targets"
cmake --build "$work/build" -j "${CML_BUILD_JOBS:-4}" >/dev/null
cmake --install "$work/build" --prefix "$work/plain" >/dev/null
got=$(cd "$work/plain" && find . -type f -o -type l | sed 's|^\./||' | sort)
expected="bin/app"
for lib in CommonMethodLib CommonMethodLib-Base CommonMethodLib-xrt CommonMethodLib-CommunicationLayer; do
  expected+=$'\n'"lib/lib$lib.so.1"$'\n'"lib/lib$lib.so.1.0.0"
done
expected=$(sort <<<"$expected")
if [ "$got" != "$expected" ]; then printf "the parent's plain install holds:\n%s\n" "$got"; exit 1; fi
# Moved elsewhere, the installed application still finds the libraries.
mv "$work/plain" "$work/moved"
app=$work/apps/Korvex/Client/
mkdir -p "$app/maintain"
cp "$source/examples/maintain/"* "$app/maintain/"
run_client "$work/moved/bin/app" "$app"
rm -rf "$work/apps"

cmake "$work/build" -DCML_INSTALL=ON >/dev/null
grep -q '^CMAKE_BUILD_TYPE:STRING=$' "$work/build/CMakeCache.txt" || { echo "a build type was set"; exit 1; }
cmake --build "$work/build" -j "${CML_BUILD_JOBS:-4}" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
build_and_run_client "$work/prefix"
