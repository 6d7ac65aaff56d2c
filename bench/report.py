#!/usr/bin/env python3
"""Prints the benchmark pairs as a table of medians and ratios, from the JSON files of one
run, and, with --callgrind, beside each single-threaded pair the ratio of instructions
counted by callgrind (the difference between runs of k and 2k iterations, so that set-up
and start-up cancel out). Each ratio comes with its spread, the lowest and highest ratio of
one process, and the 8-thread pairs are judged only when they ran on 8 free cores."""

import argparse
import glob
import json
import os
import re
import statistics
import subprocess
import sys

# Single-threaded, but some three minutes under callgrind: counted with --callgrind-all only.
SLOW = "slow"

# The shell's commands, each a process of its own, beside the sqlite3 tool answering the
# same question on the same file (also a process of its own), at each entry count that
# bench/run.sh runs: (command, shell benchmark, sqlite3 benchmark, time goal or None).
SHELL_COUNTS = (1000000, 10000000)
SHELL_COMMANDS = (
    ("count", "BM_ShellCount", "BM_Sqlite3Count", 3.0),
    ("find", "BM_ShellFind", "BM_Sqlite3Rank", 3.0),
    ("find", "BM_ShellFind", "BM_Sqlite3Lookup", 3.0),
    # By index, read and changed: the goal is 10 ms above the shell's start (see the README).
    ("show N", "BM_ShellShow", "BM_ShellStart", None),
    ("rename N", "BM_ShellRename", "BM_ShellStart", None),
    ("walk", "BM_ShellWalk", "BM_Sqlite3ListKeysAndNames", 2.0),
    ("names", "BM_ShellNames", "BM_Sqlite3ListNames", 2.0),
    ("dump 2", "BM_ShellDump2", "BM_Sqlite3ListKeysAndNames", 3.0),
    ("resize 0", "BM_ShellResize0", "BM_Sqlite3Delete", 4.0),
    ("load-file", "BM_ShellLoadFile", "BM_Sqlite3ImportSelect", 1.5),
    ("load-file", "BM_ShellLoadFile", "BM_Sqlite3Insert", None),
    # The best case, names in index order: reported, the goals are for names in no order.
    ("load-file, names in index order (best case)", "BM_ShellLoadFileOrderedBestCase",
     "BM_Sqlite3ImportSelectOrderedBestCase", None),
    ("load-file, names in index order (best case)", "BM_ShellLoadFileOrderedBestCase",
     "BM_Sqlite3InsertOrderedBestCase", None),
)
# What each sqlite3 peer does, for the row's label.
PEER_LABELS = {
    "BM_Sqlite3Count": "sqlite3 count",
    "BM_Sqlite3Rank": "sqlite3 count before the match",
    "BM_Sqlite3Lookup": "sqlite3 indexed lookup",
    "BM_Sqlite3ListKeysAndNames": "sqlite3 ordered listing",
    "BM_Sqlite3ListNames": "sqlite3 ordered names",
    "BM_Sqlite3Delete": "sqlite3 delete",
    "BM_Sqlite3Insert": "sqlite3 inserts, one transaction",
    "BM_Sqlite3InsertOrderedBestCase": "sqlite3 inserts of the same, one transaction",
    "BM_Sqlite3ImportSelect": "sqlite3 .import, then INSERT ... SELECT",
    "BM_Sqlite3ImportSelectOrderedBestCase": "sqlite3 .import of the same, then INSERT ... SELECT",
    "BM_ShellStart": "the shell's start (count in memory)",
}


def shell_name(benchmark, count):
    return "%s/%d/manual_time" % (benchmark, count)


# The commands timed through the delaying proxy: (what, benchmark name, goal in round trips).
# A single change is its view's check, the change and its commit in one message; opening
# and loading a table is the connection's two round trips and one for the rest.
ROUND_TRIPS = (("shell append", "Append", 1.0), ("shell rename", "Rename", 1.0),
               ("shell replace", "Replace", 1.0), ("shell delete", "Delete", 1.0),
               ("open and load a table", "OpenLoad", 3.0), ("shell find", "Find", 1.0))

