#!/usr/bin/env bash
# Writes the abidw dump of one library in the form the committed baseline uses, so that
# the baseline and the CI check read the binary the same way.
#
#   tools/abi-dump.sh <library.so> <output.abi> [<module headers folder>...]
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# < 2)); then
    echo "usage: $0 <library.so> <output.abi> [<module headers folder>...]" >&2
    exit 2
fi
library=$1
output=$2
shift 2
extra=()
for folder in "$@"; do
    extra+=(--headers-dir "$folder")
done
# Only the types of the public headers count; locations and build paths are left out so
# that every clone writes the same dump.
abidw --no-corpus-path --no-comp-dir-path --no-show-locs \
    --headers-dir interfaces --headers-dir core --headers-dir sql --headers-dir sql/sqlite \
    "${extra[@]}" \
    --drop-private-types --out-file "$output" "$library"
