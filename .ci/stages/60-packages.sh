#!/usr/bin/env bash
# The Debian packages as a distribution would ship them (tools/build-packages.sh: one
# package per component, a library's named after its SONAME, debug symbols in -dbgsym
# packages), their contents and dependencies checked (the runtime libraries do not bring
# libpq; the shell only recommends the PostgreSQL driver), then `dpkg -i` of them all on
# this machine but the PostgreSQL driver's: the shell opens a SQLite file mapping no libpq
# and names the missing engine for a server; then the driver too, a consumer built against
# /usr with CMake and with pkg-config and run without any path given, the guide's worked
# engine built from its installed example and driven by the installed shell (and held to the
# installed contract kit, with the test kit's package), `ztdb-shell --version` and `man
# ztdb-shell`, what dpkg-shlibdeps gives a package built against them, and `dpkg -P` of them
# all, also when a step fails.
#
# Needs root (dpkg -i) and no ztdb package installed already; elsewhere it says why and
# checks the packages' contents only.
set -euo pipefail
cd "$(dirname "$0")/../.."

jobs=${ZTDB_JOBS:-4}
build=build/deb
version=$(sed -n 's/^project(ztdb VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
rm -rf "$build/packages-without-core"
tools/build-packages.sh "$build"

shopt -s nullglob
debs=("$PWD/$build"/packages/*.deb "$PWD/$build"/packages/*.ddeb)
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
deb_of() {
    local file
    for file in "$build/packages/$1_${version}_"*.deb "$build/packages/$1_${version}_"*.ddeb; do
        echo "$file"
        return
    done
}
field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }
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
    listing=$(dpkg-deb -c "$(deb_of "$1")")
    awk '{print $6}' <<<"$listing"
}

libraries=(libztcore1 libztdb1 libztdbsql1 libztdbsqlite1)
for package in "${libraries[@]}" libztcore-dev libztdb-dev ztdb-shell ztdb-doc; do
    [[ " ${names[*]} " == *" $package "* ]] || fail "no package $package"
    holds "$package" "^./usr/share/doc/$package/copyright$" ||
        fail "$package has no copyright file"
    holds "$package" "^./usr/share/doc/$package/changelog.gz$" ||
        fail "$package has no changelog"
done
# One SONAME per library package, the package named after it, the debug symbols apart.
for package in "${libraries[@]}"; do
    library=${package%1}
    listing=$(dpkg-deb -c "$(deb_of "$package")")
    sonames=$(grep -v '^l' <<<"$listing" | grep -c '\.so\.[0-9]*\.[0-9]*\.[0-9]*$')
    ((sonames == 1)) || fail "$package holds $sonames shared libraries"
    holds "$package" "/$library\.so\.1\.[0-9.]*$" || fail "$package holds no $library.so.1"
    if holds "$package" '\.h$\|/lib[^/]*\.so$\|\.pc$'; then
        fail "$package holds development files"
    fi
    says "$package" Multi-Arch same || fail "$package is not Multi-Arch: same"
    [[ " ${names[*]} " == *" $package-dbgsym "* ]] || fail "no debug symbols of $package"
done
says libztdb1 Depends "libztcore1 (>= $version)" ||
    fail "libztdb1 does not depend on libztcore1: $(field libztdb1 Depends)"
for package in libztdb1 libztdbsql1 libztdbsqlite1; do
    if says "$package" Depends libpq; then
        fail "$package brings libpq: $(field "$package" Depends)"
    fi
done
holds libztdbsqlite1 '/ztdb/engines/sqlite\.so$' || fail "libztdbsqlite1 holds no engine module"
says libztdb-dev Depends "libztdb1 (= $version)" ||
    fail "libztdb-dev does not depend on libztdb1: $(field libztdb-dev Depends)"
holds libztcore-dev 'include/ztdb/ztstring_i.h' || fail "libztcore-dev holds no core header"
holds libztcore-dev 'libztcore\.so$' || fail "libztcore-dev holds no name link"
holds ztdb-shell 'usr/share/man/man1/ztdb-shell.1.gz' || fail "ztdb-shell has no manual page"
holds ztdb-shell 'usr/share/doc/ztdb-shell/README.md' || fail "ztdb-shell has no README"
if says ztdb-shell Depends 'libztdbpg\|libpq'; then
    fail "ztdb-shell depends on the server's client: $(field ztdb-shell Depends)"
fi
holds ztdb-doc 'usr/share/doc/ztdb/html/index.html' || fail "ztdb-doc has no reference"
holds ztdb-doc 'usr/share/doc/ztdb/examples/engine/CMakeLists.txt' ||
    fail "ztdb-doc has no worked engine"
with_testing=0
if [[ " ${names[*]} " == *" libztdb-testing-dev "* ]]; then
    with_testing=1
    holds libztdb-testing-dev 'usr/include/ztdb/testing/ztdbshellcontract_i.h' ||
        fail "libztdb-testing-dev has no shell contract"
    says libztdb-testing-dev Recommends "ztdb-shell (= $version)" ||
        fail "libztdb-testing-dev does not recommend the shell: $(field libztdb-testing-dev Recommends)"
fi
with_postgres=0
if [[ " ${names[*]} " == *" libztdbpg1 "* ]]; then
    with_postgres=1
    says libztdbpg1 Depends libpq5 || fail "libztdbpg1 does not depend on libpq5"
    holds libztdbpg1 '/ztdb/engines/postgresql\.so$' || fail "libztdbpg1 holds no engine module"
    says ztdb-shell Recommends "libztdbpg1 (>= $version)" ||
        fail "ztdb-shell does not recommend libztdbpg1: $(field ztdb-shell Recommends)"
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for deb in "$build"/packages/*.deb; do
    dpkg-deb -x "$deb" "$tmp/x"
done
for binary in "$tmp"/x/usr/bin/ztdb-shell "$tmp"/x/usr/lib/*/libzt*.so.*.* "$tmp"/x/usr/lib/*/ztdb/engines/*.so; do
    dynamic=$(readelf -d "$binary")
    if grep -q 'R\(UN\)\?PATH' <<<"$dynamic"; then
        fail "$binary records a run path in a /usr build"
    fi
done
needed=$(readelf -d "$tmp/x/usr/bin/ztdb-shell" | grep NEEDED)
if grep -q 'libztdbpg\|libztdbsqlite\|libpq' <<<"$needed"; then
    fail "the shell links an engine: $needed"
fi

# Where the framework's own core is installed, the stand-in's packages are left out and the
# runtime package depends on the real one instead.
cmake -S . -B "$build" -DZTDB_PACKAGE_CORE=OFF -DZTDB_CORE_PACKAGE=libztcore1 \
    -DZTDB_CORE_DEV_PACKAGE=libztcore-dev >/dev/null
(cd "$build" && cpack -G DEB -B "$PWD/packages-without-core" >/dev/null 2>&1)
cmake -S . -B "$build" -DZTDB_PACKAGE_CORE=ON -DZTDB_CORE_PACKAGE= -DZTDB_CORE_DEV_PACKAGE= >/dev/null
without=("$build"/packages-without-core/libztcore*.deb)
((${#without[@]} == 0)) || fail "${without[*]} made with ZTDB_PACKAGE_CORE=OFF"
depends=$(dpkg-deb -f "$build"/packages-without-core/libztdb1_*.deb Depends)
[[ $depends == libztcore1,* ]] || fail "without the stand-in, libztdb1 depends on: $depends"
depends=$(dpkg-deb -f "$build"/packages-without-core/libztdb-dev_*.deb Depends)
[[ $depends == *libztcore-dev* && $depends != *"libztcore-dev ("* ]] ||
    fail "without the stand-in, libztdb-dev depends on: $depends"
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
server=()
others=()
for deb in "${debs[@]}"; do
    if [[ $(dpkg-deb -f "$deb" Package) == libztdbpg* ]]; then
        server+=("$deb")
    else
        others+=("$deb")
    fi
done
echo "packages: dpkg -i (all but the PostgreSQL driver)"
dpkg -i "${others[@]}" >/dev/null
cd "$tmp"
rm -f "$tmp"/libs.*
out=$(LD_DEBUG=libs LD_DEBUG_OUTPUT="$tmp/libs" env -u LD_LIBRARY_PATH ztdb-shell notes.db \
    -c 'append a 1; count')
[[ $out == $'appended entry 0\n1' ]] || fail "the installed shell on a SQLite file: $out"
loaded=$(cat "$tmp"/libs.* | sed -n 's/.*calling init: //p' | sort -u)
grep -q '/ztdb/engines/sqlite\.so$' <<<"$loaded" || fail "no SQLite engine module loaded: $loaded"
if grep -q 'libpq\|libztdbpg' <<<"$loaded"; then
    fail "the installed shell on a SQLite file loaded the server's client: $loaded"
fi
echo "packages: a SQLite session maps $(wc -l <<<"$loaded") objects, no libpq"
if ((with_postgres)); then
    status=0
    ztdb-shell 'postgresql://nobody@127.0.0.1:1/none' -c count >/dev/null 2>"$tmp/err" || status=$?
    ((status == 3)) && grep -q 'the engine "postgresql" cannot be loaded: .*postgresql\.so' "$tmp/err" ||
        fail "a server without its driver: status $status, $(cat "$tmp/err")"
    echo "packages: dpkg -i of the PostgreSQL driver"
    dpkg -i "${server[@]}" >/dev/null
    status=0
    ztdb-shell 'postgresql://nobody@127.0.0.1:1/none?connect_timeout=5' -c count >/dev/null \
        2>"$tmp/err" || status=$?
    ((status == 3)) && grep -q 'cannot connect' "$tmp/err" ||
        fail "a server with its driver: status $status, $(cat "$tmp/err")"
fi
cd - >/dev/null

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

# A package built against them depends on what its binaries use, through their symbols
# files, at this version or a later one.
mkdir -p "$tmp/probe/debian"
printf 'Source: probe\n\nPackage: probe\nArchitecture: any\n' >"$tmp/probe/debian/control"
depends=$(cd "$tmp/probe" && dpkg-shlibdeps -O "$tmp/consumer/sqlite_consumer" 2>/dev/null)
for package in libztcore1 libztdb1 libztdbsql1 libztdbsqlite1; do
    [[ $depends == *"$package (>= $version)"* ]] ||
        fail "a consumer's dependencies lack $package (>= $version): $depends"
done

# The guide's worked engine built from the installed example against /usr, driven by the
# installed shell, and the installed contract kit over it and over the installed SQLite
# engine.
echo "packages: the installed worked engine and the installed kit over it"
cmake -S /usr/share/doc/ztdb/examples/engine -B "$tmp/engine" -G Ninja \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$tmp/engine" -j "$jobs" >/dev/null
out=$(cd "$tmp" && ZTDB_ENGINES="$tmp/engine/libmemo_engine.so" ztdb-shell memo:notes \
    -c 'append a 1; count')
[[ $out == $'appended entry 0\n1' ]] || fail "the installed shell over the installed worked engine: $out"
if ((with_testing)); then
    ctest --test-dir "$tmp/engine" --output-on-failure >"$tmp/kit.log" 2>&1 ||
        fail "the installed kit over the installed worked engine: $(tail -20 "$tmp/kit.log")"
    env ZTDB_CONTRACT_ENGINES=sqlite "$tmp/engine/memo_engine_kit" --gtest_brief=1 \
        >"$tmp/kit.log" 2>&1 ||
        fail "the installed kit over the installed SQLite engine: $(tail -20 "$tmp/kit.log")"
fi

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
leftover=(/usr/lib/*/ztdb /usr/share/doc/libzt* /usr/share/doc/ztdb*)
((${#leftover[@]} == 0)) || fail "dpkg -P left behind: ${leftover[*]}"
echo "packages: ok"