# (operation, library benchmark, peer benchmark, goal or None for "report", whether
# single-threaded, so that callgrind can count it)
PAIRS = [
    ("ZtArray append, N=1,000 / vector push_back",
     "BM_ZtArrayAppend/1000", "BM_VectorPushBack/1000", 1.10, True),
    ("ZtArray append, N=60,000 / vector push_back",
     "BM_ZtArrayAppend/60000", "BM_VectorPushBack/60000", 1.10, True),
    ("ZtArray append, N=1,000,000 / vector push_back",
     "BM_ZtArrayAppend/1000000", "BM_VectorPushBack/1000000", None, True),
    ("ZtArray append, N=1,000,000 / same-policy memcpy loop",
     "BM_ZtArrayAppend/1000000", "BM_PolicyLoopAppend/1000000", 1.05, True),
    ("table iterator walk, 10,000 slots / raw pointer loop",
     "BM_TableIteratorWalk", "BM_RawPointerWalk", 1.10, True),
    ("isA, depth 1 / dynamic_cast",
     "BM_IsA_Depth1", "BM_DynamicCast_Depth1", None, True),
    ("isA, depth 3 / dynamic_cast",
     "BM_IsA_Depth3", "BM_DynamicCast_Depth3", 0.25, True),
    ("isA, miss / dynamic_cast",
     "BM_IsA_Miss", "BM_DynamicCast_Miss", None, True),
    ("model object construction, 1 thread / atomic fetch_add",
     "BM_ConstructModelObject/real_time/threads:1",
     "BM_AtomicFetchAdd/real_time/threads:1", 3.0, True),
    ("model object construction, 8 threads / atomic fetch_add",
     "BM_ConstructModelObject/real_time/threads:8",
     "BM_AtomicFetchAdd/real_time/threads:8", 6.0, False),
    ("  floor: core region draw alone, 1 thread / fetch_add",
     "BM_CoreRegionDraw/real_time/threads:1",
     "BM_AtomicFetchAdd/real_time/threads:1", None, True),
    ("  floor: core region draw alone, 8 threads / fetch_add",
     "BM_CoreRegionDraw/real_time/threads:8",
     "BM_AtomicFetchAdd/real_time/threads:8", None, False),
    ("get_index_by_name, short names / hand loop",
     "BM_TableIndexByName/short_names", "BM_HandLoopIndexByName/short_names", 1.05, True),
    ("get_index_by_name, long names / hand loop",
     "BM_TableIndexByName/long_names", "BM_HandLoopIndexByName/long_names", 1.05, True),
    ("get_index_by_itemkey / hand loop",
     "BM_TableIndexByItemKey", "BM_HandLoopIndexByItemKey", 1.05, True),
    ("list_by_name / hand loop over vector",
     "BM_TableListByName", "BM_HandLoopListByName", None, True),
    ("n_valid_entries / count_if over vector",
     "BM_TableValidEntries", "BM_HandLoopValidEntries", None, True),
    ("erase_entry(0) / vector erase",
     "BM_TableEraseFirst", "BM_HandLoopEraseFirst", None, True),
] + [
    ("table %s, %s %s / %s" % (what, format(count, ","), unit, peer_label),
     "%s/%d" % (table, count), "%s/%d" % (peer, count), goal, True)
    for what, unit, table, peer, peer_label, goal in (
        ("resize", "empty slots", "BM_TableResize", "BM_VectorResize", "vector resize", 1.5),
        ("load", "keys", "BM_TableLoad", "BM_VectorLoad", "vector reserve and push_back", 2.0))
    for count in (1000000, 10000000)
] + [
    ("table dump, level 2 / std::ostream lines",
     "BM_TableDump", "BM_OstreamDump", 1.0, True),
    ("file database append, 100,000 / raw prepared statements",
     "BM_SqliteTableAppend", "BM_SqliteRawInsert", 2.0, SLOW),
    # Wall-clock times of a client and its server: callgrind would count the client only.
    ("PostgreSQL append, 100,000 in one transaction / raw prepared inserts",
     "BM_PgTableAppend/real_time", "BM_PgRawInsert/real_time", 2.0, False),
    ("PostgreSQL find at 1,000,000 / open and count",
     "BM_PgTableFind/real_time", "BM_PgOpenCount/real_time", 1.5, False),
    ("PostgreSQL append_entries, 100,000 / COPY of the same rows",
     "BM_PgAppendEntries/real_time", "BM_PgCopyEntries/real_time", 1.5, False),
    # Time per append over all the writers: a ratio above 1 is slower than pgbench.
    ("PostgreSQL 32 shells x 200 appends / pgbench, 32 clients x 200 inserts",
     "BM_PgShellsAppend/real_time", "BM_PgPgbenchInsert/real_time", 1 / 0.9, False),
] + [
    # The loads of a file by the shell beside the engine's own tool, with names in no order
    # and, reported without a goal, in index order: the best case.
    ("%s shell load-file, %s / %s" % (engine, names % count, peer_label),
     "%s/%s/real_time" % (shell, order), "%s/%s/real_time" % (peer, order),
     goal if order == "unordered" else None, False)
    for engine, shell, peer, peer_label, goal, count in (
        ("PostgreSQL", "BM_PgShellLoadFile", "BM_PgPsqlCopy", "psql \\copy of the same file",
         1.5, format(int(os.environ.get("ZTDB_BENCH_PG_LOAD_ROWS") or 0) or 100000, ",")),
        ("SQLite", "BM_SqliteShellLoadFile", "BM_SqliteImport",
         "sqlite3 .import of the same file", 1.5, "100,000"))
    for order, names in (("unordered", "%s"),
                         ("ordered_best_case", "%s in index order (best case)"))
] + [
    ("SQLite shell load-file, 100,000 / prepared inserts in one transaction",
     "BM_SqliteShellLoadFile/unordered/real_time", "BM_SqlitePreparedLoad/real_time", 1.5,
     False),
] + [
    # Through a proxy holding every byte 2 ms each way: the ratio counts round trips.
    ("PostgreSQL round trips: %s / one round trip" % what,
     "BM_PgRoundTrip%s/real_time" % name, "BM_PgRoundTrip/real_time", goal, False)
    for what, name, goal in ROUND_TRIPS
] + [
    ("shell %s, %s entries / %s" % (command, format(count, ","), PEER_LABELS[peer]),
     shell_name(shell, count), shell_name(peer, count), goal, False)
    for count in SHELL_COUNTS for command, shell, peer, goal in SHELL_COMMANDS
]

