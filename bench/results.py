#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-process figures of the results store, as key=value lines for table.py.

  results.py BUILD_DIR OUT_FILE [--quick]

- store and yield in-process: kerv-bench-results (one board of 20 steps stored, each of a few
  hundred, on the disk; yield over 100,000 boards), then `kerv-ctl results yield` over the same
  file, exec to exit.
- server: a PostgreSQL 15 cluster of the bench's own (Debian's postgresql-15, in a temporary
  folder, on a Unix socket, as nobody when run as root); `kerv-ctl test` of one board on a paced
  kerv-board with --db-server, and the time from the board's end (its record's end) to its run id
  first seen on the server by psql, polled every 20 ms."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from datetime import datetime
from pathlib import Path

build = Path(sys.argv[1])
out_file = Path(sys.argv[2])
quick = "--quick" in sys.argv[3:]
ctl = build / "kerv-ctl"
pg = Path("/usr/lib/postgresql/15/bin")
lines = []


def spread(values):
    return ",".join(f"{v:.3f}" for v in sorted(values))


work = Path(tempfile.mkdtemp(prefix="kerv-bench-results-"))
try:
    store = work / "store.sqlite"
    figures = subprocess.run([str(build / "bench" / "kerv-bench-results"), str(store)] +
                             (["--quick"] if quick else []),
                             capture_output=True, text=True, check=True).stdout
    lines += figures.split()
    yields = []
    for _ in range(3 if quick else 9):
        start = time.perf_counter()
        subprocess.run([str(ctl), "results", "yield", "--db", str(store)], check=True,
                       capture_output=True)
        yields.append((time.perf_counter() - start) * 1000)
    lines.append(f"yield_process_ms={spread(yields)}")

    if (pg / "initdb").exists():
        as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] \
            if os.geteuid() == 0 else []
        # A folder of its own that the server's user may enter.
        cluster = Path(tempfile.mkdtemp(prefix="pg-", dir=work))
        os.chmod(work, 0o755)
        socket = cluster / "socket"
        socket.mkdir()
        if as_user:
            shutil.chown(cluster, "nobody", "nogroup")
            shutil.chown(socket, "nobody", "nogroup")
        subprocess.run(as_user + [str(pg / "initdb"), "-D", str(cluster / "data"), "-A", "trust",
                                  "-U", "kerv", "--no-sync"], check=True, capture_output=True)
        subprocess.run(as_user + [str(pg / "pg_ctl"), "-D", str(cluster / "data"), "-l",
                                  str(cluster / "log"), "-w", "-o",
                                  f"-k {socket} -c listen_addresses='' -F", "start"],
                       check=True, capture_output=True)
        env = dict(os.environ, PGHOST=str(socket), PGUSER="kerv")

        def psql(sql, database="line"):
            return subprocess.run([str(pg / "psql"), "-X", "-A", "-t", "-d", database, "-c", sql],
                                  env=env, capture_output=True, text=True).stdout.strip()

        psql("CREATE DATABASE line", "postgres")
        board = subprocess.Popen([str(build / "kerv-board"), "--baud", "9600"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        device = board.stdout.readline().split()[1]
        plan = work / "plan.toml"
        plan.write_text('[[step]]\nname = "设备ID"\ndo = "id"\nexpect = 1\n')
        local = work / "station.sqlite"
        latencies = []
        for i in range(3 if quick else 9):
            seen = {}
            done = threading.Event()

            def watch():
                while not done.is_set():
                    for uuid in psql("SELECT uuid FROM runs").split():
                        seen.setdefault(uuid, time.time())
                    time.sleep(0.02)

            watcher = threading.Thread(target=watch)
            watcher.start()
            run = subprocess.run([str(ctl), "--port", device, "--json", "test", str(plan),
                                  "--serial", f"B{i}", "--db", str(local), "--db-server",
                                  "postgresql:///line"], env=env, capture_output=True, text=True)
            time.sleep(0.1)
            done.set()
            watcher.join()
            record = json.loads(run.stdout.splitlines()[-1])
            ended = datetime.fromisoformat(record["end"]).timestamp()
            latencies.append((seen[record["run_id"]] - ended) * 1000)
        lines.append(f"server_latency_ms={spread(latencies)}")
        board.send_signal(signal.SIGTERM)
        board.wait(timeout=10)
        subprocess.run(as_user + [str(pg / "pg_ctl"), "-D", str(cluster / "data"), "-m", "fast",
                                  "stop"], capture_output=True)
finally:
    shutil.rmtree(work, ignore_errors=True)

out_file.write_text("\n".join(lines) + "\n")
