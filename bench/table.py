#!/usr/bin/env python3
"""Reads what bench/run measured (in the folder given) and prints one table: each figure, its
goal, the median with min and max over the runs, and whether the goal is met."""
import json
import os
import platform
import statistics
import subprocess
import sys
from pathlib import Path

out = Path(sys.argv[1])
rows = []


def row(figure, goal, value, verdict):
    rows.append((figure, goal, value, verdict))


def verdict(ok):
    if ok is None:
        return "—"
    return "met" if ok else "**MISSED**"


def spread(values, unit, digits=1):
    med = statistics.median(values)
    return med, f"{med:.{digits}f} {unit} ({min(values):.{digits}f}–{max(values):.{digits}f})"


def key_values(line):
    fields = {}
    for item in line.split():
        if "=" in item:
            key, value = item.split("=", 1)
            fields[key] = value
    return fields


# --- In-process figures: Google Benchmark, one median per repetition -------------------------
runs = {}
bench = out / "bench.json"
if bench.exists():
    for entry in json.loads(bench.read_text())["benchmarks"]:
        if entry.get("run_type") != "iteration" or entry.get("error_occurred"):
            continue
        name = entry["run_name"].split("/iterations")[0].replace("/manual_time", "")
        runs.setdefault(name, []).append(entry)


def medians(name, counter="median_us"):
    return [entry[counter] for entry in runs.get(name, []) if counter in entry]


def absolute(figure, name, goal_text, limit, counter="median_us", unit="µs"):
    values = medians(name, counter)
    if not values:
        row(figure, goal_text, "not measured", "**MISSED**" if limit else "—")
        return None
    med, text = spread(values, unit)
    row(figure, goal_text, text, verdict(None if limit is None else med < limit))
    return values


def ratio(figure, top, bottom, goal_text, limit):
    if not top or not bottom:
        row(figure, goal_text, "not measured", "**MISSED**")
        return
    med = statistics.median(top) / statistics.median(bottom)
    low, high = min(top) / max(bottom), max(top) / min(bottom)
    row(figure, goal_text, f"{med:.2f} ({low:.2f}–{high:.2f})",
        verdict(None if limit is None else med <= limit))


def beyond(figure, console, bare, goal_text, limit_us):
    if not console or not bare:
        row(figure, goal_text, "not measured", "**MISSED**")
        return
    med = statistics.median(console) - statistics.median(bare)
    low, high = min(console) - max(bare), max(console) - min(bare)
    row(figure, goal_text, f"{med:.1f} µs ({low:.1f}–{high:.1f})", verdict(med < limit_us))


empty = absolute("receive: 7-byte answer into the window, empty log", "BM_ReceiveAnswer/full:0",
                 "< 20 µs", 20, "handler_us")
full = absolute("receive: 7-byte answer into the window, full log (64 Ki)",
                "BM_ReceiveAnswer/full:1", "< 20 µs", 20, "handler_us")
ratio("receive: full log / empty log", full, empty, "≤ 1.5", 1.5)
absolute("receive: repaint after the answer, full log", "BM_ReceiveAnswer/full:1",
         "(reference)", None, "paint_us")
absolute("receive: 7-byte answer, full log, record window open with 100,000 rows",
         "BM_ReceiveAnswer/full:2", "< 20 µs", 20, "handler_us")
absolute("receive: repaint after the answer, record window open",
         "BM_ReceiveAnswer/full:2", "(reference)", None, "paint_us")
absolute("record window: rows shown and repainted (at most every 100 ms)",
         "BM_ReceiveAnswer/full:2", "(reference)", None, "record_update_us")
absolute("readout: 67 bytes into the fields, empty log", "BM_Readout/full:0", "< 100 µs", 100,
         "handler_us")
absolute("readout: 67 bytes into the fields, full log", "BM_Readout/full:1", "< 100 µs", 100,
         "handler_us")
absolute("readout: repaint after the readout, full log", "BM_Readout/full:1", "(reference)",
         None, "paint_us")
send = absolute("send path: release of a click on Command8 → 10 bytes on the far side",
                "BM_SendClick", "(reference)", None)
absolute("send path: the same, press and its repaint included", "BM_SendClick", "(reference)",
         None, "with_press_us")
