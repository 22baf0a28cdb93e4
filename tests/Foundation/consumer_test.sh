#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds a client against it
# twice: through find_package and through pkg-config.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/CommonMethodLib/UserDataPath/UserDataPath.h"
test -f "$work/prefix/include/CommonMethodLib/EventUpload/EventUploadMgr.h"

cmake -S "$source/consumer" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

pcdir=$(dirname "$(find "$work/prefix" -name CommonMethodLib.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs CommonMethodLib)
# shellcheck disable=SC2086
c++ -std=c++17 "$source/consumer/main.cpp" -o "$work/pc-consumer" $flags
# The .pc file sets no rpath: a scratch prefix is found through the loader's path.
LD_LIBRARY_PATH="$(dirname "$pcdir")" "$work/pc-consumer"
