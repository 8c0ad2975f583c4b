#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads what bench/run measured (in the folder given) and prints one table: each figure beside
its budget, as the median with min and max over the runs, then which figures are over budget.

A row is one call: row(figure, budget, measured). The figure is said in words; the budget is
below(...) or at_most(...), or None for a figure shown as a reference; measured comes from
spread(), ratio() or difference() over the runs' values, and is None where nothing was
measured. Adding a figure: have bench/run write its raw values into the output folder, read
them below in the section of their kind, and add its rows."""
import json
import os
import platform
import statistics
import subprocess
import sys
from pathlib import Path

out = Path(sys.argv[1])


class Budget:
    def __init__(self, relation, limit, unit=""):
        self.relation, self.limit = relation, limit
        self.text = f"{relation} {limit:g} {unit}".strip()

    def holds(self, value):
        return value < self.limit if self.relation == "<" else value <= self.limit


def below(limit, unit=""):
    return Budget("<", limit, unit)


def at_most(limit, unit=""):
    return Budget("≤", limit, unit)


class Measured:
    """A figure's median, which its budget is read against, and its text in the table."""

    def __init__(self, median, text):
        self.median, self.text = median, text


def spread(values, unit, digits=1, note=""):
    if not values:
        return None
    med = statistics.median(values)
    return Measured(med, f"{med:.{digits}f} {unit} ({min(values):.{digits}f}–"
                         f"{max(values):.{digits}f}){note}")


def ratio(top, bottom):
    """top / bottom of the medians; the range pairs the extremes of the runs."""
    if not top or not bottom:
        return None
    med = statistics.median(top) / statistics.median(bottom)
    return Measured(med, f"{med:.2f} ({min(top) / max(bottom):.2f}–{max(top) / min(bottom):.2f})")


def difference(more, less, unit):
    """more − less of the medians; the range pairs the extremes of the runs."""
    if not more or not less:
        return None
    med = statistics.median(more) - statistics.median(less)
    return Measured(med, f"{med:.1f} {unit} ({min(more) - max(less):.1f}–"
                         f"{max(more) - min(less):.1f})")


rows = []
over = []
unmeasured = []


def row(figure, budget, measured):
    rows.append((figure, budget.text if budget else "—",
                 measured.text if measured else "not measured"))
    if measured is None:
        unmeasured.append(figure.strip())
    elif budget and not budget.holds(measured.median):
        over.append(figure.strip())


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


def benchmark(name, counter="median_us"):
    return [entry[counter] for entry in runs.get(name, []) if counter in entry]


empty = benchmark("BM_ReceiveAnswer/full:0", "handler_us")
full = benchmark("BM_ReceiveAnswer/full:1", "handler_us")
row("receive: 7-byte answer into the window, empty log", below(20, "µs"), spread(empty, "µs"))
row("receive: 7-byte answer into the window, full log (64 Ki)", below(20, "µs"),
    spread(full, "µs"))
row("receive: full log / empty log", at_most(1.5), ratio(full, empty))
row("receive: repaint after the answer, full log", None,
    spread(benchmark("BM_ReceiveAnswer/full:1", "paint_us"), "µs"))
row("receive: 7-byte answer, full log, record window open with 100,000 rows", below(20, "µs"),
    spread(benchmark("BM_ReceiveAnswer/full:2", "handler_us"), "µs"))
row("receive: repaint after the answer, record window open", None,
    spread(benchmark("BM_ReceiveAnswer/full:2", "paint_us"), "µs"))
row("record window: rows shown and repainted (at most every 100 ms)", None,
    spread(benchmark("BM_ReceiveAnswer/full:2", "record_update_us"), "µs"))
row("readout: 67 bytes into the fields, empty log", below(100, "µs"),
    spread(benchmark("BM_Readout/full:0", "handler_us"), "µs"))
row("readout: 67 bytes into the fields, full log", below(100, "µs"),
    spread(benchmark("BM_Readout/full:1", "handler_us"), "µs"))
row("readout: repaint after the readout, full log", None,
    spread(benchmark("BM_Readout/full:1", "paint_us"), "µs"))

send = benchmark("BM_SendClick")
bare_send = benchmark("BM_SendBareWrite")
row("send path: release of a click on Command8 → 10 bytes on the far side", None,
    spread(send, "µs"))
row("send path: the same, press and its repaint included", None,
    spread(benchmark("BM_SendClick", "with_press_us"), "µs"))
row("send path: bare write() → 10 bytes on the far side", None, spread(bare_send, "µs"))
row("send path: console beyond bare write()", below(500, "µs"),
    difference(send, bare_send, "µs"))

