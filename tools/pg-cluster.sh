#!/usr/bin/env bash
# Throwaway PostgreSQL deployments for the tests and the benchmarks, the way production runs
# them, all on 127.0.0.1:
#
#   tools/pg-cluster.sh start KIND --uri-file FILE   make and start one, write its URIs
#   tools/pg-cluster.sh switchover FILE              planned: the primary hands over
#   tools/pg-cluster.sh kill-primary FILE            the primary dies (SIGKILL)
#   tools/pg-cluster.sh restart-pooler FILE [SECS]   the pooler "restart" dies (SIGKILL) and
#                                                    starts again SECS (default 1) later
#   tools/pg-cluster.sh stop FILE                    stop everything and remove it
#
# KIND is one of
#   pooler      a server behind pgbouncers, one in session mode and one in transaction
#               mode (pool of 2 server connections per database and user, so that clients
#               share them; the database ztdb_single has a pool of one), and one more in
#               transaction mode, "restart", that restart-pooler restarts;
#   replicated  a primary and a streaming standby made by pg_basebackup, with synchronous
#               replication: a commit is acknowledged once the standby has it. Nothing
#               manages it: `kill-primary` kills the primary and then promotes the standby
#               itself (after ZTDB_PG_PROMOTE_DELAY seconds, default 1), as a manager would;
#   failover    a pg_auto_failover formation: a monitor and two nodes, the second a
#               synchronous standby of the first, with health checks of about a second so
#               that a dead primary is replaced within a few seconds.
#
# FILE gets one "KEY VALUE" line per fact: `kind`, `dir` (the cluster's folder), `uri` (the
# URI a client uses: the pooler in transaction mode, or both nodes with
# target_session_attrs=read-write), `session` and `transaction` (the poolers), `server`
# (the server behind them), `single` (the transaction pooler's database of one server
# connection), `node1` and `node2` (each node alone). When the kind cannot be
# had (its programs are not installed, or it did not start and ZTDB_PG_REQUIRED is not 1),
# FILE holds "unavailable: REASON" instead and the script ends with status 0, so that the
# tests skip saying why; a missing program always gives that. Everything lives in a short
# folder under /tmp (socket paths are limited to about 100 bytes), owned by `nobody` when
# run as root. Every wait is bounded.
set -euo pipefail

# shellcheck source=tools/pg-lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/pg-lib.sh"

user=ztdb

unavailable() {
    local reason=$1 required=${2:-$ZTDB_PG_REQUIRED_DEFAULT}
    echo "pg-cluster: no $kind cluster: $reason" >&2
    if [[ -n "${dir:-}" ]]; then
        stop_dir "$dir" >/dev/null 2>&1 || true
    fi
    if [[ -n "${uri_file:-}" ]] && [[ "$required" != 1 ]]; then
        echo "unavailable: $reason" >"$uri_file"
        exit 0
    fi
    exit 1
}
ZTDB_PG_REQUIRED_DEFAULT=${ZTDB_PG_REQUIRED:-0}