bare_send = absolute("send path: bare write() → 10 bytes on the far side", "BM_SendBareWrite",
                     "(reference)", None)
beyond("send path: console beyond bare write()", send, bare_send, "< 500 µs", 500)
trip = absolute("round trip: release → board's ack → Command8 painted green",
                "BM_RoundTripClick", "(reference)", None)
bare_trip = absolute("round trip: two bare write()/read() exchanges", "BM_RoundTripBare",
                     "(reference)", None)
beyond("round trip: console beyond bare exchanges", trip, bare_trip, "< 1000 µs", 1000)
absolute("virtual board: distance frame to its answer", "BM_BoardAnswer/readout:0",
         "(reference)", None, "real_time", "ns")
absolute("virtual board: read-data frame to its readout", "BM_BoardAnswer/readout:1",
         "(reference)", None, "real_time", "ns")

# --- Whole-process figures ------------------------------------------------------------------------
def launches(path):
    found = {"console": [], "bare": [], "text": []}
    if path.exists():
        for line in path.read_text().splitlines():
            who, _, rest = line.partition(" ")
            if who in found:
                found[who].append(key_values(rest))
    return found


def mib(runs, key="rss_kib"):
    return [int(r[key]) / 1024 for r in runs]


def memory_over(figure, console, reference, goal_text, limit):
    extra = statistics.median(console) - statistics.median(reference)
    row(figure, goal_text,
        f"{extra:.1f} MiB ({min(console) - max(reference):.1f}–"
        f"{max(console) - min(reference):.1f})", verdict(None if limit is None else extra <= limit))


starts = launches(out / "startup.txt")
times = {who: [float(r["map_ms"]) for r in runs] for who, runs in starts.items()}
if all(times.values()):
    row("start-up: exec → window mapped, console", "(reference)",
        spread(times["console"], "ms")[1], "—")
    row("start-up: exec → window mapped, bare window", "(reference)",
        spread(times["bare"], "ms")[1], "—")
    ratio("start-up: console / bare window", times["console"], times["bare"], "≤ 1.3", 1.3)
    row("start-up: bare window with one line of Chinese", "(reference)",
        spread(times["text"], "ms")[1], "—")
    ratio("start-up: console / bare window with Chinese", times["console"], times["text"],
          "(reference)", None)
    row("memory after mapping: console", "(reference)",
        spread(mib(starts["console"]), "MiB")[1] +
        f"; own (anonymous) {statistics.median(mib(starts['console'], 'rss_anon_kib')):.1f}",
        "—")
    row("memory after mapping: bare window", "(reference)",
        spread(mib(starts["bare"]), "MiB")[1] +
        f"; own (anonymous) {statistics.median(mib(starts['bare'], 'rss_anon_kib')):.1f}", "—")
    memory_over("memory after mapping: console − bare window", mib(starts["console"]),
                mib(starts["bare"]), "≤ 15 MiB", 15)
    memory_over("  own (anonymous) memory: console − bare window",
                mib(starts["console"], "rss_anon_kib"), mib(starts["bare"], "rss_anon_kib"),
                "(reference)", None)
    memory_over("memory after mapping: console − bare window with Chinese",
                mib(starts["console"]), mib(starts["text"]), "(reference)", None)
else:
    row("start-up", "≤ 1.3 × bare, ≤ bare + 15 MiB", "not measured", "**MISSED**")

idle = launches(out / "idle.txt")
idle_console = [float(r["idle_cpu_ms"]) for r in idle["console"] if "idle_cpu_ms" in r]
if idle_console:
    seconds = idle["console"][0]["idle_s"]
    med, text = spread(idle_console, "ms", 2)
    wakes = [int(r["idle_switches"]) for r in idle["console"]]
    sent = sum(int(r.get("idle_tx_bytes", 0)) for r in idle["console"])
    ticks = max(int(r["idle_stat_ms"]) for r in idle["console"])
    row(f"idle: CPU over {seconds} s, port open, no traffic", "< 10 ms",
        f"{text}; utime + stime at most {ticks} ms; {statistics.median(wakes)} wake-ups; "
        f"{sent} bytes sent", verdict(med < 10))
    idle_bare = [float(r["idle_cpu_ms"]) for r in idle["bare"] if "idle_cpu_ms" in r]
    if idle_bare:
        row(f"idle: CPU over {seconds} s, bare window", "(reference)",
            spread(idle_bare, "ms", 2)[1], "—")
