#!/usr/bin/env bash
# Plants the small bugs listed in tools/mutation/mutations.txt one at a time in a scratch
# copy of the work tree, rebuilds, runs the test suite and says which bugs it caught. A
# bug the suite lets through is a test that is missing; an entry whose old text is no
# longer found exactly once is reported so that the list can follow the code.
#
#   tools/mutation/mutate.sh [--check] [--keep DIR] [--list FILE] [NUMBER...]
#
#   --check      only say which entries no longer match the code; builds nothing
#   --keep DIR   use DIR as the scratch copy and keep it (its build is reused next time)
#   --list FILE  another list in the same form
#   NUMBER...    run only these entries (numbered from 1 in list order)
#
# Environment: ZTDB_JOBS (build and test jobs, default 4), ZTDB_MUTATION_TIMEOUT (seconds
# one mutant's suite may take before it counts as caught by a hang, default 300) and
# ZTDB_MUTATION_CTEST_ARGS (further ctest arguments, e.g. "-L abi" or "-R Sqlite" to run
# a subset). A run takes minutes: it is a developer's and a reviewer's tool, not a CI stage.
#
# Exits 0 when every entry matched and was caught, 1 otherwise.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
list=$source_dir/tools/mutation/mutations.txt
check_only=0
keep=
selected=()
while (($#)); do
    case $1 in
    --check) check_only=1 ;;
    --keep) keep=$2; shift ;;
    --list) list=$(cd "$(dirname "$2")" && pwd)/$(basename "$2"); shift ;;
    -h | --help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    [0-9]*) selected+=("$1") ;;
    *) echo "mutate: unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done
jobs=${ZTDB_JOBS:-4}
timeout_seconds=${ZTDB_MUTATION_TIMEOUT:-300}
read -r -a ctest_extra <<<"${ZTDB_MUTATION_CTEST_ARGS:-}"

# The list: an entry starts with "== FILE: what the bug does"; its lines starting with "-"
# are the old text, those starting with "+" the new text (none: the old text is deleted),
# each without that first character. Lines starting with "#" and blank lines are notes.
files=() whats=() olds=() news=()
count=0
while IFS= read -r line || [[ -n "$line" ]]; do
    case $line in
    "== "*)
        header=${line#== }
        files+=("${header%%: *}")
        whats+=("${header#*: }")
        olds+=("")
        news+=("")
        count=$((count + 1))
        ;;
    -*)
        ((count > 0)) || { echo "mutate: text before the first entry in $list" >&2; exit 2; }
        i=$((count - 1))
        olds[i]+="${line:1}"$'\n'
        ;;
    +*)
        ((count > 0)) || { echo "mutate: text before the first entry in $list" >&2; exit 2; }
        i=$((count - 1))
        news[i]+="${line:1}"$'\n'
        ;;
    "#"* | "") ;;
    *) echo "mutate: cannot read this line of $list: $line" >&2; exit 2 ;;
    esac
done <"$list"
# The lines are joined by newlines, with none after the last, so that a text may end
# inside a line.
for ((i = 0; i < count; ++i)); do
    olds[i]=${olds[i]%$'\n'}
    news[i]=${news[i]%$'\n'}
done

# How often OLD occurs in FILE (byte for byte, across lines).
occurrences() { # <file>
    OLD=$old perl -0777 -ne '
        my ($n, $at) = (0, 0);
        while (($at = index($_, $ENV{OLD}, $at)) >= 0) { ++$n; $at += length $ENV{OLD}; }
        print $n;' "$1"
}

# Replaces the one occurrence of OLD in FILE by NEW.
plant() { # <file>
    OLD=$old NEW=$new perl -0777 -i -pe '
        my $at = index($_, $ENV{OLD});
        substr($_, $at, length $ENV{OLD}) = $ENV{NEW};' "$1"
}

stale=0
for ((i = 0; i < count; ++i)); do
    old=${olds[i]}
    file=$source_dir/${files[i]}
    found=missing
    [[ -f "$file" ]] && found=$(occurrences "$file")
    if [[ -z "$old" || "$found" != 1 ]]; then
        stale=$((stale + 1))
        printf 'no longer matches %3d  %s: %s (old text found %s times)\n' $((i + 1)) \
            "${files[i]}" "${whats[i]}" "${found/missing/no file, 0}" >&2
    fi
done
if ((check_only)); then
    echo "$count entries, $stale no longer match"
    ((stale == 0))
    exit
fi

if [[ -n "$keep" ]]; then
    scratch=$keep
    mkdir -p "$scratch"
else
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
fi
# One run at a time in a scratch copy: two would plant and restore each other's bugs.
exec 9>"$scratch/.mutate.lock"
if ! flock -n 9; then
    echo "mutate: another run is using $scratch" >&2
    exit 2
fi

# The work tree as it is, uncommitted changes included, without builds and history. An
# earlier build in a kept scratch copy stays: only files whose text differs are copied, so
# that they are newer than what was built from them, and the file of the last mutant
# (restored, and touched then) is rebuilt too.
incoming=$(mktemp -d)
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf -) | tar -xf - -C "$incoming"
(cd "$incoming" && find . -type f -print0) | while IFS= read -r -d '' path; do
    if ! cmp -s "$incoming/$path" "$scratch/$path"; then
        mkdir -p "$(dirname "$scratch/$path")"
        cp "$incoming/$path" "$scratch/$path"
    fi
done
rm -rf "$incoming"
cd "$scratch"
log=$scratch/mutation.log
: >"$log"

# The whole suite runs even after a failure, so that its fixtures' cleanup (a test server
# stopped) runs too; the lock stays with this script, not with what the tests start.
build_and_test() {
    cmake --build --preset dev -j "$jobs" >>"$log" 2>&1 9>&- || return 99
    timeout --kill-after=10 "$timeout_seconds" \
        ctest --preset dev -j "$jobs" --timeout "$timeout_seconds" \
        "${ctest_extra[@]}" >>"$log" 2>&1 9>&-
}

echo "mutate: building and testing the unchanged code in $scratch"
cmake --preset dev >>"$log" 2>&1 9>&-
if ! build_and_test; then
    echo "mutate: the suite fails without any bug planted; see $log" >&2
    exit 1
fi

caught=0 missed=0 broken=0 skipped=0
for ((i = 0; i < count; ++i)); do
    number=$((i + 1))
    if ((${#selected[@]})) && [[ " ${selected[*]} " != *" $number "* ]]; then
        continue
    fi
    old=${olds[i]}
    new=${news[i]}
    file=${files[i]}
    label=$(printf '%3d  %s: %s' "$number" "$file" "${whats[i]}")
    if [[ -z "$old" || ! -f "$file" || "$(occurrences "$file")" != 1 ]]; then
        skipped=$((skipped + 1))
        continue
    fi
    cp -p "$file" "$file.unmutated"
    plant "$file"
    echo "=== $label" >>"$log"
    status=0
    build_and_test || status=$?
    mv "$file.unmutated" "$file"
    # The restored file is older than the objects built from the mutant: make it newer.
    touch "$file"
    case $status in
    0) missed=$((missed + 1)); echo "MISSED  $label" ;;
    99) broken=$((broken + 1)); echo "BROKEN  $label (does not build)" ;;
    *) caught=$((caught + 1)); echo "caught  $label" ;;
    esac
done
echo "mutate: $caught caught, $missed missed, $broken do not build, $stale no longer match"
[[ -n "$keep" ]] && echo "mutate: scratch copy and log kept in $scratch"
((missed == 0 && broken == 0 && stale == 0))