# (what, benchmark, peer benchmark, goal or None): the peak memory of a process, the
# counter peak_kb, as a ratio. Count, find and walk hold memory independent of the table's
# size (the 10,000,000-entry peak against the 1,000,000-entry one), names no more than walk.
MEMORY_PAIRS = [
    ("shell %s, peak memory, %s entries / %s" % (command, format(count, ","),
                                                 PEER_LABELS[peer]),
     shell_name(shell, count), shell_name(peer, count), None)
    for count in SHELL_COUNTS for command, shell, peer, goal in SHELL_COMMANDS
    if peer not in ("BM_Sqlite3Lookup", "BM_Sqlite3Insert", "BM_Sqlite3InsertOrderedBestCase")
] + [
    ("shell %s, peak memory, 10,000,000 / 1,000,000 entries" % command,
     shell_name(shell, SHELL_COUNTS[1]), shell_name(shell, SHELL_COUNTS[0]), 1.25)
    for command, shell in (("count", "BM_ShellCount"), ("find", "BM_ShellFind"),
                           ("walk", "BM_ShellWalk"), ("show N", "BM_ShellShow"),
                           ("rename N", "BM_ShellRename"), ("load-file", "BM_ShellLoadFile"))
] + [
    ("shell names, peak memory / shell walk, %s entries" % format(count, ","),
     shell_name("BM_ShellNames", count), shell_name("BM_ShellWalk", count), 1.05)
    for count in SHELL_COUNTS
]

# (what, benchmark, entry count, goal): peak memory per entry, in bytes.
MEMORY_PER_ENTRY = [
    ("shell load-file, peak bytes per entry, %s entries" % format(count, ","),
     shell_name("BM_ShellLoadFile", count), count, 64)
    for count in SHELL_COUNTS
]

