#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-process figures of kerv-ctl against kerv-board on pseudo-terminals, the boards paced at
9600 baud (--baud), written as key=value lines for table.py.

  ctl.py BUILD_DIR OUT_FILE [--quick]

- exchange: one `save` against one paced board, from its frame written to its answer read,
  as kerv-ctl's own --trace stamps them (to the millisecond); the whole process (exec to exit) apart.
- params: `params` on 1 and on 32 paced boards at once, exec to exit.
- scan: `scan --ids 1-254` on a paced line of three boards (IDs 1, 5, 9), with the default
  timeout and with --timeout 60.
- station: `test` with a plan of 20 steps (16 and the 4 of the default end section, no waits) on
  1 and on 16 paced boards at once, exec to exit; and on one board the plan's own time per step
  beyond the line's: the steps' durations as its --report gives them, less the time its frames
  and answers take on the line (their bytes in its --trace, ten bits a byte at 9600 baud)."""
import json
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

build = Path(sys.argv[1])
out_file = Path(sys.argv[2])
quick = "--quick" in sys.argv[3:]
ctl = build / "kerv-ctl"
board_program = build / "kerv-board"
repetitions = 3 if quick else 15


class Board:
    def __init__(self, *arguments):
        self.process = subprocess.Popen([str(board_program), "--baud", "9600", *arguments],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True)
        ready = self.process.stdout.readline().split()
        if len(ready) != 2 or ready[0] != "ready":
            raise RuntimeError(f"kerv-board did not start: {ready}")
        self.device = ready[1]

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


def run(arguments, expect=0):
    """Wall time of one kerv-ctl run, exec to exit, in ms."""
    start = time.perf_counter()
    done = subprocess.run([str(ctl), *arguments], capture_output=True, text=True, timeout=600)
    elapsed = (time.perf_counter() - start) * 1000
    if done.returncode != expect:
        raise RuntimeError(f"kerv-ctl {arguments} exited {done.returncode}: {done.stderr}")
    return elapsed


def ports(boards):
    return [item for board in boards for item in ("--port", board.device)]


def seconds(clock):
    """hh:mm:ss.mmm as seconds since midnight."""
    hours, minutes, rest = clock.split(":")
    return int(hours) * 3600 + int(minutes) * 60 + float(rest)


lines = []
trace = out_file.with_suffix(".trace")

# --- One exchange ----------------------------------------------------------------------------
board = Board()
exchange, process = [], []
run(ports([board]) + ["save"])  # one warm-up start
for _ in range(repetitions):
    trace.unlink(missing_ok=True)
    process.append(run(ports([board]) + ["--trace", str(trace), "save"]))
    # Lines after the column line: time (hh:mm:ss.mmm), port, direction, bytes, meaning.
    stamps = [line.split("\t") for line in trace.read_text().splitlines()[1:]]
    sent = next(seconds(s[0]) for s in stamps if s[2] == "发送")
    answered = next(seconds(s[0]) for s in stamps if s[2] == "接收")
    exchange.append((answered - sent) * 1000)
board.stop()
trace.unlink(missing_ok=True)
lines.append("exchange_ms=" + ",".join(f"{v:.3f}" for v in exchange))
lines.append("exchange_process_ms=" + ",".join(f"{v:.3f}" for v in process))

# --- params on 1 and on 32 boards ------------------------------------------------------------
boards = [Board() for _ in range(32)]
one, many = [], []
for _ in range(repetitions):
    one.append(run(ports(boards[:1]) + ["params"]))
    many.append(run(ports(boards) + ["params"]))
for each in boards:
    each.stop()
lines.append("params_one_ms=" + ",".join(f"{v:.3f}" for v in one))
lines.append("params_32_ms=" + ",".join(f"{v:.3f}" for v in many))

# --- scan on a bus of three ------------------------------------------------------------------
bus = Board("--ids", "1,5,9")
last = 20 if quick else 254
scan_fast = run(ports([bus]) + ["--timeout", "60", "scan", "--ids", f"1-{last}"])
lines.append(f"scan_last_id={last}")
lines.append(f"scan_timeout60_ms={scan_fast:.1f}")
if not quick:
    lines.append(f"scan_default_ms={run(ports([bus]) + ['scan', '--ids', '1-254']):.1f}")
bus.stop()

# --- a 20-step plan on 1 and on 16 boards ----------------------------------------------------
PLAN_STEPS = [
    ("设备ID", "id", "expect = 1"),
    ("设定速度", "set", "values = { speed = 250 }"),
    ("读回速度", "read", "expect = { speed = 250 }"),
    ("LED点亮", "led", "on = true"),
    ("OC1接通", "oc1", "on = true"),
    ("输入", "inputs", "expect = { in1 = false, in2 = false }"),
    ("运行", "run", "motor = 1"),
    ("停止", "stop", "motor = 1"),
    ("正转", "forward", "motor = 2"),
    ("停止2", "stop", "motor = 2"),
    ("反转", "reverse", "motor = 2"),
    ("设定加速", "set", "values = { accel = 30, speed = 260 }"),
    ("读回加速", "read", "expect = { accel = 30, speed = [250, 270] }"),
    ("LED关", "led", "on = false"),
    ("输入再读", "inputs", "expect = { in3 = false, in4 = false }"),
    ("再读ID", "id", "expect = [1, 10]"),
]
folder = Path(tempfile.mkdtemp())
plan = folder / "plan.toml"
plan.write_text("".join(f'[[step]]\nname = "{name}"\ndo = "{kind}"\n{keys}\n\n'
                        for name, kind, keys in PLAN_STEPS))
boards = [Board() for _ in range(16)]
serials = [item for i in range(16) for item in ("--serial", f"SN{i:04d}")]
one, many, own = [], [], []
for _ in range(repetitions):
    trace.unlink(missing_ok=True)
    report = folder / "report.json"
    one.append(run(ports(boards[:1]) + ["--trace", str(trace), "test", str(plan)] + serials[:2] +
                   ["--report", str(report)]))
    many.append(run(ports(boards) + ["test", str(plan)] + serials))
    steps = json.loads(report.read_text())["boards"][0]["steps"]
    line_bytes = sum(len(row.split("\t")[3].split()) for row in trace.read_text().splitlines()[1:]
                     if row.split("\t")[2] in ("发送", "接收"))
    line_ms = line_bytes * 10 / 9600 * 1000
    own.append((sum(step["ms"] for step in steps) - line_ms) / len(steps))
for each in boards:
    each.stop()
trace.unlink(missing_ok=True)
lines.append(f"station_steps={len(steps)}")
lines.append("station_one_ms=" + ",".join(f"{v:.3f}" for v in one))
lines.append("station_16_ms=" + ",".join(f"{v:.3f}" for v in many))
lines.append("station_own_per_step_ms=" + ",".join(f"{v:.3f}" for v in own))

out_file.write_text("\n".join(lines) + "\n")