# Runs psql as the cluster's user on port $1 of 127.0.0.1, database $2, printing bare rows.
sql_at() {
    local port=$1 database=$2
    shift 2
    PGCONNECT_TIMEOUT=5 "$pg_bindir/psql" -X -q -At -h 127.0.0.1 -p "$port" -U "$user" -d "$database" "$@"
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1 tries
    shift
    for ((tries = seconds * 4; tries > 0; --tries)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.25
    done
    return 1
}

# Runs the rest as the owner in the environment of pg_autoctl: its configuration, state and
# sockets inside the cluster. One command, no shell function, so that `&` gives its pid.
autoctl_env() {
    autoctl_prefix=()
    ((EUID == 0)) && autoctl_prefix=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
    autoctl_prefix+=(env HOME="$dir" XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/share"
        XDG_RUNTIME_DIR="$dir/run" PG_REGRESS_SOCK_DIR="$dir/s" PGHOST="$dir/s"
        PATH="$pg_bindir:$PATH")
}
autoctl() {
    autoctl_env
    "${autoctl_prefix[@]}" "$@"
}

# --- plain nodes (pooler, replicated) -------------------------------------------------------

init_node() {
    local name=$1
    if ! as_owner "$pg_bindir/initdb" -D "$dir/$name" -U "$user" -E UTF8 --locale=C \
        --auth-local=trust --auth-host=scram-sha-256 >"$dir/$name-initdb.log" 2>&1; then
        unavailable "initdb failed: $(tail -n 3 "$dir/$name-initdb.log" | tr '\n' ' ')"
    fi
    # The user ztdb comes in (and replicates) without a password; everybody else needs one.
    as_owner tee "$dir/$name/pg_hba.conf" >/dev/null <<HBA
local all all trust
host all $user 127.0.0.1/32 trust
host replication $user 127.0.0.1/32 trust
host all all 127.0.0.1/32 scram-sha-256
HBA
    # The data is thrown away, so it is never synced; a SIGKILL of the server loses
    # nothing the kernel holds, and that is the failure the tests make.
    as_owner tee -a "$dir/$name/postgresql.conf" >/dev/null <<CONF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$dir/s'
fsync = off
max_connections = 60
wal_level = replica
max_wal_senders = 5
wal_keep_size = '256MB'
hot_standby = on
CONF
}

# Starts node $1 on a free port, trying others when one is taken in between.
start_node() {
    local name=$1 port
    for _ in 1 2 3 4 5; do
        port=$(free_port) || break
        if as_owner "$pg_bindir/pg_ctl" -D "$dir/$name" -l "$dir/$name.log" -w -t 60 \
            -o "-p $port" start >/dev/null; then
            echo "$port" >"$dir/$name.port"
            return 0
        fi
    done
    unavailable "$name did not start: $(tail -n 3 "$dir/$name.log" 2>/dev/null | tr '\n' ' ')"
}

node_port() { cat "$dir/$1.port"; }
node_uri() { echo "postgresql://$user@127.0.0.1:$(node_port "$1")/postgres"; }

# Whether node $1 has a synchronous standby streaming from it.
has_sync_standby() {
    [[ "$(sql_at "$(node_port "$1")" postgres -c \
        "SELECT count(*) FROM pg_stat_replication WHERE sync_state IN ('sync', 'quorum')")" -ge 1 ]]
}

# Makes node $1 a streaming standby of node $2 (its own data must already follow it).
follow() {
    local name=$1 primary=$2
    as_owner sed -i -e '/^primary_conninfo/d' -e '/^primary_slot_name/d' \
        "$dir/$name/postgresql.auto.conf"
    echo "primary_conninfo = 'host=127.0.0.1 port=$(node_port "$primary") user=$user application_name=$name'" |
        as_owner tee -a "$dir/$name/postgresql.auto.conf" >/dev/null
    as_owner touch "$dir/$name/standby.signal"
}

start_pooler_kind() {
    command -v pgbouncer >/dev/null || unavailable "pgbouncer is not installed" 0
    init_node server
    start_node server
    sql_at "$(node_port server)" postgres -c 'CREATE DATABASE ztdb_single' >/dev/null ||
        unavailable "cannot make the database ztdb_single"
    echo "\"$user\" \"\"" | as_owner tee "$dir/userlist.txt" >/dev/null
    local mode port
    # "restart": a pooler in transaction mode of its own, which restart-pooler kills and
    # starts again (the other two serve tests running at the same time).
    for mode in session transaction restart; do
        for _ in 1 2 3 4 5; do
            port=$(free_port) || break
            # pgbouncer's own defaults: a client that sent startup options would be refused
            # ("unsupported startup parameter"); the module sends none, its settings go
            # with each transaction.
            # In session mode each client keeps a server connection; in transaction mode
            # 2 are shared by all clients of a database, so that a statement a client left
            # on one is met by another.
            as_owner tee "$dir/pgbouncer-$mode.ini" >/dev/null <<INI
[databases]
ztdb_single = host=127.0.0.1 port=$(node_port server) pool_size=1
* = host=127.0.0.1 port=$(node_port server)
[pgbouncer]
listen_addr = 127.0.0.1
listen_port = $port
unix_socket_dir =
auth_type = trust
auth_file = $dir/userlist.txt
pool_mode = $([[ $mode == session ]] && echo session || echo transaction)
default_pool_size = $([[ $mode == session ]] && echo 40 || echo 2)
max_client_conn = 200
logfile = $dir/pgbouncer-$mode.log
pidfile = $dir/pgbouncer-$mode.pid
INI
            if as_owner pgbouncer -d -q "$dir/pgbouncer-$mode.ini" &&
                wait_for 10 sql_at "$port" postgres -c 'SELECT 1'; then
                echo "$port" >"$dir/pgbouncer-$mode.port"
                break
            fi
            stop_pgbouncer "$mode"
        done
        [[ -f "$dir/pgbouncer-$mode.port" ]] ||
            unavailable "pgbouncer in $mode mode did not start: $(tail -n 2 "$dir/pgbouncer-$mode.log" 2>/dev/null | tr '\n' ' ')"
    done
    {
        echo "uri postgresql://$user@127.0.0.1:$(cat "$dir/pgbouncer-transaction.port")/postgres"
        echo "session postgresql://$user@127.0.0.1:$(cat "$dir/pgbouncer-session.port")/postgres"
        echo "transaction postgresql://$user@127.0.0.1:$(cat "$dir/pgbouncer-transaction.port")/postgres"
        echo "single postgresql://$user@127.0.0.1:$(cat "$dir/pgbouncer-transaction.port")/ztdb_single"
        echo "restart postgresql://$user@127.0.0.1:$(cat "$dir/pgbouncer-restart.port")/postgres"
        echo "server $(node_uri server)"
    }
}

# Kills the "restart" pooler at once (its clients' connections cut), and starts it again on
# its port after SECONDS.
restart_pooler() {
    local seconds=$1 pid
    pid=$(cat "$dir/pgbouncer-restart.pid")
    kill -KILL "$pid" 2>/dev/null || true
    wait_for 10 bash -c "! kill -0 $pid" || true
    sleep "$seconds"
    as_owner rm -f "$dir/pgbouncer-restart.pid"
    as_owner pgbouncer -d -q "$dir/pgbouncer-restart.ini" &&
        wait_for 10 sql_at "$(cat "$dir/pgbouncer-restart.port")" postgres -c 'SELECT 1'
}

stop_pgbouncer() {
    local pidfile="$dir/pgbouncer-$1.pid" pid
    [[ -f "$pidfile" ]] || return 0
    pid=$(cat "$pidfile")
    kill -TERM "$pid" 2>/dev/null || return 0
    wait_for 10 bash -c "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null || true
}

start_replicated_kind() {
    command -v "$pg_bindir/pg_basebackup" >/dev/null || unavailable "pg_basebackup is not installed" 0
    init_node node1
    echo "synchronous_standby_names = '*'" | as_owner tee -a "$dir/node1/postgresql.conf" >/dev/null
    start_node node1
    if ! as_owner "$pg_bindir/pg_basebackup" -h 127.0.0.1 -p "$(node_port node1)" -U "$user" \
        -D "$dir/node2" -X stream >"$dir/node2-basebackup.log" 2>&1; then
        unavailable "pg_basebackup failed: $(tail -n 3 "$dir/node2-basebackup.log" | tr '\n' ' ')"
    fi
    echo node1 >"$dir/primary"
    # The port is known only once it starts: follow node1 now, and the port stays out of
    # the copied configuration (it is given on the command line).
    follow node2 node1
    start_node node2
    wait_for 30 has_sync_standby node1 || unavailable "the standby did not start streaming"
    cluster_uris
}

cluster_uris() {
    echo "uri postgresql://$user@127.0.0.1:$(node_port node1),127.0.0.1:$(node_port node2)/postgres?target_session_attrs=read-write"
    echo "node1 $(node_uri node1)"
    echo "node2 $(node_uri node2)"
}

other_node() { [[ $1 == node1 ]] && echo node2 || echo node1; }

switchover_replicated() {
    local old new
    old=$(cat "$dir/primary")
    new=$(other_node "$old")
    # A fast stop sends the standby every record before the primary ends, so the old
    # primary can follow the new one without being rewound.
    as_owner "$pg_bindir/pg_ctl" -D "$dir/$old" -m fast -w -t 60 stop >/dev/null
    as_owner "$pg_bindir/pg_ctl" -D "$dir/$new" -w -t 60 promote >/dev/null
    echo "$new" >"$dir/primary"
    follow "$old" "$new"
    as_owner "$pg_bindir/pg_ctl" -D "$dir/$old" -l "$dir/$old.log" -w -t 60 \
        -o "-p $(node_port "$old")" start >/dev/null
    wait_for 30 has_sync_standby "$new" || { echo "pg-cluster: $old did not follow $new" >&2; return 1; }
}

kill_primary_replicated() {
    local old new
    old=$(cat "$dir/primary")
    new=$(other_node "$old")
    kill -KILL "$(head -n 1 "$dir/$old/postmaster.pid")"
    sleep "${ZTDB_PG_PROMOTE_DELAY:-1}"
    as_owner "$pg_bindir/pg_ctl" -D "$dir/$new" -w -t 60 promote >/dev/null
    # Alone now: commits no longer wait for a standby (the old primary stays down, as it
    # would need rewinding to follow).
    sql_at "$(node_port "$new")" postgres -c "ALTER SYSTEM SET synchronous_standby_names = ''" \
        -c 'SELECT pg_reload_conf()' >/dev/null
    echo "$new" >"$dir/primary"
}

# --- a pg_auto_failover formation -----------------------------------------------------------

# SQL on the monitor as its superuser (the owner of the files), through its socket.
monitor_sql() {
    PGCONNECT_TIMEOUT=5 "$pg_bindir/psql" -X -q -At -h "$dir/s" -p "$(cat "$dir/monitor.port")" \
        -U "$(as_owner id -un)" -d pg_auto_failover "$@"
}

# Whether the formation has a primary and a secondary, each in the state assigned to it.
formation_settled() {
    [[ "$(monitor_sql -c "SELECT count(*) FROM pgautofailover.node
        WHERE reportedstate = goalstate AND goalstate IN ('primary', 'secondary')")" == 2 ]] &&
        [[ "$(monitor_sql -c "SELECT count(*) FROM pgautofailover.node WHERE goalstate = 'primary'")" == 1 ]]
}

# Starts pg_autoctl with the rest of the arguments in a process group of its own, in the
# background, and records the group in $dir/$1.pgid so that it can be ended as a whole.
run_keeper() {
    local name=$1
    shift
    # setsid makes the process (already in the background, so no group leader) lead a new
    # group, keeping its pid: the keeper, its Postgres and every helper are in that group.
    autoctl_env
    "${autoctl_prefix[@]}" setsid "$@" >"$dir/$name.log" 2>&1 </dev/null &
    echo "$!" >"$dir/$name.pgid"
}

start_failover_kind() {
    command -v pg_autoctl >/dev/null || unavailable "pg_autoctl is not installed (pg-auto-failover-cli)" 0
    [[ -f "$pg_bindir/../lib/pgautofailover.so" ]] ||
        unavailable "the pgautofailover extension is not installed (postgresql-15-auto-failover)" 0
    as_owner mkdir -p "$dir/config" "$dir/share" "$dir/run"
    local port
    for _ in 1 2 3 4 5; do
        port=$(free_port) || break
        rm -rf "$dir/monitor"
        if autoctl pg_autoctl create monitor --pgdata "$dir/monitor" --pgport "$port" \
            --hostname 127.0.0.1 --auth trust --no-ssl >"$dir/monitor-create.log" 2>&1; then
            echo "$port" >"$dir/monitor.port"
            break
        fi
    done
    [[ -f "$dir/monitor.port" ]] ||
        unavailable "the monitor was not made: $(tail -n 2 "$dir/monitor-create.log" | tr '\n' ' ')"
    autoctl pg_autoctl config set --pgdata "$dir/monitor" postgresql.listen_addresses 127.0.0.1 \
        >/dev/null 2>&1
    run_keeper monitor pg_autoctl run --pgdata "$dir/monitor"
    wait_for 30 monitor_sql -c 'SELECT 1' || unavailable "the monitor did not start"
    # Health checks every second, a node unhealthy after 2 s, a silent primary given 2 s to
    # demote itself: a dead primary is replaced in a few seconds instead of a minute.
    monitor_sql -c "ALTER SYSTEM SET pgautofailover.health_check_period = 1000" \
        -c "ALTER SYSTEM SET pgautofailover.health_check_timeout = 1000" \
        -c "ALTER SYSTEM SET pgautofailover.health_check_max_retries = 1" \
        -c "ALTER SYSTEM SET pgautofailover.health_check_retry_delay = 500" \
        -c "ALTER SYSTEM SET pgautofailover.node_considered_unhealthy_timeout = 2000" \
        -c "ALTER SYSTEM SET pgautofailover.primary_demote_timeout = 2000" \
        -c 'SELECT pg_reload_conf()' >/dev/null
    local monitor_uri="postgres://autoctl_node@127.0.0.1:$(cat "$dir/monitor.port")/pg_auto_failover?sslmode=disable"
    local name
    for name in node1 node2; do
        port=$(free_port) || unavailable "no free port"
        echo "$port" >"$dir/$name.port"
        run_keeper "$name" pg_autoctl create postgres --pgdata "$dir/$name" --pgport "$port" \
            --hostname 127.0.0.1 --listen 127.0.0.1 --auth trust --no-ssl --username "$user" \
            --dbname postgres --monitor "$monitor_uri" --name "$name" --run
        # node1 becomes the primary before node2 joins, so the roles are known.
        if [[ $name == node1 ]]; then
            wait_for 60 sql_at "$port" postgres -c 'SELECT 1' ||
                unavailable "node1 did not start: $(tail -n 2 "$dir/node1.log" | tr '\n' ' ')"
        fi
    done
    wait_for 90 formation_settled ||
        unavailable "the formation did not settle: $(tail -n 2 "$dir/node2.log" | tr '\n' ' ')"
    echo "monitor $monitor_uri"
    cluster_uris
}

# The node the monitor holds for the primary.
formation_primary() {
    monitor_sql -c "SELECT nodename FROM pgautofailover.node WHERE goalstate = 'primary'"
}

primary_is_not() { [[ "$(formation_primary)" != "$1" ]]; }

switchover_failover() {
    local old
    old=$(formation_primary)
    autoctl pg_autoctl perform switchover --pgdata "$dir/monitor" >"$dir/switchover.log" 2>&1 ||
        { tail -n 3 "$dir/switchover.log" >&2; return 1; }
    wait_for 60 primary_is_not "$old" || return 1
    wait_for 60 formation_settled
}

kill_primary_failover() {
    local old
    old=$(formation_primary)
    # The keeper would restart its Postgres: the node dies whole, keeper and server.
    kill -KILL -- "-$(cat "$dir/$old.pgid")"
}

# --- stopping ------------------------------------------------------------------------------

stop_dir() {
    local dir=$1 name pgid
    # Only a folder this script made.
    [[ -f "$dir/kind" ]] || return 0
    for name in monitor node1 node2; do
        [[ -f "$dir/$name.pgid" ]] || continue
        pgid=$(cat "$dir/$name.pgid")
        kill -TERM -- "-$pgid" 2>/dev/null || true
    done
    for name in monitor node1 node2; do
        [[ -f "$dir/$name.pgid" ]] || continue
        pgid=$(cat "$dir/$name.pgid")
        wait_for 10 bash -c "! kill -0 -- -$pgid" || kill -KILL -- "-$pgid" 2>/dev/null || true
    done
    stop_pgbouncer session
    stop_pgbouncer transaction
    stop_pgbouncer restart
    for name in server node1 node2; do
        if [[ -f "$dir/$name/postmaster.pid" ]] && [[ ! -f "$dir/$name.pgid" ]]; then
            as_owner "$pg_bindir/pg_ctl" -D "$dir/$name" -m immediate -w stop >/dev/null 2>&1 || true
        fi
    done
    rm -rf "$dir"
}

# The folder named by a URI file's `dir` line.
dir_of() {
    local file=$1
    if [[ -d "$file" ]]; then
        echo "$file"
    else
        awk '$1 == "dir" { print $2 }' "$file" 2>/dev/null || true
    fi
}

start() {
    kind=${1:-}
    shift || true
    while (($# > 0)); do
        case $1 in
        --uri-file) uri_file=$2; shift 2 ;;
        *) echo "pg-cluster: unknown option $1" >&2; exit 2 ;;
        esac
    done
    case $kind in
    pooler | replicated | failover) ;;
    *) echo "pg-cluster: unknown kind '$kind' (pooler, replicated or failover)" >&2; exit 2 ;;
    esac
    [[ -n "$pg_bindir" ]] || unavailable "no initdb found (install postgresql)" 0
    if ((EUID == 0)) && ! command -v setpriv >/dev/null; then
        unavailable "running as root without setpriv to drop to an unprivileged user" 0
    fi
    # A previous cluster of the same file goes first.
    if [[ -n "${uri_file:-}" && -f "$uri_file" ]]; then
        local previous
        previous=$(dir_of "$uri_file")
        [[ -n "$previous" ]] && stop_dir "$previous"
    fi
    dir=$(mktemp -d /tmp/ztdb-cl.XXXXXX)
    echo "$kind" >"$dir/kind"
    mkdir -p "$dir/s"
    hand_to_owner "$dir" || unavailable "cannot hand $dir to an unprivileged user"
    printf 'kind %s\ndir %s\n' "$kind" "$dir" >"$dir/uris"
    "start_${kind}_kind" >>"$dir/uris"
    [[ -n "${uri_file:-}" ]] && cp "$dir/uris" "$uri_file"
    cat "$dir/uris"
}