# (what, benchmark at the larger count, at the smaller, factor, goal): the time per entry at
# 10,000,000 entries against that at 1,000,000, so that a cost that grows faster than the
# count shows.
# Judged for the commands whose cost grew with the square of the count (load-file, and
# growing a table); the others are reported, since their goals are the pairs above.
SCALING = [
    ("shell %s, time per entry, 10,000,000 / 1,000,000 entries" % command,
     shell_name(shell, SHELL_COUNTS[1]), shell_name(shell, SHELL_COUNTS[0]),
     SHELL_COUNTS[1] / SHELL_COUNTS[0], goal)
    for command, shell, goal in (("count", "BM_ShellCount", None),
                                 ("find", "BM_ShellFind", None),
                                 ("walk", "BM_ShellWalk", None),
                                 ("names", "BM_ShellNames", None),
                                 ("load-file", "BM_ShellLoadFile", 1.15),
                                 ("load-file, names in index order (best case)",
                                  "BM_ShellLoadFileOrderedBestCase", None),
                                 ("resize N in memory", "BM_ShellGrow", 1.5))
]

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Native time that one callgrind measurement aims at, per run of k iterations.
CALLGRIND_TARGET_NS = 3e6


# Threads of the multi-threaded pairs, which are judged only with as many free cores.
THREADS = 8


# The live feed: (what, benchmark, peer benchmark, goal in ms over the round trip named, or
# None, round-trip benchmark or None): the time from another client's commit to the
# follower's notice, its median and 99th percentile (counters median_ms and p99_ms). Goals:
# SQLite 50 ms; PostgreSQL one round trip (through the proxy: BM_PgRoundTrip) + 20 ms.
FEED = [
    ("feed, commit to notice, SQLite", "BM_FeedSqlite/iterations:300/manual_time",
     "BM_FeedSqlitePeer/iterations:300/manual_time", 50, None),
    ("feed, commit to notice, PostgreSQL", "BM_FeedPg/iterations:300/manual_time",
     "BM_FeedPgPeer/iterations:300/manual_time", 20, None),
    ("feed, commit to notice, PostgreSQL through the 2 ms proxy",
     "BM_FeedPgDelayed/iterations:300/manual_time",
     "BM_FeedPgDelayedPeer/iterations:300/manual_time", 20, "BM_PgRoundTrip/real_time"),
]


def load_cores(results_dir):
    """What run.sh found: usable cores, free ones among those pinned, the pinned list."""
    cores = {"usable": 0, "free": 0, "pinned": ""}
    try:
        with open(os.path.join(results_dir, "cores")) as f:
            for line in f:
                key, _, value = line.strip().partition(" ")
                cores[key] = value if key == "pinned" else int(value)
    except FileNotFoundError:
        pass
    return cores


def ratio_spread(results_dir, library, peer):
    """The lowest and highest ratio library / peer within one process (one JSON file)."""
    ratios = []
    for path in sorted(glob.glob(os.path.join(results_dir, "*.json"))):
        medians = load_medians(results_dir, [path])
        if library in medians and peer in medians and medians[peer][0] > 0:
            ratios.append(medians[library][0] / medians[peer][0])
    return (min(ratios), max(ratios)) if ratios else None


def load_medians(results_dir, paths=None):
    """Per benchmark name, the median time in ns over the medians of every JSON file (one
    per process), or of those in `paths` only, and the executable that ran it. Over every
    file it also keeps the median peak memory per benchmark, in load_medians.peak_kb."""
    samples = {}
    counters = {}
    trips = {}
    feed = {}
    for path in paths or sorted(glob.glob(os.path.join(results_dir, "*.json"))):
        with open(path) as f:
            text = f.read()
        if not text.strip():
            continue  # a binary none of whose benchmarks matched the filter
        data = json.loads(text)
        executable = data.get("context", {}).get("executable", "")
        for entry in data.get("benchmarks", []):
            if entry.get("run_type") == "aggregate" and entry.get("aggregate_name") != "median":
                continue
            if entry.get("error_occurred"):
                continue  # skipped, e.g. for want of a server
            name = entry.get("run_name", entry["name"])
            # Threaded runs are timed on the wall clock, the others on the CPU clock, which a
            # shared machine disturbs less.
            # Processes of their own (the shell) are timed by hand, on the wall clock too.
            wall = "real_time" in name or "manual_time" in name
            key = "real_time" if wall else "cpu_time"
            ns = entry[key] * TO_NS[entry.get("time_unit", "ns")]
            samples.setdefault(name, ([], executable))[0].append(ns)
            if "peak_kb" in entry:
                counters.setdefault(name, []).append(entry["peak_kb"])
            if "round_trips" in entry:
                trips.setdefault(name, []).append(entry["round_trips"])
            for counter in ("median_ms", "p99_ms"):
                if counter in entry:
                    feed.setdefault((name, counter), []).append(entry[counter])
    if paths is None:
        load_medians.peak_kb = {name: statistics.median(values)
                                for name, values in counters.items()}
        load_medians.round_trips = {name: statistics.median(values)
                                    for name, values in trips.items()}
        load_medians.feed = {key: statistics.median(values) for key, values in feed.items()}
    return {name: (statistics.median(times), executable)
            for name, (times, executable) in samples.items()}


