#!/bin/sh
# Checks that the DLL imports only system libraries of a bare Windows: the
# compiler's runtime (libstdc++, libgcc, winpthread) must be linked in.
# Usage: check_imports.sh LIBRARY
set -u
imports=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort)
allowed="bcrypt.dll kernel32.dll msvcrt.dll ole32.dll shell32.dll user32.dll"
status=0
for dll in $imports; do
    case " $allowed " in
    *" $dll "*) ;;
    *) echo "imports $dll, which a bare Windows does not have"; status=1 ;;
    esac
done
[ $status -eq 0 ] && echo "imports only system libraries: $(echo $imports)"
exit $status