else:
    row("idle: CPU over 10 s, port open", "< 10 ms", "not measured", "**MISSED**")

def shift_rows(shift_file, label):
    """The rows of one long shift; `label` names it in the figures ("long shift", ...)."""
    if not shift_file.exists():
        row(label, "≤ 1.2; < 5 MiB", "not measured", "**MISSED**")
        return
    shift = key_values(shift_file.read_text())
    slices = [float(v) for v in shift["slice_median_us"].split(",")]
    rss = [int(v) / 1024 for v in shift["rss_slice_kib"].split(",")]
    start_rss = int(shift["rss_start_kib"]) / 1024
    mb = int(shift["bytes"]) / 1e6
    if "record_fill_heap_kib" in shift:
        rows_kept = int(shift["record_rows"])
        heap = int(shift["record_fill_heap_kib"]) / 1024
        row(f"{label}: memory of the full record ({rows_kept} rows), heap", "(reference)",
            f"{heap:.1f} MiB ({heap * 1024 * 1024 / rows_kept:.0f} bytes a row); resident "
            f"{int(shift['record_fill_rss_kib']) / 1024:.1f} MiB", "—")
    # Start and end are the first and last tenth of the shift, so that one noisy slice does not
    # decide; the range is every slice against the start.
    tenth = max(1, len(slices) // 10)
    start_cost = statistics.median(slices[:tenth])
    end_cost = statistics.median(slices[-tenth:])
    row(f"{label}: {mb:.1f} MB of answers, cost per answer in its first tenth", "(reference)",
        f"{start_cost:.1f} µs (slices of {int(shift['answers']) // len(slices)} answers: "
        f"{min(slices):.1f}–{max(slices):.1f})", "—")
    row(f"{label}: cost per answer, last tenth / first tenth", "≤ 1.2",
        f"{end_cost / start_cost:.2f} ({min(slices) / start_cost:.2f}–"
        f"{max(slices) / start_cost:.2f})", verdict(end_cost / start_cost <= 1.2))
    if "record_fill_heap_kib" not in shift:
        first = (start_rss - int(shift["rss_before_first_answers_kib"]) / 1024)
        row(f"{label}: memory of the first paint and first answer of each kind", "(reference)",
            f"{first:.2f} MiB", "—")
    growth = rss[-1] - start_rss
    row(f"{label}: resident memory, end − start", "< 5 MiB",
        f"{growth:.2f} MiB ({start_rss:.1f} → {rss[-1]:.1f}; after each slice "
        f"{min(rss) - start_rss:.2f}–{max(rss) - start_rss:.2f})", verdict(growth < 5))


shift_rows(out / "shift.txt", "long shift")
shift_rows(out / "shift-record.txt", "long shift, record open")

# --- The table ------------------------------------------------------------------------------------
cpu = "unknown CPU"
for line in Path("/proc/cpuinfo").read_text().splitlines():
    if line.startswith("model name"):
        cpu = line.split(":", 1)[1].strip()
        break
memory = "?"
for line in Path("/proc/meminfo").read_text().splitlines():
    if line.startswith("MemTotal:"):
        memory = f"{int(line.split()[1]) / 1024 / 1024:.0f} GiB"
        break
debian = Path("/etc/debian_version")
system = f"Debian {debian.read_text().strip()}, " if debian.exists() else ""
qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "qt6-base-dev"], capture_output=True,
                    text=True).stdout or "?"
print(f"Machine: {len(os.sched_getaffinity(0))} CPUs ({cpu}), {memory}, {system}"
      f"Linux {platform.release()}, Qt {qt}")
print()
print("| figure | goal | median (min–max) | verdict |")
print("|---|---|---|---|")
for figure, goal, value, result in rows:
    print(f"| {figure} | {goal} | {value} | {result} |")
missed = sum(1 for r in rows if r[3] == "**MISSED**")
print()
print(f"{missed} goal(s) missed." if missed else "Every goal met.")