def callgrind_total(executable, instance, iterations):
    env = dict(os.environ, ZTDB_BENCH_ITERATIONS=str(iterations))
    cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", executable,
           "--benchmark_filter=^" + re.escape(instance) + "$", "--benchmark_repetitions=1"]
    proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          text=True, check=True)
    match = re.search(r"Collected\s*:\s*(\d+)", proc.stderr)
    if match is None:
        raise RuntimeError("no instruction count from callgrind for " + instance)
    return int(match.group(1))


def instance_name(executable, name, iterations):
    """The registered name of `name` when its iteration count is fixed."""
    env = dict(os.environ, ZTDB_BENCH_ITERATIONS=str(iterations))
    listing = subprocess.run([executable, "--benchmark_list_tests"], env=env, text=True,
                             stdout=subprocess.PIPE, check=True).stdout.split()
    for candidate in listing:
        if re.sub(r"/iterations:\d+", "", candidate) == name:
            return candidate
    raise RuntimeError("benchmark not listed: " + name)


def instructions_per_iteration(name, medians):
    ns, executable = medians[name]
    k = max(1, int(CALLGRIND_TARGET_NS / max(ns, 1.0)))
    once = callgrind_total(executable, instance_name(executable, name, k), k)
    twice = callgrind_total(executable, instance_name(executable, name, 2 * k), 2 * k)
    return (twice - once) / k


