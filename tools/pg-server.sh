#!/usr/bin/env bash
# A throwaway PostgreSQL server for trying the module and for its tests.
#
#   tools/pg-server.sh start [--dir DIR] [--uri-file FILE] [--listen ADDR]
#                                                            make, start, print the URI
#   tools/pg-server.sh standby --of DIR --dir DIR2           a hot standby of the server in
#                                                            DIR, made in DIR2; prints its URI
#   tools/pg-server.sh promote DIR                           make the standby in DIR a primary
#   tools/pg-server.sh halt DIR                              stop it at once (a crash), keeping DIR
#   tools/pg-server.sh restart [DIR]                         stop and start it again
#   tools/pg-server.sh stop [DIR]                            stop it and remove DIR
#
# Without DIR, restart and stop take the server this user last started without --dir.
# `start` makes a cluster with initdb in DIR (default: a new temporary folder), runs it on
# a free port of 127.0.0.1 with a private socket folder (a short one under /tmp, whatever
# DIR's length, removed by stop), and prints its URI,
# postgresql://ztdb@127.0.0.1:PORT/postgres, on standard output (and into FILE). The user
# ztdb connects from 127.0.0.1 without a password; any other user needs one. The server
# refuses to run as root, so as root the cluster belongs to `nobody`. The data is thrown
# away: fsync is off. --listen serves ADDR instead of 127.0.0.1 (an address of a network
# namespace the caller made, say); the URI then names it, and clients of its subnet come in
# as from 127.0.0.1. With --uri-file, a server that cannot start writes
# "unavailable: REASON" into FILE and ends with status 0, so that tests can skip, unless
# ZTDB_PG_REQUIRED=1 says it must start.
set -euo pipefail

# shellcheck source=tools/pg-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/pg-lib.sh"
bindir=$pg_bindir

last_file="${TMPDIR:-/tmp}/ztdb-pg-server-$EUID.last"
listen=127.0.0.1

unavailable() {
    local reason=$1
    echo "pg-server: no server: $reason" >&2
    # Nothing of a failed start stays behind.
    if [[ -n "${made_dir:-}" ]]; then
        stop "$made_dir" >/dev/null 2>&1 || true
        rm -rf "$made_dir"
    fi
    if [[ -n "${uri_file:-}" ]] && [[ "${ZTDB_PG_REQUIRED:-0}" != 1 ]]; then
        echo "unavailable: $reason" >"$uri_file"
        exit 0
    fi
    exit 1
}

# Starts the cluster of DIR on PORT, its socket in the folder DIR/socket-dir names.
start_cluster() {
    local dir=$1 port=$2
    as_owner "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
        -o "-p $port -k $(cat "$dir/socket-dir") -c listen_addresses=$listen -c fsync=off \
-c synchronous_commit=off -c full_page_writes=off -c max_connections=60" start >/dev/null
}

# Gives DIR a socket folder of its own and, as root, hands both to the unprivileged owner.
# The socket's path must stay within the system's limit (107 bytes) wherever DIR is, so it
# lies in a short folder under /tmp, private to the server's user.
own_with_socket() {
    local dir=$1 socket
    socket=$(mktemp -d /tmp/ztdb-pgsock.XXXXXX) || return 1
    echo "$socket" >"$dir/socket-dir"
    hand_to_owner "$socket" && hand_to_owner "$dir"
}

run_server() {
    local dir=$1 port
    for _ in 1 2 3 4 5; do
        port=$(free_port) || return 1
        if start_cluster "$dir" "$port"; then
            echo "$port" >"$dir/port"
            echo "$listen" >"$dir/listen"
            echo "postgresql://ztdb@$listen:$port/postgres"
            return 0
        fi
        # Another program may have taken the port in between: try another.
    done
    return 1
}

