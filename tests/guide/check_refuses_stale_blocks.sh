#!/usr/bin/env bash
# The guide check itself: a matching block passes; a changed line, a missing region or
# file and an unannounced block each fail; extraction keeps the guide's order.
set -euo pipefail
check=${1:?usage: check_refuses_stale_blocks.sh CHECK_SCRIPT}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/example.h" <<'CODE'
int before;
// guide-block answer
int answer() { return 42; }
// guide-block end
CODE
guide() { printf '%s\n' "$@" >"$work/guide.md"; }
expect() { # expect pass|fail WHAT
    local status=0
    bash "$check" "$work/guide.md" "$work" >"$work/out" 2>&1 || status=$?
    if [[ $1 == pass && $status -ne 0 || $1 == fail && $status -eq 0 ]]; then
        echo "expected the check to $1 for $2:"; cat "$work/out"; exit 1
    fi
}

guide 'Text.' '<!-- from example.h: answer -->' '```cpp' 'int answer() { return 42; }' '```'
expect pass "a matching block"
guide '<!-- from example.h: answer -->' '```cpp' 'int answer() { return 41; }' '```'
expect fail "a changed line"
guide '<!-- from example.h: question -->' '```cpp' 'int answer() { return 42; }' '```'
expect fail "a missing region"
guide '<!-- from missing.h: answer -->' '```cpp' 'int answer() { return 42; }' '```'
expect fail "a missing file"
guide '```cpp' 'int answer() { return 42; }' '```'
expect fail "a block without its source line"
guide '<!-- from example.h: answer -->' '' '```cpp' 'int answer() { return 42; }' '```'
expect fail "a source line that does not stand right before the block"

# Extraction: the blocks of each file, in the guide's order.
cat >>"$work/example.h" <<'CODE'
// guide-block first
int first;
// guide-block end
CODE
guide '<!-- from example.h: answer -->' '```cpp' 'int answer() { return 42; }' '```' \
    '<!-- from example.h: first -->' '```cpp' 'int first;' '```'
bash "$check" --extract "$work/copied" "$work/guide.md" "$work" >"$work/out" 2>&1
if [[ "$(cat "$work/copied/example.h")" != $'int answer() { return 42; }\nint first;' ]]; then
    echo "extraction gave:"; cat "$work/copied/example.h"; exit 1
fi
echo "check_refuses_stale_blocks: ok"