trip = benchmark("BM_RoundTripClick")
bare_trip = benchmark("BM_RoundTripBare")
row("round trip: release → board's ack → Command8 painted green", None, spread(trip, "µs"))
row("round trip: two bare write()/read() exchanges", None, spread(bare_trip, "µs"))
row("round trip: console beyond bare exchanges", below(1000, "µs"),
    difference(trip, bare_trip, "µs"))
row("round trip: the same on the demo's in-process line (Windows --demo), board on the "
    "window's thread", None, spread(benchmark("BM_RoundTripDemo"), "µs"))

row("virtual board: distance frame to its answer", None,
    spread(benchmark("BM_BoardAnswer/readout:0", "real_time"), "ns"))
row("virtual board: read-data frame to its readout", None,
    spread(benchmark("BM_BoardAnswer/readout:1", "real_time"), "ns"))


# --- Whole-process figures: one line per start, as kerv-bench-launch printed it --------------
def launches(path):
    found = {"console": [], "bare": [], "text": [], "widgets": []}
    if path.exists():
        for line in path.read_text().splitlines():
            who, _, rest = line.partition(" ")
            if who in found:
                found[who].append(key_values(rest))
    return found


def values(runs, key, scale=1.0):
    return [float(r[key]) * scale for r in runs if key in r]


starts = launches(out / "startup.txt")
map_ms = {who: values(runs, "map_ms") for who, runs in starts.items()}
rss = {who: values(runs, "rss_kib", 1 / 1024) for who, runs in starts.items()}
anon = {who: values(runs, "rss_anon_kib", 1 / 1024) for who, runs in starts.items()}


def own(who):
    return f"; own (anonymous) {statistics.median(anon[who]):.1f}" if anon[who] else ""


row("start-up: exec → window mapped, console", None, spread(map_ms["console"], "ms"))
row("start-up: exec → window mapped, a window of 100 widgets with Chinese captions", None,
    spread(map_ms["widgets"], "ms"))
row("start-up: console / window of 100 Chinese widgets", at_most(1.2),
    ratio(map_ms["console"], map_ms["widgets"]))
row("start-up: exec → window mapped, bare window", None, spread(map_ms["bare"], "ms"))
row("start-up: console / bare window", None, ratio(map_ms["console"], map_ms["bare"]))
row("start-up: bare window with one line of Chinese", None, spread(map_ms["text"], "ms"))
row("start-up: console / bare window with Chinese", None,
    ratio(map_ms["console"], map_ms["text"]))
row("memory after mapping: console", None, spread(rss["console"], "MiB", note=own("console")))
row("memory after mapping: window of 100 Chinese widgets", None,
    spread(rss["widgets"], "MiB", note=own("widgets")))
row("memory after mapping: console − window of 100 Chinese widgets", at_most(6, "MiB"),
    difference(rss["console"], rss["widgets"], "MiB"))
row("  own (anonymous) memory: console − window of 100 Chinese widgets", None,
    difference(anon["console"], anon["widgets"], "MiB"))
row("memory after mapping: bare window", None, spread(rss["bare"], "MiB", note=own("bare")))
row("memory after mapping: console − bare window", None,
    difference(rss["console"], rss["bare"], "MiB"))
row("memory after mapping: console − bare window with Chinese", None,
    difference(rss["console"], rss["text"], "MiB"))

# The Windows build under Wine (bench/wine): beside the Linux figures, never a budget.
wine_file = out / "wine.txt"
wine = [key_values(line) for line in wine_file.read_text().splitlines()] if wine_file.exists() else []
wine_anon = values(wine, "rss_anon_kib", 1 / 1024)
row("start-up under Wine: exec → window mapped, Windows build", None,
    spread(values(wine, "map_ms"), "ms"))
row("memory after mapping under Wine: Windows build", None,
    spread(values(wine, "rss_kib", 1 / 1024), "MiB",
           note=f"; own (anonymous) {statistics.median(wine_anon):.1f}" if wine_anon else ""))

idle = launches(out / "idle.txt")
seconds = idle["console"][0].get("idle_s", "?") if idle["console"] else "?"
idle_console = values(idle["console"], "idle_cpu_ms")
note = ""
if idle_console:
    wakes = statistics.median(values(idle["console"], "idle_switches"))
    sent = sum(values(idle["console"], "idle_tx_bytes"))
    ticks = max(values(idle["console"], "idle_stat_ms"))
    note = f"; utime + stime at most {ticks:.0f} ms; {wakes:.0f} wake-ups; {sent:.0f} bytes sent"
row(f"idle: CPU over {seconds} s, port open, no traffic", below(10, "ms"),
    spread(idle_console, "ms", 2, note))
row(f"idle: CPU over {seconds} s, bare window", None,
    spread(values(idle["bare"], "idle_cpu_ms"), "ms", 2))

