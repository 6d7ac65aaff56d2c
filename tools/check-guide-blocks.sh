#!/usr/bin/env bash
# Checks that every C++ block of a Markdown guide is a copy of a region of an example file
# that the build compiles. A block is announced by the line before its fence:
#   <!-- from examples/module/memo_module.h: key -->
# and must equal the lines between `// guide-block key` and `// guide-block end` in that
# file (a path relative to ROOT). A C++ block without the line, a missing file or region,
# or any difference fails, with the difference shown. With --update, the blocks of the
# guide are rewritten from their regions instead (after an edit of the examples). With
# --extract DIR, the blocks are also written out in the guide's order, those of each
# source file appended to DIR/<its file name>, so that a build can compile what a reader
# who copies the blocks gets.
#
#   check-guide-blocks.sh [--update | --extract DIR] GUIDE [ROOT]
#   (ROOT: the folder above the script's)
set -euo pipefail
update=0
extract=""
if [[ ${1:-} == --update ]]; then
    update=1
    shift
elif [[ ${1:-} == --extract ]]; then
    extract=${2:?--extract needs a folder}
    shift 2
fi
guide=${1:?usage: check-guide-blocks.sh [--update | --extract DIR] GUIDE [ROOT]}
root=${2:-"$(cd "$(dirname "$0")/.." && pwd)"}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Splits the guide: one file per C++ block, and a list "number<TAB>source<TAB>region".
awk -v work="$work" '
    /^<!-- from [^ :]+: [^ ]+ -->$/ { source = $3; sub(/:$/, "", source); region = $4; next }
    !inside && /^```(cpp|c\+\+)$/ {
        inside = 1; n++
        printf "%d\t%s\t%s\t%d\n", n, source, region, NR > (work "/blocks")
        printf "" > (work "/block" n)
        source = ""; region = ""; next
    }
    inside && /^```$/ { inside = 0; close(work "/block" n); next }
    inside { print >> (work "/block" n); next }
    { source = ""; region = "" }
' "$guide"

failed=0
count=0
[[ -f "$work/blocks" ]] || { echo "check-guide-blocks: $guide has no C++ block" >&2; exit 1; }
while IFS=$'\t' read -r n source region line; do
    count=$((count + 1))
    if [[ -z "$source" ]]; then
        echo "$guide:$line: C++ block without a '<!-- from FILE: REGION -->' line" >&2
        failed=1
        continue
    fi
    if [[ ! -f "$root/$source" ]]; then
        echo "$guide:$line: $source does not exist" >&2
        failed=1
        continue
    fi
    awk -v region="$region" '
        $0 ~ "^[ \t]*// guide-block " region "$" { inside = 1; found = 1; next }
        inside && /^[ \t]*\/\/ guide-block end$/ { inside = 0; next }
        inside { print }
        END { exit found ? 0 : 3 }
    ' "$root/$source" >"$work/region$n" || {
        echo "$guide:$line: $source has no region '$region'" >&2
        failed=1
        continue
    }
    if ((update)); then
        continue
    fi
    if ! diff -u --label "$source: $region" --label "$guide:$line" \
        "$work/region$n" "$work/block$n" >&2; then
        failed=1
    fi
done <"$work/blocks"
if ((update && failed == 0)); then
    # Every block is announced and has its region: print the regions in place of the blocks.
    awk -v work="$work" '
        !inside && /^```(cpp|c\+\+)$/ {
            inside = 1; n++; print
            while ((getline line < (work "/region" n)) > 0) print line
            next
        }
        inside && /^```$/ { inside = 0; print; next }
        !inside { print }
    ' "$guide" >"$work/guide.new"
    cat "$work/guide.new" >"$guide"
    echo "check-guide-blocks: rewrote the $count C++ blocks of $guide"
    exit 0
fi
if [[ -n "$extract" ]] && ((failed == 0)); then
    mkdir -p "$extract"
    while IFS=$'\t' read -r n source _ _; do
        : >"$extract/$(basename "$source").new"
    done <"$work/blocks"
    while IFS=$'\t' read -r n source _ _; do
        cat "$work/block$n" >>"$extract/$(basename "$source").new"
    done <"$work/blocks"
    for copy in "$extract"/*.new; do
        mv "$copy" "${copy%.new}"
    done
fi
((failed == 0)) && echo "check-guide-blocks: all $count C++ blocks of $guide match their examples"
exit "$failed"
