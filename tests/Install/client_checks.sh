# Shared by the install, package and subproject tests, sourced after they
# set source (the project's tree): sets work, a scratch directory removed
# at exit, and defines build_and_run_client.
# shellcheck shell=bash
: "${source:?}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run_client CLIENT APP: runs a built client as a team would, with upload
# switched on against a loopback collector, and checks that its login event
# arrived.
run_client() {
  python3 "$source/tests/Install/with_collector.py" '"user_login"' -- "$@"
}

# build_and_run_examples PREFIX LOADER APP: the controls and settings
# examples, built with find_package against PREFIX and run against APP.
# The settings example is given the collector's URL and must use it over
# the environment's; both must see their events delivered.
build_and_run_examples() {
  local prefix=$1 loader=$2 app=$3 example
  for example in controls settings; do
    cmake -S "$source/examples/$example" -B "$work/$example-build" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    cmake --build "$work/$example-build" >/dev/null
  done
  LD_LIBRARY_PATH=$loader run_client "$work/controls-build/controls" "$app"
  LD_LIBRARY_PATH=$loader run_client "$work/settings-build/settings" "$app" "{collector}"
}

# build_and_run_client PREFIX [LIBDIR_FOR_LOADER [SYSROOT]]: builds the
# example client against PREFIX with find_package and with pkg-config (its
# file read below SYSROOT when given, as for unpacked packages), and runs
# both against a scratch application directory made from examples/maintain.
build_and_run_client() {
  local prefix=$1 loader=${2:-} sysroot=${3:-}
  local app=$work/apps/Korvex/Client/
  mkdir -p "$app/maintain"
  cp "$source/examples/maintain/"* "$app/maintain/"

  cmake -S "$source/examples/client" -B "$work/client-build" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/client-build" >/dev/null
  LD_LIBRARY_PATH=$loader run_client "$work/client-build/client" "$app"
  test -f "$work/apps/UserData/Viewer/Viewer.log4cxx.properties"
  test -d "$work/apps/UserData/Log/Viewer"
  build_and_run_examples "$prefix" "$loader" "$app"

  local pc flags
  pc=$(find "$prefix" -name CommonMethodLib.pc | head -n 1)
  flags=$(PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$sysroot \
    pkg-config --cflags --libs CommonMethodLib)
  # What the installed headers need and nothing else: no rpath, no defines
  # (log4cxx's APR flags included), no system include directory.
  case " $flags " in
    *rpath*|*" -D"*|*apr*|*" -I/usr/include "*|*" -I$sysroot/usr/include "*)
      echo "pkg-config flags: $flags"; exit 1 ;;
  esac
  # The linker finds the libraries' own dependencies through the loader's
  # path too.
  # shellcheck disable=SC2086
  LD_LIBRARY_PATH=$loader c++ -std=c++17 "$source/examples/client/main.cpp" -o "$work/pc-client" $flags
  rm -rf "$work/apps/UserData"
  LD_LIBRARY_PATH=${loader:-$(dirname "$(dirname "$pc")")} run_client "$work/pc-client" "$app"
  test -f "$work/apps/UserData/Viewer/Viewer.log4cxx.properties"
  # Installed into /usr, the header is found where the compiler looks
  # anyway; below a sysroot, that place is added last, as the compiler has it.
  local root_include=()
  [ -n "$sysroot" ] && root_include=(-idirafter "$sysroot/usr/include")
  # shellcheck disable=SC2086
  printf '#include "CommonMethodLib/Version.h"\nstatic_assert(CML_VERSION_MAJOR >= 1, "");\n' |
    c++ -std=c++17 -fsyntax-only -x c++ - $(PKG_CONFIG_PATH=$(dirname "$pc") \
      PKG_CONFIG_SYSROOT_DIR=$sysroot pkg-config --cflags CommonMethodLib) "${root_include[@]}"
}