# --- The long shifts: one cost per slice of answers, and memory after each -------------------
def shift_rows(shift_file, label):
    """The rows of one long shift; `label` names it in the figures."""
    shift = key_values(shift_file.read_text()) if shift_file.exists() else {}
    cost = growth = paint_memory = cost_ratio = record_memory = bounded_growth = None
    mb = "3.5"
    if shift:
        slices = [float(v) for v in shift["slice_median_us"].split(",")]
        resident = [int(v) / 1024 for v in shift["rss_slice_kib"].split(",")]
        start_rss = int(shift["rss_start_kib"]) / 1024
        mb = f"{int(shift['bytes']) / 1e6:.1f}"
        # Start and end are the first and last tenth of the shift, so that one noisy slice does
        # not decide; the range is every slice against the start.
        tenth = max(1, len(slices) // 10)
        start_cost = statistics.median(slices[:tenth])
        end_cost = statistics.median(slices[-tenth:])
        cost = Measured(start_cost, f"{start_cost:.1f} µs (slices of "
                                    f"{int(shift['answers']) // len(slices)} answers: "
                                    f"{min(slices):.1f}–{max(slices):.1f})")
        cost_ratio = Measured(end_cost / start_cost,
                              f"{end_cost / start_cost:.2f} ({min(slices) / start_cost:.2f}–"
                              f"{max(slices) / start_cost:.2f})")
        if "rss_before_first_answers_kib" in shift:
            first = start_rss - int(shift["rss_before_first_answers_kib"]) / 1024
            paint_memory = Measured(first, f"{first:.2f} MiB")
        if "record_fill_heap_kib" in shift:
            heap = int(shift["record_fill_heap_kib"]) / 1024
            kept = int(shift["record_rows"])
            record_memory = Measured(heap, f"{heap:.1f} MiB ({heap * 1024 * 1024 / kept:.0f} "
                                           f"bytes a row); resident "
                                           f"{int(shift['record_fill_rss_kib']) / 1024:.1f} MiB")
        end = resident[-1] - start_rss
        growth = Measured(end, f"{end:.2f} MiB ({start_rss:.1f} → {resident[-1]:.1f}; after "
                               f"each slice {min(resident) - start_rss:.2f}–"
                               f"{max(resident) - start_rss:.2f})")
        full = int(shift.get("record_full_slice", "-1"))
        if 0 <= full < len(resident) - 1:
            after = resident[-1] - resident[full]
            bounded_growth = Measured(after, f"{after:.2f} MiB ({resident[full]:.1f} → "
                                             f"{resident[-1]:.1f}, slices {full + 2}–"
                                             f"{len(resident)})")
    row(f"{label}: {mb} MB of answers, cost per answer in its first tenth", None, cost)
    row(f"{label}: cost per answer, last tenth / first tenth", at_most(1.2), cost_ratio)
    if record_memory:
        row(f"{label}: memory of the full record (100,000 rows), heap", None, record_memory)
    else:
        row(f"{label}: memory of the first paint and first answer of each kind", None,
            paint_memory)
    # The record keeps the newest 100,000 rows: memory grows until they are all the shift's,
    # and must not grow from then on.
    row(f"{label}: resident memory, end − start (the record filling with the shift's rows)",
        None, growth)
    row(f"{label}: resident memory once the record holds only the shift's rows, end − then",
        below(5, "MiB"), bounded_growth)
    if "trace_bytes" in shift:
        written = int(shift["trace_bytes"]) / 1e6
        row(f"{label}: trace file written, flushed row by row", None,
            Measured(written, f"{written:.1f} MB"))


shift_rows(out / "shift.txt", "long shift")
shift_rows(out / "shift-record.txt", "long shift, record open")
shift_rows(out / "shift-trace.txt", "long shift, record open, --trace")

# --- kerv-ctl against paced boards: whole processes, as bench/ctl.py timed them -----------------
ctl_file = out / "ctl.txt"
ctl = key_values(ctl_file.read_text().replace("\n", " ")) if ctl_file.exists() else {}


def ctl_values(key):
    return [float(v) for v in ctl[key].split(",")] if key in ctl else []


# At 9600 baud, 8N1: ten bits a byte; a 10-byte frame and a 7-byte answer.
line_ms = (10 + 7) * 10 / 9600 * 1000
row(f"kerv-ctl: frame written → answer read, paced board (line: {line_ms:.1f} ms)",
    at_most(round(1.2 * line_ms, 1), "ms"), spread(ctl_values("exchange_ms"), "ms"))
row("kerv-ctl: the same command, exec → exit", None,
    spread(ctl_values("exchange_process_ms"), "ms"))
row("kerv-ctl: params on 1 paced board, exec → exit", None,
    spread(ctl_values("params_one_ms"), "ms"))
row("kerv-ctl: params on 32 paced boards at once, exec → exit", None,
    spread(ctl_values("params_32_ms"), "ms"))
row("kerv-ctl: params, 32 boards / 1 board", at_most(1.5),
    ratio(ctl_values("params_32_ms"), ctl_values("params_one_ms")))
if "scan_last_id" in ctl:
    ids = f"1-{ctl['scan_last_id']}"
    row(f"kerv-ctl: scan --ids {ids}, paced bus of 3 boards, --timeout 60", None,
        spread(ctl_values("scan_timeout60_ms"), "ms", digits=0))
    if "scan_default_ms" in ctl:
        row(f"kerv-ctl: scan --ids {ids}, paced bus of 3 boards, default timeout (500 ms)", None,
            spread(ctl_values("scan_default_ms"), "ms", digits=0))

if "station_steps" in ctl:
    steps = ctl["station_steps"]
    row(f"kerv-ctl: test, a {steps}-step plan on 1 paced board, exec → exit", None,
        spread(ctl_values("station_one_ms"), "ms", digits=0))
    row(f"kerv-ctl: test, the same plan on 16 paced boards at once, exec → exit", None,
        spread(ctl_values("station_16_ms"), "ms", digits=0))
    row("kerv-ctl: test, 16 boards / 1 board", at_most(1.5),
        ratio(ctl_values("station_16_ms"), ctl_values("station_one_ms")))
    row("kerv-ctl: test, the plan's own time per step beyond the line's", None,
        spread(ctl_values("station_own_per_step_ms"), "ms"))

# --- The station window: 16 sockets on paced boards, as kerv-bench-station timed it ------------
station_file = out / "station.txt"
station = key_values(station_file.read_text().replace("\n", " ")) if station_file.exists() else {}


def station_values(key):
    return [float(v) for v in station[key].split(",")] if station.get(key) else []


def percentile95(values, unit):
    """The 95th percentile of all the samples (nearest rank), with their median and maximum."""
    if not values:
        return None
    ordered = sorted(values)
    p95 = ordered[max(0, -(-95 * len(ordered) // 100) - 1)]
    return Measured(p95, f"{p95:.1f} {unit} (median {statistics.median(ordered):.1f}, "
                         f"max {ordered[-1]:.1f}, {len(ordered)} samples)")


sockets = station.get("sockets", "16")
row(f"station window: Enter in a serial field → tile painted 测试中, {sockets} sockets running, "
    "95th percentile", below(50, "ms"), percentile95(station_values("scan_ms"), "ms"))
row(f"station window: click on 合格 → tile painted without its question, {sockets} sockets "
    "running, 95th percentile", below(50, "ms"), percentile95(station_values("click_ms"), "ms"))
steps = station.get("plan_steps", "20")
row("  of which the scan's handling, Enter → 测试中 set, 95th percentile", None,
    percentile95(station_values("scan_handled_ms"), "ms"))
row("  of which the click's handling, click → question hidden, 95th percentile", None,
    percentile95(station_values("click_handled_ms"), "ms"))
row(f"station window: a {steps}-step plan, start → end as its record times it, one socket "
    "alone", None, spread(station_values("plan_alone_ms"), "ms", digits=0))
row(f"station window: the same plan on each of {sockets} sockets scanned at once", None,
    spread(station_values("plan_16_ms"), "ms", digits=0))
row(f"station window: a socket's plan, {sockets} at once / alone", at_most(1.1),
    ratio(station_values("plan_16_ms"), station_values("plan_alone_ms")))

# --- The results store: bench/results.py -----------------------------------------------------
results_file = out / "results.txt"
results = key_values(results_file.read_text().replace("\n", " ")) if results_file.exists() else {}


def results_values(key):
    return [float(v) for v in results[key].split(",")] if key in results else []


row("results: one board of 20 steps stored (one transaction, on the disk)", below(5, "ms"),
    spread(results_values("store_ms"), "ms", digits=2))
boards = results.get("yield_boards", "100000")
row(f"results: yield over {int(boards):,} stored boards, in-process", None,
    spread(results_values("yield_ms"), "ms"))
row(f"results: kerv-ctl results yield over {int(boards):,} boards, exec → exit", below(200, "ms"),
    spread(results_values("yield_process_ms"), "ms"))
row("results: a board's end → its record on a reachable PostgreSQL server", below(5000, "ms"),
    spread(results_values("server_latency_ms"), "ms"))

# --- The table ----------------------------------------------------------------------------------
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
print("| figure | budget | median (min–max) |")
print("|---|---|---|")
for figure, budget, value in rows:
    print(f"| {figure} | {budget} | {value} |")
print()
print(f"Over budget: {'; '.join(over)}." if over else "Every measured figure within its budget.")
if unmeasured:
    print(f"Not measured: {'; '.join(unmeasured)}.")
