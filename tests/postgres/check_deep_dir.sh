#!/usr/bin/env bash
# The throwaway server starts wherever its folder is: from a folder whose path is far
# longer than a socket's path may be, it starts, answers, keeps its socket in a private
# folder of its own, and stop removes both.
#
#   check_deep_dir.sh PG_SERVER_SCRIPT WORK_DIR
#
# Ends with 77 (skipped) when no server can be made here, unless ZTDB_PG_REQUIRED=1.
set -euo pipefail
script=$1
work=$2
fail() { echo "check_deep_dir: $*" >&2; exit 1; }

deep=$work/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})/$(printf 'f%.0s' {1..60})
((${#deep} > 150)) || fail "the folder's path is only ${#deep} characters"
rm -rf "$work"
mkdir -p "$work"
trap 'bash "$script" stop "$deep" >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

if ! uri=$(bash "$script" start --dir "$deep" --uri-file "$work/uri"); then
    fail "the server did not start from $deep"
fi
if grep -q '^unavailable:' "$work/uri"; then
    echo "check_deep_dir: skipped: $(cat "$work/uri")"
    exit 77
fi
socket=$(cat "$deep/socket-dir")
[[ -n "$socket" && -d "$socket" ]] || fail "no socket folder recorded in $deep/socket-dir"
((${#socket} + 20 < 107)) || fail "the socket folder $socket is too long for a socket"
[[ "$(stat -c %a "$socket")" == 700 ]] || fail "the socket folder $socket is not private"
[[ "$(stat -c %u "$socket")" == "$(stat -c %u "$deep/data")" ]] ||
    fail "the socket folder $socket is not the server's user's"
ls "$socket"/.s.PGSQL.* >/dev/null 2>&1 || fail "no socket in $socket"

psql=psql
for candidate in /usr/lib/postgresql/*/bin/psql; do
    [[ -x "$candidate" ]] && psql=$candidate
done
answer=$(timeout 20 "$psql" "$uri" -Atc 'SELECT 6 * 7') || fail "the server at $uri does not answer"
[[ "$answer" == 42 ]] || fail "the server answered \"$answer\""

bash "$script" stop "$deep"
[[ ! -e "$socket" ]] || fail "stop left the socket folder $socket"
[[ ! -e "$deep" ]] || fail "stop left $deep"
echo "check_deep_dir: a server from a folder of ${#deep} characters answered; socket in $socket"
