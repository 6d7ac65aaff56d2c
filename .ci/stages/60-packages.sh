#!/usr/bin/env bash
# The Debian packages as a distribution would ship them: a Release build for the system
# prefix (/usr, no run paths) with the HTML reference, `cpack -G DEB` making one package
# per component, their dependencies checked (the runtime libraries do not bring libpq),
# then `dpkg -i` of them all on this machine, a consumer built against /usr with CMake and
# with pkg-config and run without any path given, `ztdb-shell --version` and
# `man ztdb-shell`, and `dpkg -P` of them all, also when a step fails.
#
# Needs root (dpkg -i) and no ztdb package installed already; elsewhere it says why and
# checks the packages' contents only.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${ZTDB_JOBS:-4}
build=build/deb
version=$(sed -n 's/^project(ztdb VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf "$build/packages" "$build/packages-without-core"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DZTDB_INSTALL_RPATH=OFF -DZTDB_BUILD_TESTS=OFF -DZTDB_BUILD_EXAMPLES=OFF \
    -DZTDB_BUILD_DOCS=ON -DZTDB_DOCS_WARN_AS_ERROR=ON -DZTDB_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || (cd "$build" && cpack -G DEB)

shopt -s nullglob
debs=("$build"/packages/*.deb)
if ((${#debs[@]} == 0)); then
    echo "packages: cpack made no package" >&2
    exit 1
fi
names=()
for deb in "${debs[@]}"; do
    names+=("$(dpkg-deb -f "$deb" Package)")
done
echo "packages: ${names[*]}"

fail() {
    echo "packages: $*" >&2
    exit 1
}
field() { dpkg-deb -f "$build/packages/$1_${version}_"*.deb "$2"; }
# Whether package $1 has a file matching $2, or its field $2 matches $3.
holds() {
    local files
    files=$(contents "$1")
    grep -q -- "$2" <<<"$files"
}
says() {
    local value
    value=$(field "$1" "$2")
    grep -q -- "$3" <<<"$value"
}
# The package's files (read whole, so that grep -q closes no pipe dpkg-deb still writes).
contents() {
    local listing
    listing=$(dpkg-deb -c "$build/packages/$1_${version}_"*.deb)
    awk '{print $NF}' <<<"$listing"
}

for package in ztdb-core libztdb1 libztdb-dev ztdb-shell ztdb-doc; do
    [[ " ${names[*]} " == *" $package "* ]] || fail "no package $package"
    holds "$package" "^./usr/share/doc/$package/copyright$" ||
        fail "$package has no copyright file"
done
says libztdb1 Depends "ztdb-core (= $version)" ||
    fail "libztdb1 does not depend on ztdb-core: $(field libztdb1 Depends)"
if says libztdb1 Depends libpq; then
    fail "libztdb1 brings libpq: $(field libztdb1 Depends)"
fi
if holds libztdb1 'libztdbpg\|\.h$'; then
    fail "libztdb1 holds the server module or headers"
fi
says libztdb-dev Depends "libztdb1 (= $version)" ||
    fail "libztdb-dev does not depend on libztdb1: $(field libztdb-dev Depends)"
holds ztdb-core 'libztcore.so.1' || fail "ztdb-core holds no libztcore"
holds ztdb-core 'include/ztdb/ztstring_i.h' || fail "ztdb-core holds no core header"
holds ztdb-shell 'usr/share/man/man1/ztdb-shell.1' || fail "ztdb-shell has no manual page"
holds ztdb-doc 'usr/share/doc/ztdb/html/index.html' || fail "ztdb-doc has no reference"
if [[ " ${names[*]} " == *" libztdbpg1 "* ]]; then
    says libztdbpg1 Depends libpq5 || fail "libztdbpg1 does not depend on libpq5"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for deb in "$build"/packages/libztdb1_*.deb "$build"/packages/ztdb-shell_*.deb; do
    dpkg-deb -x "$deb" "$tmp/x"
done
for binary in "$tmp"/x/usr/bin/ztdb-shell "$tmp"/x/usr/lib/*/libztdb*.so.*.*; do
    dynamic=$(readelf -d "$binary")
    if grep -q 'R\(UN\)\?PATH' <<<"$dynamic"; then
        fail "$binary records a run path in a /usr build"
    fi
done

# Where the framework's own core is installed, the stand-in's package is left out and the
# runtime package depends on the real one instead.
cmake -S . -B "$build" -DZTDB_PACKAGE_CORE=OFF -DZTDB_CORE_PACKAGE=libztcore1 >/dev/null
(cd "$build" && cpack -G DEB -B "$PWD/packages-without-core" >/dev/null 2>&1)
cmake -S . -B "$build" -DZTDB_PACKAGE_CORE=ON -DZTDB_CORE_PACKAGE= >/dev/null
[[ ! -e $(echo "$build"/packages-without-core/ztdb-core_*.deb) ]] ||
    fail "ztdb-core was made with ZTDB_PACKAGE_CORE=OFF"
depends=$(dpkg-deb -f "$build"/packages-without-core/libztdb1_*.deb Depends)
[[ $depends == libztcore1,* && $depends != *ztdb-core* ]] ||
    fail "without the stand-in, libztdb1 depends on: $depends"
rm -rf "$build/packages-without-core"

if [[ $(id -u) != 0 ]]; then
    echo "packages: not root, so the packages are not installed with dpkg -i (contents checked)"
    exit 0
fi
for package in "${names[@]}"; do
    if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true) == "install ok installed" ]]; then
        echo "packages: $package is installed already; not touching this machine's packages"
        exit 0
    fi
done

remove() {
    dpkg -P "${names[@]}" >/dev/null 2>&1 || dpkg -P --force-depends "${names[@]}" >/dev/null 2>&1 || true
    rm -rf "$tmp"
}
trap remove EXIT
echo "packages: dpkg -i"
dpkg -i "${debs[@]}" >/dev/null

echo "packages: a consumer against /usr (CMake, then pkg-config)"
cmake -S tests/package/consumer -B "$tmp/consumer" -G Ninja -DZTDB_EXPECT_SQLITE=ON \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DZTDB_EXPECTED_PREFIX=/usr >/dev/null
cmake --build "$tmp/consumer" -j "$jobs" >/dev/null
# Found by the loader's own search (/usr/lib may be reached through /lib): no prefix given.
env -u LD_LIBRARY_PATH "$tmp/consumer/consumer"
env -u LD_LIBRARY_PATH "$tmp/consumer/sqlite_consumer" "$tmp"
read -r -a flags <<<"$(pkg-config --cflags --libs ztdbsqlite)"
c++ -std=c++17 -Wall -Wextra -Werror tests/package/consumer/sqlite_consumer.cpp "${flags[@]}" \
    -o "$tmp/sqlite_consumer_pc"
env -u LD_LIBRARY_PATH "$tmp/sqlite_consumer_pc" "$tmp"

echo "packages: ztdb-shell --version and man ztdb-shell"
[[ $(ztdb-shell --version) == "ztdb-shell $version" ]] || fail "ztdb-shell --version: $(ztdb-shell --version)"
[[ $(ztdb-shell -c 'append a 1; count') == $'appended entry 0\n1' ]] || fail "the installed shell"
page=$(MANWIDTH=80 MANPAGER=cat man ztdb-shell)
grep -q -- '--version' <<<"$page" || fail "man ztdb-shell"

remove
trap - EXIT
for package in "${names[@]}"; do
    if dpkg-query -W "$package" >/dev/null 2>&1; then
        fail "$package is still known to dpkg after dpkg -P"
    fi
done
echo "packages: ok"
