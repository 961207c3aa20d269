"""The tracker thread of one agent over a number of ticks, measured from outside with perf: the agent (a
release build) signed in as the demo member, hidden, counting a session the web app opened, nobody at the
keyboard. Prints the thread's CPU time, instructions, context switches and system calls over the window, and
perf's report of where its time went. Run it under tests/support/with-keyring.sh (one private keyring each),
so two builds can be measured side by side:

  tests/support/with-keyring.sh python3 bench/tracker_profile.py --agent build/release/src/orvane-agent \\
      --fake build/release/tests/orvane-fake-service --ticks 60 --out /tmp/profile-new
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import Bench, stop, wait_for  # noqa: E402
from tracking_phase import FakeLog, take_up_web_session  # noqa: E402


def tracker_thread(pid):
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                if f.read().strip() == "ov-tracker":
                    return int(tid)
        except OSError:
            pass
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--ticks", type=int, default=60)
    parser.add_argument("--out", required=True, help="a folder for perf's data and the figures")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    os.environ["HOME"] = tempfile.mkdtemp(prefix="orvane-profile-home-")
    args.settle = 10
    bench = Bench(args)
    try:
        bench.start_display()
        bench.start_fake_service()
        bench.store_sign_in()
        os.makedirs(bench.data, mode=0o700, exist_ok=True)
        bench.set_start_hidden(True)
        agent = bench.spawn([args.agent], env=bench.env())
        if not wait_for(lambda: tracker_thread(agent.pid), 60, 0.5):
            sys.exit("no tracker thread")
        fake = FakeLog(os.path.join(bench.work, "fake.log"))
        take_up_web_session(bench, fake, 10)
        tid = tracker_thread(agent.pid)
        seconds = args.ticks * 5
        data = os.path.join(args.out, "perf.data")
        record = subprocess.Popen(["perf", "record", "-q", "-g", "-F", "2000", "-t", str(tid), "-o", data],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        trace = subprocess.Popen(["strace", "-c", "-q", "-p", str(tid), "-o", os.path.join(args.out, "syscalls.txt")],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        counted = subprocess.run(["perf", "stat", "-x", ",", "-t", str(tid), "-e",
                                  "task-clock,instructions:u,instructions:k,context-switches", "sleep", str(seconds)],
                                 capture_output=True, text=True)
        for proc in (record, trace):
            proc.send_signal(2)
            proc.wait(30)
        figures = {}
        for line in counted.stderr.splitlines():
            parts = line.split(",")
            if len(parts) > 2 and parts[2]:
                try:
                    figures[parts[2]] = float(parts[0])
                except ValueError:
                    pass
        syscalls = open(os.path.join(args.out, "syscalls.txt")).read()
        total = re.search(r"^100\.00\s+\S+\s+\S+\s+(\d+)", syscalls, re.M)
        figures["syscalls"] = int(total.group(1)) if total else None
        figures["ticks"] = args.ticks
        with open(os.path.join(args.out, "figures.json"), "w") as f:
            json.dump(figures, f, indent=2)
        report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio", "--sort", "dso,sym",
                                 "--percent-limit", "1"], capture_output=True, text=True).stdout
        with open(os.path.join(args.out, "report.txt"), "w") as f:
            f.write(report)
        print(json.dumps(figures, indent=2))
        print(syscalls)
        stop(agent, 10)
    finally:
        bench.close()


if __name__ == "__main__":
    main()
