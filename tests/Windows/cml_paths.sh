#!/usr/bin/env bash
# cml.exe answers the data root of an installation in C:\Program Files.
#   cml_paths.sh WINEPREFIX CML_EXE EMULATOR...
set -euo pipefail
prefix=$1 cml=$2
shift 2
app="$prefix/drive_c/Program Files/Client"
mkdir -p "$app/maintain"
cp "$(dirname "$0")/../../examples/maintain/"* "$app/maintain/"
out=$("$@" "$cml" paths --app-dir 'C:\Program Files\Client\' --component Viewer --version-type 0 --product-type 0 </dev/null | tr -d '\r')
printf '%s\n' "$out"
grep -qx '  root             C:/Users/Public/Korvex-5800 Varnok/UserData/' <<<"$out"
grep -qx '  log              C:/Users/Public/Korvex-5800 Varnok/UserData/Log/Viewer/' <<<"$out"
