# Sourced by bench/run.sh and the benchmark smoke stage: starts the throwaway PostgreSQL
# server of the PostgreSQL pairs in folder $1 and, in front of it, the proxy that holds
# every byte 2 ms each way for the round-trip rows; exports ZTDB_BENCH_PG_URI,
# ZTDB_BENCH_PG_DELAYED_URI and ZTDB_BENCH_PG_PROXY_CONTROL (the proxy's control socket,
# which counts the round trips) and stops both when the sourcing script ends. When no server
# starts, the reason goes into $2 (if given) and nothing is exported.
bench_pg_start() {
    local dir=$1 skipped=${2:-/dev/null} port
    [[ -x build/bench/bench/ztdb_bench_pg ]] || return 0
    if ! ZTDB_BENCH_PG_URI=$(tools/pg-server.sh start --dir "$dir" 2>"$dir.err"); then
        tail -n 1 "$dir.err" >"$skipped"
        rm -f "$dir.err"
        return 0
    fi
    rm -f "$dir.err"
    export ZTDB_BENCH_PG_URI
    bench_pg_dir=$dir
    trap 'bench_pg_stop' EXIT
    port=${ZTDB_BENCH_PG_URI##*:}
    port=${port%%/*}
    rm -f "$dir/proxy.port"
    # The tests' fault proxy in its delay mode; it stops by itself after its lifetime, in
    # case this script is killed before its trap runs.
    # The control socket lies in a short folder of its own: a socket's path has a limit.
    bench_proxy_dir=$(mktemp -d /tmp/ztdb-bench-proxy.XXXXXX)
    python3 tools/netfault/ztdb-fault-proxy --target "127.0.0.1:$port" --delay-up 2 \
        --delay-down 2 --lifetime 7200 --port-file "$dir/proxy.port" \
        --control "$bench_proxy_dir/control" >/dev/null 2>"$dir/proxy.log" &
    bench_proxy_pid=$!
    for _ in $(seq 1 50); do
        [[ -s "$dir/proxy.port" ]] && break
        sleep 0.1
    done
    if [[ -s "$dir/proxy.port" ]]; then
        export ZTDB_BENCH_PG_DELAYED_URI="postgresql://ztdb@127.0.0.1:$(cat "$dir/proxy.port")/postgres"
        export ZTDB_BENCH_PG_PROXY_CONTROL="$bench_proxy_dir/control"
    fi
}

bench_pg_stop() {
    [[ -n "${bench_proxy_pid:-}" ]] && kill "$bench_proxy_pid" 2>/dev/null
    [[ -n "${bench_proxy_dir:-}" ]] && rm -rf "$bench_proxy_dir"
    [[ -n "${bench_pg_dir:-}" ]] && tools/pg-server.sh stop "$bench_pg_dir"
}
