#!/usr/bin/env bash
# Compares GCC's own class-layout dump of the exported classes (virtual tables, sizes and
# base offsets) with a committed listing.
#
#   check_class_layout.sh [--update] <g++> <expected> <source> [compiler flags...]
#
# The dump lists destructors and every slot, so it also proves what member pointers
# cannot name. Addresses of the compiler's own nodes are removed.
set -euo pipefail

update=0
if [[ "${1:-}" == "--update" ]]; then
    update=1
    shift
fi
if (($# < 3)); then
    echo "usage: $0 [--update] <g++> <expected> <source> [flags...]" >&2
    exit 2
fi
cxx=$1
expected=$2
source=$3
shift 3

classes=(
    ZtDynObj ZtRCObj ZtObject ZtObjectTable
    ZtDbDBKey ZtDbItemKey ZtDbFilter ZtDbQuery "ZtDynIterator<ZtDbItemKey>" ZtDbIterator
    ZtDbSaveRestore ZtDbGraphicStateProperty ZtDbObj ZtDbNode ZtDbObjectTable
    ZtConstDbObjectTableIterator "ZtConstArraySTLIter<ZtDbItemKey*>"
    "ZtArray<ZtDbItemKey*, ZtAllocator<ZtDbItemKey*> >"
    "ZtArray<unsigned int, ZtAllocator<unsigned int> >"
    "ZtArray<ZtString, ZtAllocator<ZtString> >"
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cxx" -std=c++17 "$@" -fsyntax-only -fdump-lang-class="$work/dump" -x c++ "$source"

listing() {
    local name
    for name in "${classes[@]}"; do
        for kind in "Vtable for" "Class"; do
            # A section runs from its title to the next blank line.
            awk -v title="$kind $name" '
                $0 == title { on = 1 }
                on && $0 == "" { print; exit }
                on { gsub(/ \(0x0x[0-9a-f]+\)/, ""); print }
            ' "$work/dump"
        done
    done
}

listing >"$work/actual"
for name in "${classes[@]}"; do
    if ! grep -qxF "Class $name" "$work/actual"; then
        echo "no layout of $name in the dump" >&2
        exit 1
    fi
done

if ((update)); then
    cp "$work/actual" "$expected"
    echo "updated $expected"
    exit 0
fi
if ! diff -u "$expected" "$work/actual" >&2; then
    echo "class layout differs from $expected ('-' listed, '+' compiled)" >&2
    exit 1
fi
echo "class layout of ${#classes[@]} classes as listed"