start() {
    local dir="" owner_ok=1
    while (($# > 0)); do
        case $1 in
        --dir) dir=$2; shift 2 ;;
        --uri-file) uri_file=$2; shift 2 ;;
        --listen) listen=$2; shift 2 ;;
        *) echo "pg-server: unknown option $1" >&2; exit 2 ;;
        esac
    done
    [[ -n "$bindir" ]] || unavailable "no initdb found (install postgresql)"
    if ((EUID == 0)) && ! command -v setpriv >/dev/null; then
        unavailable "running as root without setpriv to drop to an unprivileged user"
    fi
    local remember=0
    if [[ -z "$dir" ]]; then
        dir=$(mktemp -d "${TMPDIR:-/tmp}/ztdb-pg.XXXXXX")
        remember=1
    else
        [[ -d "$dir/data" ]] && stop "$dir" >/dev/null 2>&1 || true
        mkdir -p "$dir"
    fi
    made_dir=$dir
    own_with_socket "$dir" || owner_ok=0
    ((owner_ok)) || unavailable "cannot hand $dir to an unprivileged user"
    if ! as_owner "$bindir/initdb" -D "$dir/data" -U ztdb -E UTF8 --locale=C \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/initdb.log" 2>&1; then
        unavailable "initdb failed: $(tail -n 3 "$dir/initdb.log" | tr '\n' ' ')"
    fi
    # The user ztdb comes in without a password (and may take a base backup for a
    # standby); everybody else needs one. Served elsewhere, clients come from its subnet.
    local from="$listen/32"
    [[ "$listen" != 127.0.0.1 ]] && from=samenet
    {
        echo "local all all trust"
        echo "host all ztdb $from trust"
        echo "host all all $from scram-sha-256"
        echo "host replication ztdb $from trust"
    } >"$dir/data/pg_hba.conf"
    ((EUID == 0)) && chown 65534:65534 "$dir/data/pg_hba.conf"
    local uri
    if ! uri=$(run_server "$dir"); then
        unavailable "the server did not start: $(tail -n 3 "$dir/server.log" 2>/dev/null | tr '\n' ' ')"
    fi
    echo "$dir" >"$dir/dir"
    ((remember)) && echo "$dir" >"$last_file"
    [[ -n "${uri_file:-}" ]] && echo "$uri $dir" >"$uri_file"
    echo "$uri"
}

standby() {
    local of="" dir=""
    while (($# > 0)); do
        case $1 in
        --of) of=$2; shift 2 ;;
        --dir) dir=$2; shift 2 ;;
        *) echo "pg-server: unknown option $1" >&2; exit 2 ;;
        esac
    done
    if [[ -z "$bindir" || ! -f "$of/port" || -z "$dir" ]]; then
        echo "pg-server: usage: standby --of DIR --dir DIR2" >&2
        exit 2
    fi
    [[ -f "$of/listen" ]] && listen=$(cat "$of/listen")
    mkdir -p "$dir"
    if ! own_with_socket "$dir"; then
        echo "pg-server: cannot hand $dir to an unprivileged user" >&2
        exit 1
    fi
    if ! as_owner "$bindir/pg_basebackup" -D "$dir/data" -R -X stream -h "$listen" \
        -p "$(cat "$of/port")" -U ztdb >"$dir/basebackup.log" 2>&1; then
        echo "pg-server: pg_basebackup failed: $(tail -n 3 "$dir/basebackup.log" | tr '\n' ' ')" >&2
        exit 1
    fi
    local uri
    if ! uri=$(run_server "$dir"); then
        echo "pg-server: the standby did not start: $(tail -n 3 "$dir/server.log" | tr '\n' ' ')" >&2
        exit 1
    fi
    echo "$dir" >"$dir/dir"
    echo "$uri"
}

restart() {
    local dir=$1
    [[ -f "$dir/listen" ]] && listen=$(cat "$dir/listen")
    as_owner "$bindir/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    start_cluster "$dir" "$(cat "$dir/port")"
}

stop() {
    local dir=$1
    if [[ -f "$dir/data/postmaster.pid" ]] && [[ -n "$bindir" ]]; then
        as_owner "$bindir/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    # Only a folder this script made: it holds the cluster or the marker of one.
    if [[ -d "$dir/data" || -f "$dir/dir" || -f "$dir/socket-dir" || -d "$dir/socket" ]]; then
        local socket
        socket=$(cat "$dir/socket-dir" 2>/dev/null || true)
        if [[ "$socket" == /tmp/ztdb-pgsock.* ]]; then
            rm -rf "$socket"
        fi
        rm -rf "$dir"
    fi
}

last_started() {
    [[ -f "$last_file" ]] && cat "$last_file"
}

case ${1:-} in
start) shift; start "$@" ;;
standby) shift; standby "$@" ;;
promote) as_owner "$bindir/pg_ctl" -D "$2/data" -w -t 30 promote >/dev/null ;;
halt) as_owner "$bindir/pg_ctl" -D "$2/data" -m immediate -w stop >/dev/null ;;
restart) restart "${2:-$(last_started)}" ;;
stop)
    target=${2:-$(last_started)}
    if [[ -z "${2:-}" ]] || [[ "$target" == "$(last_started)" ]]; then
        rm -f "$last_file"
    fi
    # The fixture passes the URI file; its second word is the folder.
    if [[ -f "$target" && ! -d "$target" ]]; then
        folder=$(awk '!/^unavailable:/ { print $2 }' "$target")
        rm -f "$target"
        target=$folder
    fi
    if [[ -n "$target" ]]; then
        stop "$target"
    fi
    ;;
*)
    echo "usage: $0 start [--dir DIR] [--uri-file FILE] | restart [DIR] | stop [DIR|URI-FILE]" >&2
    exit 2
    ;;
esac
