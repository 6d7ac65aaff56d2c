#!/usr/bin/env bash
# Sets up a Debian machine for ztdb and runs what it is for:
#
#   tools/setup.sh demo               install what the demo needs, build the shell and run
#                                     the demo (examples/demo.ztdb) over an in-memory database
#   tools/setup.sh test               install what the tests need, then build and run the
#                                     whole suite (cmake --workflow --preset ci)
#   tools/setup.sh install GROUP...   install only: demo, test, ci (what .ci/run needs),
#                                     deployment (the pooler and failover tools, where the
#                                     system has them: their tests skip otherwise)
#
# Only Debian packages that are missing are installed (apt-get update first), and root is
# asked for only then: as root apt-get runs itself, otherwise through sudo (which asks for
# the password), and without sudo the script names the command to run as root and stops.
# CTEST_PARALLEL_LEVEL sets the tests run at once (default: the cores, at most 8).
set -euo pipefail
cd "$(dirname "$0")/.."

demo=(cmake ninja-build g++ pkg-config libsqlite3-dev libedit-dev libgtest-dev libgmock-dev)
test=("${demo[@]}" postgresql-15 libpq-dev python3 sqlite3 man-db file iproute2 nftables)
ci=("${test[@]}" clang libbenchmark-dev valgrind abigail-tools clang-14 libclang-rt-14-dev
    binutils doxygen dpkg-dev lintian devscripts)
deployment=(pgbouncer postgresql-15-auto-failover pg-auto-failover-cli)

usage() {
    sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "$0" >&2
    exit 2
}

# The packages of `group` that are not installed.
missing_of() {
    local -n packages=$1
    local package
    for package in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            echo "$package"
    done
}

# Installs what the groups lack; with --optional a failure is reported, not fatal.
install() {
    local optional=0
    if [[ ${1:-} == --optional ]]; then
        optional=1
        shift
    fi
    local group missing=()
    for group in "$@"; do
        [[ $group =~ ^(demo|test|ci|deployment)$ ]] || usage
        mapfile -t -O "${#missing[@]}" missing < <(missing_of "$group")
    done
    ((${#missing[@]} > 0)) || return 0
    local root=()
    if [[ $(id -u) != 0 ]]; then
        if ! command -v sudo >/dev/null; then
            echo "setup: missing ${missing[*]}; as root, run:" >&2
            echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
            exit 1
        fi
        root=(sudo)
        echo "setup: installing ${missing[*]} (through sudo)"
    else
        echo "setup: installing ${missing[*]}"
    fi
    # A package manager run cut short earlier leaves dpkg asking to be configured first;
    # another one running (an upgrade at boot) holds the lock for a while.
    local apt=("${root[@]}" env DEBIAN_FRONTEND=noninteractive)
    local wait_lock=(-o DPkg::Lock::Timeout=600)
    if [[ -n $("${root[@]}" dpkg --audit 2>/dev/null) ]]; then
        echo "setup: finishing an interrupted package installation (dpkg --configure -a)"
        "${apt[@]}" dpkg --force-confold --configure -a || true
    fi
    if ! { "${apt[@]}" apt-get "${wait_lock[@]}" update -qq &&
        "${apt[@]}" apt-get "${wait_lock[@]}" install -y -qq \
            --no-install-recommends "${missing[@]}"; }; then
        if ((optional)); then
            echo "setup: could not install ${missing[*]}; the tests that need them skip"
            return 0
        fi
        echo "setup: could not install ${missing[*]}" >&2
        exit 1
    fi
}

case ${1:-} in
demo)
    install demo
    cmake --preset dev >/dev/null
    cmake --build --preset dev --target ztdb-shell
    build/dev/tools/shell/ztdb-shell <examples/demo.ztdb
    ;;
test)
    install test
    cores=$(nproc)
    export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$((cores < 8 ? cores : 8))}
    cmake --workflow --preset ci
    ;;
install)
    shift
    (($# > 0)) || usage
    install "$@"
    ;;
*)
    usage
    ;;
esac
