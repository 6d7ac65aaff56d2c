#!/usr/bin/env bash
# Reads an abidiff report and prints every change to the data of a class that modules
# derive from: a data member inserted, removed or moved, or the type's size changed.
# abidiff counts these as compatible (status 4), yet a module's derived class places its
# own members right after the base's data, inside its tail padding when there is some,
# so the base's old and new layout disagree about where they are.
#
#   tools/abi-base-breaks.sh <abidiff-report>
#
# Exits 1 when it printed such a change, 0 when there is none.
set -euo pipefail
if (($# != 1)); then
    echo "usage: $0 <abidiff-report>" >&2
    exit 2
fi

# The exported classes that modules derive from; tests/abi/data_layout_test.cpp states
# where a derived class's first member lands in each.
bases="ZtDynObj ZtRCObj ZtObject ZtObjectTable ZtInterface ZtEvent ZtToken
ZtDbDBKey ZtDbItemKey ZtDbFilter ZtDbQuery ZtDbObj ZtDynIterator<ZtDbItemKey> ZtDbIterator
ZtDbNode ZtDbSaveRestore ZtDbGraphicStateProperty ZtDbObjectTable"

# abidiff nests the report by indentation: a line naming a class ("in pointed to type
# 'class X':", "'class X' changed:") opens a section that its more deeply indented lines
# belong to. A change counts when any class of its enclosing sections is a base.
awk -v bases="$bases" -v q="'" '
BEGIN {
    n = split(bases, list, /[ \n]+/)
    for (i = 1; i <= n; ++i) {
        is_base[list[i]] = 1
    }
    names_class = q "class [^" q "]+" q
    depth = 0
}
{
    match($0, /^ */)
    indent = RLENGTH
    while (depth > 0 && indent <= level[depth]) {
        --depth
    }
    if ($0 ~ ("(type |^ *)" names_class) && match($0, names_class)) {
        name = substr($0, RSTART + 7, RLENGTH - 8)
        gsub(/ /, "", name)
        ++depth
        level[depth] = indent
        cls[depth] = name
        next
    }
    if ($0 ~ /data member (insertion|deletion|change)|type size changed|offset changed/) {
        for (d = depth; d > 0; --d) {
            if (cls[d] in is_base) {
                sub(/^ +/, "")
                print cls[d] ": " $0
                found = 1
                break
            }
        }
    }
}
END { exit found ? 1 : 0 }
' "$1"
