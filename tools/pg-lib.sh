# Helpers shared by the scripts that start throwaway PostgreSQL servers (pg-server.sh, one
# server; pg-cluster.sh, a pooler, a replicated pair or a managed formation). Sourced, not
# run.

# The folder of the server's programs: ZTDB_PG_BINDIR, else the newest installed version.
pg_bindir=${ZTDB_PG_BINDIR:-}
if [[ -z "$pg_bindir" ]]; then
    for candidate in /usr/lib/postgresql/*/bin; do
        [[ -x "$candidate/initdb" ]] && pg_bindir=$candidate
    done
fi

# Runs a command as the owner of the throwaway servers: the caller itself, or `nobody` when
# the caller is root, since the server refuses to run as root.
as_owner() {
    if ((EUID == 0)); then
        setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
    else
        "$@"
    fi
}

# A TCP port of 127.0.0.1 that nobody listens on right now. Another program may take it
# before the caller binds it, so callers retry with another on failure.
free_port() {
    local port
    for _ in $(seq 1 50); do
        port=$((20000 + RANDOM % 30000))
        if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Hands folder $1 to the owner of the servers, with a way through its parents. Fails when
# it cannot.
hand_to_owner() {
    local dir=$1 parent
    ((EUID == 0)) || return 0
    chown -R 65534:65534 "$dir" || return 1
    parent=$(dirname "$dir")
    while [[ "$parent" != / ]]; do
        as_owner test -x "$parent" || chmod o+x "$parent" || return 1
        parent=$(dirname "$parent")
    done
}
