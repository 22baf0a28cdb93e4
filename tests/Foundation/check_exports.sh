#!/usr/bin/env bash
# The library exports exactly the two service classes and their singleton
# accessors with the accessors' two statics (s_instance, mutex), the
# settings in code and the version.
set -euo pipefail
# ELF or a Windows DLL (whose exports come from the export macros and
# src/exports.def).
. "$(dirname "$0")/symbols.sh"
lib=$1
symbols=$(defined_symbols "$lib")
allowed='^(comm_methodlib::CUserDataPath::|comm_methodlib::CEventUploadMgr::|comm_methodlib::CLibraryOptions::|comm_methodlib::libraryVersion\(\)$|Base::CSingleton<comm_methodlib::(CUserDataPath|CEventUploadMgr)>::(CSingleton\(\)|~CSingleton\(\)|Instance\(\)|Instance\(\)::s_instance|Instance\(\)::mutex)$)'
unexpected=$(printf '%s\n' "$symbols" | grep -Ev "$allowed" || true)
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"; printf '%s\n' "$unexpected"; exit 1
fi
for need in \
  'Base::CSingleton<comm_methodlib::CUserDataPath>::Instance()' \
  'Base::CSingleton<comm_methodlib::CUserDataPath>::Instance()::s_instance' \
  'Base::CSingleton<comm_methodlib::CUserDataPath>::Instance()::mutex' \
  'Base::CSingleton<comm_methodlib::CUserDataPath>::CSingleton()' \
  'Base::CSingleton<comm_methodlib::CUserDataPath>::~CSingleton()' \
  'Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance()' \
  'Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance()::s_instance' \
  'Base::CSingleton<comm_methodlib::CEventUploadMgr>::Instance()::mutex' \
  'Base::CSingleton<comm_methodlib::CEventUploadMgr>::CSingleton()' \
  'Base::CSingleton<comm_methodlib::CEventUploadMgr>::~CSingleton()' \
  'comm_methodlib::CUserDataPath::~CUserDataPath()' \
  'comm_methodlib::CEventUploadMgr::~CEventUploadMgr()' \
  'comm_methodlib::CEventUploadMgr::uploadEvent(' \
  'comm_methodlib::CEventUploadMgr::isEnablebUpLoad(bool)' \
  'comm_methodlib::CEventUploadMgr::isCreateCrashDump(' \
  'comm_methodlib::CEventUploadMgr::isCrashDumpUpLoad(' \
  'comm_methodlib::CLibraryOptions::set(' \
  'comm_methodlib::libraryVersion()' \
  ; do
  # A here-string, not a pipe: grep -q stops at the first match, and the
  # writer's SIGPIPE would fail the pipeline under pipefail.
  if ! grep -qF "$need" <<<"$symbols"; then
    echo "missing export: $need"; exit 1
  fi
done
echo "exports ok ($(printf '%s\n' "$symbols" | wc -l) symbols)"
