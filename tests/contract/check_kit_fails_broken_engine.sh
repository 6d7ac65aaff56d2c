#!/usr/bin/env bash
# The contract kit fails an engine whose version read inside a transaction leaves out the
# transaction's own changes (tests/engine/tally_engine.cpp built broken), as the shell would
# fail its user: the table contract passes it, and the shell's contract fails it where the
# shell takes the engine's own changes for another client's and refuses the next change by
# index. The same engine built sound passes the whole kit (ztdb_contract_tests).
#   check_kit_fails_broken_engine.sh <ztdb_contract_tests> <the broken engine's module>
set -euo pipefail
tests=$1
engine=$2
status=0
out=$(ZTDB_ENGINES="$engine" timeout 120 "$tests" --gtest_filter='*/broken_tally' 2>&1) ||
    status=$?
failed=$(grep -E '^\[  FAILED  \] Engines/.*/broken_tally, ' <<<"$out" | grep -v ' ms)$' || true)
fail() {
    echo "FAILED: $*" >&2
    echo "$out" | grep -E '^\[  FAILED|refused: another client' >&2 || true
    exit 1
}
((status == 1)) || fail "the kit over the broken engine ended with $status, not 1"
grep -q 'ZtDbShellContract.OwnChangesKeepTheViewCurrent/' <<<"$failed" ||
    fail "the kit passed the broken engine's own changes in a transaction"
grep -q 'refused: another client changed the table since it was loaded' <<<"$out" ||
    fail "the kit did not show the shell refusing the engine's user"
if grep -q 'ZtDbTableContract\.' <<<"$failed"; then
    fail "the table contract failed the engine, which only the shell's contract is to catch"
fi
echo "the kit fails the broken engine in:"
sed 's/^\[  FAILED  \] Engines\/ZtDbShellContract\./  /; s/\/broken_tally, .*//' <<<"$failed"
