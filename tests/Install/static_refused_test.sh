#!/usr/bin/env bash
# BUILD_SHARED_LIBS=OFF stops the configuration with a message that says
# why, rather than building shared libraries anyway.
#   static_refused_test.sh SOURCE
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if cmake -S "$source" -B "$work/build" -G Ninja -DBUILD_SHARED_LIBS=OFF \
     -DCML_BUILD_TESTS=OFF -DCML_BUILD_BENCH=OFF -DCML_BUILD_TOOLS=OFF >"$work/log" 2>&1; then
  echo "BUILD_SHARED_LIBS=OFF was accepted"; exit 1
fi
grep -q "builds only as shared libraries" "$work/log" || { cat "$work/log"; exit 1; }
