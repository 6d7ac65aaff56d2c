#!/usr/bin/env bash
# The Debian packages judged as Debian judges them (built by tools/build-packages.sh, as
# .ci/stages/60-packages.sh builds them): lintian with every tag shown (-I -E --pedantic)
# on every package, debug symbols included, failing on any error or warning; an override
# a package ships needs a comment giving its reason right above it. Then hardening-check
# on every binary the packages hold: PIE for programs, the stack protector, FORTIFY, full
# RELRO and immediate binding. Prints a table of each.
#
# Two of hardening-check's findings are weighed instead of taken as they are:
# - control-flow protection is required only where the C library's own start files carry
#   the IBT/SHSTK property (Debian 12's do not, so no program linked on it has it, not even
#   /usr/bin/ls; the code is compiled with -fcf-protection all the same);
# - "Fortify Source functions: no, only unprotected functions found" is hardening-check's
#   guess for a binary in which the compiler replaced no call by its checked form, because
#   each call it could size was proven in bounds (a read into a buffer of its own size)
#   and the others have sizes known only at run time (the copies inside std::string);
#   lintian reports the same only as information (hardening-no-fortify-functions). Such a
#   binary passes when the build compiled every source with -D_FORTIFY_SOURCE=2 and
#   optimisation, as read from the build's compile_commands.json.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=build/deb
tools/build-packages.sh "$build"
shopt -s nullglob
packages=("$build"/packages/*.deb "$build"/packages/*.ddeb)
((${#packages[@]} > 0)) || { echo "lintian: no package was made" >&2; exit 1; }
failed=0

echo "lintian: ${#packages[@]} packages"
report=$(lintian -I -E --pedantic "${packages[@]}" 2>/dev/null) || true
printf '%-28s %6s %8s %5s %12s\n' package errors warnings info experimental
for deb in "${packages[@]}"; do
    name=$(dpkg-deb -f "$deb" Package)
    count() { grep -c "^$1: $name\( \|:\)" <<<"$report" || true; }
    printf '%-28s %6s %8s %5s %12s\n' "$name" "$(count E)" "$(count W)" "$(count I)" "$(count X)"
done
if grep -q '^[EW]: ' <<<"$report"; then
    grep '^[EW]: ' <<<"$report" >&2
    echo "lintian: errors or warnings (above)" >&2
    failed=1
fi
# Overrides, when a package ships any, each with its reason written above it.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for deb in "${packages[@]}"; do
    rm -rf "$work/x"
    dpkg-deb -x "$deb" "$work/x"
    for overrides in "$work"/x/usr/share/lintian/overrides/*; do
        awk -v file="${overrides#"$work"/x/}" '
            /^[[:space:]]*$/ { reason = 0; next }
            /^#/ { reason = 1; next }
            !reason { print file ": an override without a reason above it: " $0; bad = 1 }
            END { exit bad }' "$overrides" >&2 || failed=1
    done
done

# FORTIFY as the build applied it: every compilation defines _FORTIFY_SOURCE=2 and optimises.
unfortified=$(python3 - "$build/compile_commands.json" <<'EOF'
import json, re, sys
for entry in json.load(open(sys.argv[1])):
    command = entry.get("command", " ".join(entry.get("arguments", [])))
    levels = re.findall(r"(?:^| )-O(\S*)", command)
    if "-D_FORTIFY_SOURCE=2" not in command.split() or not levels or levels[-1] == "0":
        print(entry["file"])
EOF
)
if [[ -n $unfortified ]]; then
    echo "hardening: compiled without -D_FORTIFY_SOURCE=2 and optimisation: $unfortified" >&2
    failed=1
fi

checks=()
crti=$(c++ -print-file-name=crti.o)
if ! readelf -n "$crti" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK'; then
    checks+=(--nocfprotection)
    echo "hardening: control-flow protection not required: $crti carries no IBT/SHSTK property"
fi
echo "hardening: hardening-check ${checks[*]} on every binary"
printf '%-54s %-5s %-15s %-8s %-6s %-8s\n' binary PIE stack-protector FORTIFY RELRO BIND_NOW
for deb in "$build"/packages/*.deb; do
    rm -rf "$work/x"
    dpkg-deb -x "$deb" "$work/x"
    while IFS= read -r -d '' file; do
        [[ $(head -c 4 "$file" | od -An -tx1 | tr -d ' \n') == 7f454c46 ]] || continue
        result=$(hardening-check "${checks[@]}" "$file" 2>&1) && status=0 || status=$?
        shown=${file#"$work"/x}
        column() { grep "^ $1:" <<<"$result" | sed 's/^[^:]*: //; s/^\(yes\|no\|unknown\).*/\1/'; }
        fortify=$(column "Fortify Source functions")
        if ((status != 0)); then
            # The only failure may be the guess described above, on a fortified build.
            others=$(grep -v '(ignored)' <<<"$result" | grep ': no' |
                grep -v '^ Fortify Source functions: no, only unprotected functions found!$' || true)
            if [[ -z $others && -z $unfortified ]]; then
                status=0
                fortify="built*"
            fi
        fi
        pie=$(column 'Position Independent Executable')
        [[ $result == *"regular shared library"* ]] && pie=lib
        printf '%-54s %-5s %-15s %-8s %-6s %-8s\n' "$shown" "$pie" "$(column 'Stack protected')" \
            "$fortify" "$(column 'Read-only relocations')" "$(column 'Immediate binding')"
        if ((status != 0)); then
            echo "$result" >&2
            failed=1
        fi
    done < <(find "$work/x" -type f -print0)
done
echo "(built*: compiled with -D_FORTIFY_SOURCE=2 and -O2, no call left that the compiler could check)"
if ((failed)); then
    echo "lintian: failed" >&2
    exit 1
fi
echo "lintian: ok"
