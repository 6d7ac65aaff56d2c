#!/usr/bin/env bash
# Compares the dynamic symbols a shared library defines with a committed list.
#
#   check_exports.sh <library.so> <expected.symbols>            compare, non-zero on change
#   check_exports.sh --update <library.so> <expected.symbols>   rewrite the list
#
# A list line is "<nm type letter> <mangled name>", sorted by name; lines starting with '#'
# are comments. Left out, because they depend on inlining and not on the library's
# interface: the linker's own symbols, the standard library's template instances and their
# local statics (_ZSt..., _ZNSt..., _ZZNSt...: which of them a build carries depends on its
# type), and the vague-linkage tables of ZtObjectTable, which has no key function, so that
# every library deriving from it may or may not carry a weak copy.
set -euo pipefail

update=0
if [[ "${1:-}" == "--update" ]]; then
    update=1
    shift
fi
if (($# != 2)); then
    echo "usage: $0 [--update] <library.so> <expected.symbols>" >&2
    exit 2
fi
library=$1
expected=$2
NM=${NM:-nm}
CXXFILT=${CXXFILT:-c++filt}

actual_symbols() {
    "$NM" -D --defined-only "$library" |
        awk 'NF >= 3 { print $2, $3 } NF == 2 { print $1, $2 }' |
        grep -Ev ' (_init|_fini|_edata|_end|__bss_start)$' |
        grep -Ev ' _ZZ?N?K?St' |
        grep -Ev ' _ZT[VIS]13ZtObjectTable$' |
        LC_ALL=C sort -k2,2 -k1,1 -u
}

if ((update)); then
    {
        grep -E '^#' "$expected" 2>/dev/null || true
        actual_symbols
    } >"$expected.new"
    mv "$expected.new" "$expected"
    echo "updated $expected"
    exit 0
fi

actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
actual_symbols >"$actual"
if diff <(grep -Ev '^(#|$)' "$expected") "$actual" >/dev/null; then
    echo "$(basename "$library"): $(wc -l <"$actual") exported symbols as listed"
    exit 0
fi
echo "$(basename "$library"): exported symbols differ from $expected" >&2
echo "('<' listed but not exported, '>' exported but not listed)" >&2
diff <(grep -Ev '^(#|$)' "$expected") "$actual" | grep -E '^[<>]' |
    while read -r side letter name; do
        echo "$side $letter $name   $("$CXXFILT" "$name")"
    done >&2
exit 1
