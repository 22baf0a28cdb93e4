# Shared by the install and package tests, sourced with their arguments
# BUILD SOURCE: sets build, source and work, a scratch directory removed at
# exit.
# shellcheck shell=bash disable=SC2034  # build is for the sourcing script
build=$1
source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# build_and_run_client PREFIX WORK [LIBDIR_FOR_LOADER]: builds the example
# client against PREFIX with find_package and with pkg-config, and runs both
# against a scratch application directory made from examples/maintain.
build_and_run_client() {
  local prefix=$1 work=$2 loader=${3:-}
  local app=$work/apps/Korvex/Client/
  mkdir -p "$app/maintain"
  cp "$source/examples/maintain/"* "$app/maintain/"

  cmake -S "$source/examples/client" -B "$work/client-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/client-build" >/dev/null
  LD_LIBRARY_PATH=$loader "$work/client-build/client" "$app"
  test -f "$work/apps/UserData/Viewer/Viewer.log4cxx.properties"
  test -d "$work/apps/UserData/Log/Viewer"

  local pc
  pc=$(find "$prefix" -name CommonMethodLib.pc | head -n 1)
  local flags
  flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs CommonMethodLib)
  case " $flags " in *rpath*) echo "pkg-config flags carry an rpath: $flags"; exit 1 ;; esac
  # shellcheck disable=SC2086
  c++ -std=c++17 "$source/examples/client/main.cpp" -o "$work/pc-client" $flags
  rm -rf "$work/apps/UserData"
  LD_LIBRARY_PATH=$(dirname "$(dirname "$pc")") "$work/pc-client" "$app"
  test -f "$work/apps/UserData/Viewer/Viewer.log4cxx.properties"
  # shellcheck disable=SC2086
  printf '#include "CommonMethodLib/Version.h"\nstatic_assert(CML_VERSION_MAJOR >= 1, "");\n' |
    c++ -std=c++17 -fsyntax-only -x c++ - $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags CommonMethodLib)
}
