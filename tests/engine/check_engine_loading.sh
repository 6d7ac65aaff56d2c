#!/usr/bin/env bash
# The shell loads an engine when a target first names it, and only that one: the shell
# links no driver, a session on a SQLite file maps no libpq (the dynamic loader's own
# account, LD_DEBUG=libs), a server URI does load it (so that the account is seen to name
# it), and a library named in ZTDB_ENGINES that cannot be loaded is named with the loader's
# reason when its scheme is then unknown.
#   check_engine_loading.sh <ztdb-shell> <a library without ztdb_register_engines> ON|OFF
# (the last: whether the PostgreSQL engine is built)
set -euo pipefail
shell=$1
plain=$2
with_postgres=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

needed=$(readelf -d "$shell" | grep NEEDED) || fail "readelf cannot read $shell"
if grep -q 'libztdbsqlite\|libztdbpg\|libpq\|libsqlite3' <<<"$needed"; then
    fail "the shell links an engine: $needed"
fi

# The objects the loader brought in for a run of the shell with these arguments.
loads() {
    rm -f "$work"/libs.*
    LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/libs" timeout 20 "$shell" "$@" >"$work/out" 2>"$work/err" ||
        echo "status $?" >>"$work/err"
    cat "$work"/libs.* | sed -n 's/.*calling init: //p' | sort -u
}

objects=$(loads notes.db -c 'append a 1; count')
[[ $(cat "$work/out") == $'appended entry 0\n1' ]] || fail "the SQLite session: $(cat "$work/out" "$work/err")"
grep -q '/engines/sqlite\.so$' <<<"$objects" || fail "no SQLite engine module loaded: $objects"
grep -q 'libsqlite3' <<<"$objects" || fail "no libsqlite3 loaded: $objects"
if grep -q 'libpq\|libztdbpg\|postgresql\.so' <<<"$objects"; then
    fail "a session on a SQLite file loaded the server's client: $objects"
fi

if [[ $with_postgres == ON ]]; then
    objects=$(loads 'postgresql://nobody@127.0.0.1:1/none?connect_timeout=5' -c count)
    grep -q 'status 3' "$work/err" || fail "an unreachable server opened: $(cat "$work/err")"
    grep -q '/engines/postgresql\.so$' <<<"$objects" || fail "no server engine loaded: $objects"
    grep -q 'libpq' <<<"$objects" || fail "the server's engine loaded no libpq: $objects"
fi

# A library of ZTDB_ENGINES that cannot be loaded is named with the loader's reason.
status=0
ZTDB_ENGINES="$work/nowhere/libdir.so" timeout 20 "$shell" dir:x -c count >/dev/null 2>"$work/err" ||
    status=$?
((status == 3)) || fail "an unknown scheme ended with $status"
grep -q 'unknown scheme "dir:"' "$work/err" || fail "no unknown-scheme message: $(cat "$work/err")"
grep -q "cannot load $work/nowhere/libdir.so: cannot open shared object file: No such file or directory" \
    "$work/err" || fail "the library that could not be loaded is not named with its reason: $(cat "$work/err")"
ZTDB_ENGINES="$plain" timeout 20 "$shell" dir:x -c count >/dev/null 2>"$work/err" || true
grep -q "$plain has no function ztdb_register_engines" "$work/err" ||
    fail "a library without the function is not named: $(cat "$work/err")"
[[ -z "$(ls -A "$work" | grep -v '^\(err\|out\|libs\..*\|notes\.db\)$')" ]] ||
    fail "something was created: $(ls -A "$work")"
echo ok