action=${1:-}
target=${2:-}
case $action in
start) shift; start "$@" ;;
stop)
    [[ -n "$target" ]] || { echo "pg-cluster: stop FILE" >&2; exit 2; }
    dir=$(dir_of "$target")
    if [[ -n "$dir" ]]; then
        stop_dir "$dir"
    fi
    rm -f "$target"
    ;;
restart-pooler)
    dir=$(dir_of "$target")
    [[ -n "$dir" && -f "$dir/pgbouncer-restart.ini" ]] || { echo "pg-cluster: no pooler in $target" >&2; exit 2; }
    restart_pooler "${3:-1}"
    ;;
switchover | kill-primary)
    dir=$(dir_of "$target")
    [[ -n "$dir" && -f "$dir/kind" ]] || { echo "pg-cluster: no cluster in $target" >&2; exit 2; }
    kind=$(cat "$dir/kind")
    case $kind in
    replicated | failover) "${action//-/_}_$kind" ;;
    *) echo "pg-cluster: a $kind cluster has no primary to change" >&2; exit 2 ;;
    esac
    ;;
*)
    echo "usage: $0 start pooler|replicated|failover --uri-file FILE | switchover FILE | kill-primary FILE | restart-pooler FILE [SECONDS] | stop FILE" >&2
    exit 2
    ;;
esac
