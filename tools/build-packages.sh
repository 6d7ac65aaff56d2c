#!/usr/bin/env bash
# Builds the Debian packages as a distribution would ship them, into BUILD/packages
# (default build/deb): a build for the system prefix (/usr, no run paths) at -O2 with
# debug information (RelWithDebInfo), hardened as the project builds by default, with the
# preprocessor flags of a Debian package build (dpkg-buildflags' CPPFLAGS, unless CPPFLAGS
# is set) and the HTML reference, then `cpack -G DEB`: one package per component, the
# debug symbols in NAME-dbgsym .ddeb packages. ZTDB_JOBS sets the build's jobs (4).
#
#   tools/build-packages.sh [BUILD]        extra cmake arguments in ZTDB_PACKAGE_CMAKE_ARGS
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/deb}
jobs=${ZTDB_JOBS:-4}
if [[ -z ${CPPFLAGS+set} ]] && command -v dpkg-buildflags >/dev/null; then
    CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
fi
read -r -a extra <<<"${ZTDB_PACKAGE_CMAKE_ARGS:-}"
rm -rf "$build/packages"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DZTDB_INSTALL_RPATH=OFF -DZTDB_BUILD_TESTS=OFF -DZTDB_BUILD_EXAMPLES=OFF \
    -DZTDB_BUILD_DOCS=ON -DZTDB_DOCS_WARN_AS_ERROR=ON -DZTDB_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "-DZTDB_CPPFLAGS=${CPPFLAGS:-}" "${extra[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && cpack -G DEB >/dev/null 2>&1) || (cd "$build" && cpack -G DEB)
