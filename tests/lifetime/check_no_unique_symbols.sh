#!/usr/bin/env bash
# Fails when a dynamic symbol of one of the given libraries has the GNU unique binding,
# which would keep the library loaded after its last dlclose.
set -euo pipefail
readelf="${READELF:-readelf}"
status=0
for library in "$@"; do
    symbols="$("$readelf" --dyn-syms --wide "$library")"
    if ! grep -q 'Symbol table' <<<"$symbols"; then
        echo "no dynamic symbol table read from $library" >&2
        status=1
        continue
    fi
    unique="$(awk '$5 == "UNIQUE" { print $8 }' <<<"$symbols")"
    if [[ -n "$unique" ]]; then
        echo "$(basename "$library") has GNU unique symbols:" >&2
        echo "$unique" >&2
        status=1
    fi
done
exit "$status"