def human(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("results", help="folder holding the JSON files of one run")
    parser.add_argument("--callgrind", action="store_true",
                        help="also count instructions of the single-threaded pairs")
    parser.add_argument("--callgrind-all", action="store_true",
                        help="with --callgrind, also count the slow pairs (SQLite)")
    args = parser.parse_args()

    medians = load_medians(args.results)
    cores = load_cores(args.results)
    enough_cores = cores["free"] >= THREADS
    counts = {}
    rows = []
    for operation, library, peer, goal, single in PAIRS:
        if library not in medians or peer not in medians:
            note = "not run"
            skipped = os.path.join(args.results, "postgres.skipped")
            if library.startswith("BM_Pg") and os.path.exists(skipped):
                with open(skipped) as f:
                    note = "skipped: " + (f.read().strip() or "no PostgreSQL server")
            rows.append((operation, "-", "-", note, "-", "-", "-", ""))
            continue
        lib_ns, peer_ns = medians[library][0], medians[peer][0]
        ratio = lib_ns / peer_ns
        ir_ratio = "-"
        if args.callgrind and single and (single != SLOW or args.callgrind_all):
            for name in (library, peer):
                if name not in counts:
                    print("callgrind: " + name, file=sys.stderr)
                    counts[name] = instructions_per_iteration(name, medians)
            if counts[peer] > 0:
                ir_ratio = "%.2f" % (counts[library] / counts[peer])
        spread = ratio_spread(args.results, library, peer)
        spread_text = "-" if spread is None else "%.2f-%.2f" % spread
        goal_text = "report" if goal is None else "<= %g" % goal
        if goal is None:
            verdict = ""
        elif "threads:%d" % THREADS in library and not enough_cores:
            verdict = "not judged"
        else:
            verdict = "met" if ratio <= goal else "MISSED"
        rows.append((operation, human(lib_ns), human(peer_ns), "%.2f" % ratio, spread_text,
                     ir_ratio, goal_text, verdict))

    # The round trips the proxy counted per command (a client sending after its server's
    # answer): what the time ratios above stand for, without the time of the work itself.
    trips = getattr(load_medians, "round_trips", {})
    for what, name, goal in ROUND_TRIPS:
        library = "BM_PgRoundTrip%s/real_time" % name
        if library not in trips:
            rows.append(("PostgreSQL round trips counted: %s" % what, "-", "-", "not run",
                         "-", "-", "-", ""))
            continue
        rows.append(("PostgreSQL round trips counted: %s" % what, "-", "-",
                     "%.2f" % trips[library], "-", "-", "<= %g" % goal,
                     "met" if trips[library] <= goal + 0.005 else "MISSED"))

    # The feed's notice times, the library's beside the hand-written peer's, each its median
    # and its 99th percentile against the goal.
    feed = getattr(load_medians, "feed", {})
    for what, library, peer, goal_ms, trip in FEED:
        if (library, "median_ms") not in feed or (peer, "median_ms") not in feed:
            rows.append((what, "-", "-", "not run", "-", "-", "-", ""))
            continue
        goal = goal_ms + (medians[trip][0] / 1e6 if trip in medians else 0)
        for counter, label in (("median_ms", "median"), ("p99_ms", "99th percentile")):
            lib_ms, peer_ms = feed[(library, counter)], feed[(peer, counter)]
            rows.append(("%s, %s" % (what, label), human(lib_ms * 1e6), human(peer_ms * 1e6),
                         "%.2f" % (lib_ms / peer_ms) if peer_ms > 0 else "-", "-", "-",
                         "<= %.3g ms" % goal, "met" if lib_ms <= goal else "MISSED"))

    peaks = getattr(load_medians, "peak_kb", {})
    for what, library, peer, goal in MEMORY_PAIRS:
        if library not in peaks or peer not in peaks or peaks[peer] <= 0:
            rows.append((what, "-", "-", "not run", "-", "-", "-", ""))
            continue
        ratio = peaks[library] / peaks[peer]
        rows.append((what, "%.0f KiB" % peaks[library], "%.0f KiB" % peaks[peer],
                     "%.2f" % ratio, "-", "-", "report" if goal is None else "<= %g" % goal,
                     "" if goal is None else "met" if ratio <= goal else "MISSED"))
    for what, library, count, goal in MEMORY_PER_ENTRY:
        if library not in peaks:
            rows.append((what, "-", "-", "not run", "-", "-", "-", ""))
            continue
        per_entry = peaks[library] * 1024.0 / count
        rows.append((what, "%.0f KiB" % peaks[library], "-", "%.1f" % per_entry, "-", "-",
                     "<= %g" % goal, "met" if per_entry <= goal else "MISSED"))
    for what, large, small, factor, goal in SCALING:
        if large not in medians or small not in medians:
            rows.append((what, "-", "-", "not run", "-", "-", "-", ""))
            continue
        ratio = medians[large][0] / (factor * medians[small][0])
        rows.append((what, human(medians[large][0]), human(medians[small][0]),
                     "%.2f" % ratio, "-", "-", "report" if goal is None else "<= %g" % goal,
                     "" if goal is None else "met" if ratio <= goal else "MISSED"))

    print("cores: %d usable; benchmarks pinned to %s, %d of them free; the %d-thread pairs %s"
          % (cores["usable"], cores["pinned"] or "none", cores["free"], THREADS,
             "are judged" if enough_cores else "are not judged (fewer than %d free cores)"
             % THREADS))
    print("spread: the lowest and highest ratio of one process\n")
    header = ("operation", "library", "peer", "ratio", "spread", "Ir ratio", "goal", "")
    widths = [max(len(str(row[i])) for row in rows + [header]) for i in range(len(header))]
    for row in [header, tuple("-" * w for w in widths)] + rows:
        print("  ".join(str(cell).ljust(widths[i]) if i == 0 else str(cell).rjust(widths[i])
                        for i, cell in enumerate(row)).rstrip())


if __name__ == "__main__":
    main()
