#!/usr/bin/env bash
# Drives a module registered under its own scheme with the shell, as a user would: the
# module is named by ZTDB_ENGINES and opened by its scheme; its changes work although it
# has no transactions, its refusals name their code, and an unknown scheme is refused
# without creating anything.
#   check_memo_shell.sh <ztdb-shell> <the module's library>
set -euo pipefail
shell=$1
module=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

out=$(ZTDB_ENGINES="$module" timeout 20 "$shell" memo:notes \
    -c 'append first one; append second two; rename 1 zwei; walk; delete 0; count' 2>"$work/err") ||
    fail "the shell over the module ended with $? ($(cat "$work/err"))"
expected='appended entry 0
appended entry 1
renamed entry 1
0  memo 0  "first"
1  memo 1  "zwei"
deleted entry 0
1'
[[ "$out" == "$expected" ]] || fail "unexpected output: $out"

# begin asks the module, which has none: refused with the code's name, not an empty reason.
status=0
ZTDB_ENGINES="$module" timeout 20 "$shell" memo:notes -c 'begin' >/dev/null 2>"$work/err" ||
    status=$?
((status != 0)) || fail "begin on a module without transactions succeeded"
grep -q 'refused by the database: not supported' "$work/err" || fail "begin's refusal does not name its code: $(cat "$work/err")"
if grep -q 'gave no reason' "$work/err"; then fail "an empty reason was printed"; fi

# Without the module its scheme is unknown: refused, listing the schemes there are, and
# nothing is created.
status=0
timeout 20 "$shell" memo:notes -c 'append a b' >/dev/null 2>"$work/err" || status=$?
((status != 0)) || fail "an unknown scheme was opened"
grep -q 'unknown scheme "memo:"' "$work/err" || fail "no unknown-scheme message: $(cat "$work/err")"
grep -q 'sqlite:' "$work/err" || fail "the known schemes are not listed: $(cat "$work/err")"
[[ -z "$(ls -A "$work" | grep -v '^err$')" ]] || fail "something was created: $(ls -A "$work")"

# A path that only looks like a scheme is a plain file.
ZTDB_ENGINES="$module" timeout 20 "$shell" ./mysql:notes -c 'append a b' >/dev/null ||
    fail "a path with a slash before its colon was refused"
[[ -e "$work/mysql:notes" ]] || fail "./mysql:notes was not made as a file"
echo ok
