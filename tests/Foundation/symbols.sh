# Sourced by the export and import checks: a module's exported and
# imported symbols, demangled, one a line, from an ELF shared object
# (nm -D) or a Windows DLL (objdump -p's export and import tables).

is_pe() { objdump -f "$1" 2>/dev/null | grep -q 'file format pei-'; }

pe_objdump() { command -v x86_64-w64-mingw32-objdump || echo objdump; }

defined_symbols() {
  if is_pe "$1"; then
    "$(pe_objdump)" -p "$1" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
      awk '/^\t\[/ { print $NF }' | c++filt
  else
    nm -D --defined-only -C "$1" | awk '$2 !~ /^[AU]$/ { $1=""; $2=""; sub(/^  /, ""); print }'
  fi
}

imported_symbols() {
  if is_pe "$1"; then
    "$(pe_objdump)" -p "$1" | awk '/DLL Name:/ { on = 1; next } /^$/ { on = 0 } on && NF >= 3 && $1 != "vma:" { print $3 }' |
      c++filt
  else
    nm -D --undefined-only -C "$1" | sed -E 's/^ *U //; s/@.*$//'
  fi
}
