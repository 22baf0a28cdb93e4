#!/usr/bin/env bash
# Every process-wide function-local static of the library (one behind a
# compiler guard) is made where a fork cannot find its first initialisation
# under way on another thread: at load, in a fork handler, or under a lock
# that a fork takes. Otherwise the child inherits the guard "in progress"
# and its own first use waits on it for ever. Thread-local statics belong
# to one thread and are not checked, nor are those of headers from other
# libraries (boost's error categories) that only the library's own calls
# could make first.
#   check_fork_statics.sh LIBRARY
set -euo pipefail
lib=$1
if ! readelf -SW "$lib" | grep -q '\.symtab'; then
  echo "no symbol table in $lib: nothing to check"
  exit 77
fi
guards=$(readelf -sW -C "$lib" | awk '$4 == "OBJECT" && /guard variable for / { sub(/.*guard variable for /, ""); print }' |
  grep -E '(^|[^:A-Za-z_])(comm_methodlib|proto|protocol)::' | sort -u || true)
# Each name with where it is made.
allowed=(
  'runtime::SettingsRegistry::All\(\)::all$'                    # at load
  'runtime::\(anonymous namespace\)::EmptyText(\[abi:cxx11\])?\(\)::kEmpty(\[abi:cxx11\])?$'  # at load
  'runtime::\(anonymous namespace\)::TheState\(\)::state$'      # under the pool's first-use lock
  'CTokenCache::Instance\(\)::cache$'                           # by the fork's prepare handler
  '\(anonymous namespace\)::AbandonedConnections\(\)::list$'    # under the SQLite gate a fork takes
)
unexpected=$(printf '%s\n' "$guards" | grep -Ev "$(IFS='|'; echo "${allowed[*]}")" | grep -v '^$' || true)
if [ -n "$unexpected" ]; then
  echo "function-local statics a fork may find half made (make them at load, or say here what a fork takes):"
  sed 's/^/  /' <<<"$unexpected"
  exit 1
fi
echo "guarded statics ok:"
sed 's/^/  /' <<<"$guards"
