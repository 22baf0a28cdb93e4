#!/usr/bin/env bash
# What the library imports from the stand-ins (its undefined dynamic
# symbols that the stand-ins define) is exactly the maker's interface;
# anything else would not be there beside the maker's own modules.
#   check_imports.sh LIBRARY STANDIN...
# ELF or Windows DLLs.
set -euo pipefail
. "$(dirname "$0")/symbols.sh"
lib=$1
shift
defined=$(for s in "$@"; do defined_symbols "$s"; done | sort -u)
imports=$(imported_symbols "$lib" | sort -u)
from_standins=$(comm -12 <(printf '%s\n' "$imports") <(printf '%s\n' "$defined"))
if [ -z "$from_standins" ]; then
  echo "no imports from the stand-ins found: wrong files?"; exit 1
fi
allowed='^(Base::CSingleton<Base::details::CLog>::Instance\(\)|Base::details::CLog::(Info|Error)\(|Base::StringUtil::FormatString(\[abi:cxx11\])?\(|Base::LocalToWide\(|Base::GuidUtil::CreateGuid(\[abi:cxx11\])?\(|Base::libcurlUtil::(getRegionType|getURLFromRegion|libcurlUploadSystemData|libcurlUploadNeboSystemData|libcurlGetNeboAccessToken)(\[abi:cxx11\])?\(|XRT_(AccessFile|MakeDir|CopyFile)$|commlayer::CGetSystemEnableUploadSystemData::request\()'
unexpected=$(printf '%s\n' "$from_standins" | grep -Ev "$allowed" || true)
# Names of the stand-ins' namespaces that no stand-in defines would not
# resolve at all: list them too.
unresolved=$(printf '%s\n' "$imports" | grep -E '^(Base::|commlayer::|XRT_)' | grep -vxF -f <(printf '%s\n' "$defined") || true)
if [ -n "$unexpected$unresolved" ]; then
  [ -n "$unexpected" ] && { echo "imports beyond the stand-ins' interface:"; sed 's/^/  /' <<<"$unexpected"; }
  [ -n "$unresolved" ] && { echo "imports no stand-in defines:"; sed 's/^/  /' <<<"$unresolved"; }
  exit 1
fi
echo "imports ok:"
sed 's/^/  /' <<<"$from_standins"
