#!/usr/bin/env python3
"""Start-up and resting cost of the agent next to a bare GTK + WebKitGTK window (the floor).

Run through bench/run.sh, which builds the programs and runs this inside a private session bus with an
unlocked gnome-keyring and a temporary HOME (tests/support/with-keyring.sh). Everything talks to 127.0.0.1
only: the fake service stands in for the service, and the agent starts signed in as its demo member from a
sign-in stored in the keychain.
"""
import argparse
import http.client
import json
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

CLK_TCK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return None


# ---------------------------------------------------------------- processes

def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def stat_fields(pid):
    text = read_text(f"/proc/{pid}/stat")
    if text is None:
        return None
    close = text.rindex(")")
    return [text[text.index("(") + 1:close]] + text[close + 2:].split()


def descendants(root):
    """The process and every process below it, in start order."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(int(entry))
            if fields:
                parents[int(entry)] = int(fields[2])
    found, queue = [], [root]
    while queue:
        pid = queue.pop(0)
        if pid in parents or pid == root:
            found.append(pid)
        queue.extend(sorted(p for p, pp in parents.items() if pp == pid))
    return found


def process_name(pid):
    """The helper's program name (comm is cut at 15 bytes)."""
    try:
        exe = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        exe = None
    fields = stat_fields(pid)
    return exe or (fields[0] if fields else "?")


def memory_kib(pid):
    text = read_text(f"/proc/{pid}/smaps_rollup")
    if text is None:
        return None
    values = {}
    for line in text.splitlines():
        m = re.match(r"(\w+):\s+(\d+) kB", line)
        if m:
            values[m.group(1)] = int(m.group(2))
    return {
        "pss_kib": values.get("Pss", 0),
        "private_kib": values.get("Private_Clean", 0) + values.get("Private_Dirty", 0),
        "rss_kib": values.get("Rss", 0),
    }


def memory_by_mapping(pid, top=8):
    """Where a process's PSS lies: its mappings grouped by file (anonymous ones by their name, e.g. [heap]),
    largest first, in KiB."""
    text = read_text(f"/proc/{pid}/smaps")
    if text is None:
        return []
    groups, current = {}, None
    for line in text.splitlines():
        if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
            parts = line.split(None, 5)
            name = parts[5].strip() if len(parts) > 5 else "[anonymous]"
            current = groups.setdefault(name, {"pss_kib": 0, "private_kib": 0})
        elif current is not None:
            m = re.match(r"(Pss|Private_Clean|Private_Dirty):\s+(\d+) kB", line)
            if m:
                current["pss_kib" if m.group(1) == "Pss" else "private_kib"] += int(m.group(2))
    ranked = sorted(groups.items(), key=lambda item: -item[1]["pss_kib"])[:top]
    return [{"mapping": name, **values} for name, values in ranked]


def cpu_ns(pid):
    """CPU time of the whole process, threads that already ended included (1/CLK_TCK resolution: 10 ms is
    0.017 % of a core over 60 s)."""
    fields = stat_fields(pid)
    return None if fields is None else (int(fields[13]) + int(fields[14])) * 1_000_000_000 // CLK_TCK


def task_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def stop(proc, timeout=10):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---------------------------------------------------------------- the environment

class Bench:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="orvane-bench-")
        self.children = []
        self.home = os.environ["HOME"]
        self.data = os.path.join(self.home, ".orvane")
        self.log_path = os.path.join(self.data, "agent.log")
        self.auth_port = free_port()

    def spawn(self, argv, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL):
        proc = subprocess.Popen(argv, env=env, stdout=stdout, stderr=stderr)
        self.children.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.children):
            stop(proc, 5)
        shutil.rmtree(self.work, ignore_errors=True)

    def start_display(self):
        number = next(n for n in range(140, 400) if not os.path.exists(f"/tmp/.X11-unix/X{n}")
                      and not os.path.exists(f"/tmp/.X{n}-lock"))
        self.spawn(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"])
        self.display = f":{number}"
        if not wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), 10):
            sys.exit("Xvfb did not start")

    def start_fake_service(self):
        url_file = os.path.join(self.work, "fake.url")
        self.sign_in_file = os.path.join(self.work, "sign-in.json")
        self.spawn([self.args.fake, "--url-file", url_file, "--demo-sign-in", self.sign_in_file],
                   stdout=open(os.path.join(self.work, "fake.log"), "w"))
        if not wait_for(lambda: os.path.exists(url_file), 10):
            sys.exit("the fake service did not start")
        self.url = read_text(url_file).strip()

    def store_sign_in(self):
        with open(self.sign_in_file, "rb") as payload:
            subprocess.run(["secret-tool", "store", "--label=Orvane Agent sign-in", "service", "com.orvane.agent",
                            "account", "tokens"], stdin=payload, check=True)

    def sign_out(self):
        subprocess.run(["secret-tool", "clear", "service", "com.orvane.agent", "account", "tokens"], check=True)
        path = os.path.join(self.data, "preferences.json")
        prefs = json.loads(read_text(path) or "{}")
        prefs["autoSignIn"] = False  # no browser opened for a sign-in while the screen rests
        with open(path, "w") as f:
            json.dump(prefs, f)
        os.chmod(path, 0o600)

    def env(self, extra=None):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "OV_API_URL": self.url,
            "OV_WEB_URL": self.url,
            "OV_AUTH_PORT": str(self.auth_port),
            # No accessibility bus in this private session, for the agent and the floor alike.
            "NO_AT_BRIDGE": "1",
            "no_proxy": "127.0.0.1,localhost",
            "NO_PROXY": "127.0.0.1,localhost",
        })
        env.update(extra or {})
        return env

    def set_start_hidden(self, hidden):
        path = os.path.join(self.data, "preferences.json")
        prefs = json.loads(read_text(path) or "{}")
        prefs["startHidden"] = hidden
        prefs["hasLaunchedBefore"] = True
        with open(path, "w") as f:
            json.dump(prefs, f)
        os.chmod(path, 0o600)

    def log_size(self):
        try:
            return os.path.getsize(self.log_path)
        except OSError:
            return 0

    def log_since(self, offset):
        try:
            with open(self.log_path, "rb") as f:
                f.seek(offset)
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""


def health_answers(port):
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=0.2)
        conn.request("GET", "/health")
        status = conn.getresponse().status
        conn.close()
        return status == 200
    except OSError:
        return False


# ---------------------------------------------------------------- start-up latency

def startup_run(bench, agent):
    """Milliseconds from exec to the first log record, to the setup step's "Web: ..." record and to GET
    "/health" answering (None when the local server does not answer within 3 s of the setup step)."""
    offset = bench.log_size()
    t0 = time.perf_counter_ns()
    proc = subprocess.Popen([agent], env=bench.env(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = web = health = None
    deadline = time.perf_counter_ns() + 20_000_000_000
    web_deadline = None
    next_health = 0
    while time.perf_counter_ns() < deadline:
        now = time.perf_counter_ns()
        if first is None or web is None:
            text = bench.log_since(offset)
            if first is None and text:
                first = now
            if web is None and " Web: " in text:
                web = now
                web_deadline = now + 3_000_000_000
        if health is None and now >= next_health:
            if health_answers(bench.auth_port):
                health = time.perf_counter_ns()
            next_health = time.perf_counter_ns() + 2_000_000
        if web is not None and (health is not None or now > web_deadline):
            break
        time.sleep(0.001)
    stop(proc)
    ms = lambda t: None if t is None else (t - t0) / 1e6
    return {"first_log_ms": ms(first), "web_record_ms": ms(web), "health_ms": ms(health)}


class WebDriver:
    def __init__(self, bench):
        self.port = free_port()
        self.proc = bench.spawn(["WebKitWebDriver", f"--port={self.port}"], env=bench.env(
            {"OV_AUTH_URL": bench.url, "OV_IDENTITY_URL": bench.url}),
            stdout=open(os.path.join(bench.work, "driver.log"), "w"), stderr=subprocess.STDOUT)
        if not wait_for(lambda: self.call("GET", "/status", timeout=1) is not None, 20):
            sys.exit("WebKitWebDriver did not start")

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as response:
                return json.loads(response.read())
        except OSError:
            return None


RENDER_PROBE = """
const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
const root = document.getElementById('root');
return {origin: performance.timeOrigin, fcp: paint ? paint.startTime : null,
        children: root ? root.childElementCount : -1};
"""


def render_run(bench, driver, wrapper, exec_file):
    """Milliseconds from exec to the page's first contentful paint (the page's own Paint Timing entry) and to
    the first poll that saw the React root filled."""
    if os.path.exists(exec_file):
        os.unlink(exec_file)
    caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
        "binary": wrapper, "args": ["--automation"]}}}}
    session = driver.call("POST", "/session", caps)
    if not session or "sessionId" not in session.get("value", {}):
        return {"error": f"no session: {session}"}
    sid = session["value"]["sessionId"]
    result = {}
    seen_filled = None
    end = time.time() + 20
    while time.time() < end:
        probe = driver.call("POST", f"/session/{sid}/execute/sync", {"script": RENDER_PROBE, "args": []})
        value = (probe or {}).get("value") or {}
        if isinstance(value, dict) and value.get("children", 0) > 0:
            seen_filled = seen_filled or time.time_ns()
            if value.get("fcp") is not None:
                exec_ns = int(read_text(exec_file).strip())
                result["first_paint_ms"] = (value["origin"] + value["fcp"]) - exec_ns / 1e6
                result["root_filled_poll_ms"] = (seen_filled - exec_ns) / 1e6
                result["root_children"] = value.get("children")
                break
        time.sleep(0.005)
    driver.call("DELETE", f"/session/{sid}")
    return result or {"error": "the page did not render within 20 s"}


# ---------------------------------------------------------------- memory and CPU at rest

class ThreadClock:
    """Exact CPU time and wake-ups of every thread of a set of processes over a window: each thread's run time
    from /proc/PID/task/TID/schedstat (nanoseconds) and its context switches from .../status, sampled every
    `step` seconds so that threads which start and end inside the window are counted up to their last sample.
    A thread first seen after the window opened counts from zero."""

    def __init__(self, pids, step=0.02):
        self.pids = list(pids)
        self.step = step
        self.threads = {}  # (pid, tid) -> {"name", "first", "last", "born"}
        self.samples = 0
        self._sample(first=True)

    @staticmethod
    def _read(pid, tid):
        sched = read_text(f"/proc/{pid}/task/{tid}/schedstat")
        status = read_text(f"/proc/{pid}/task/{tid}/status")
        if sched is None or status is None:
            return None
        run_ns = int(sched.split()[0])
        fields = dict(line.split(":\t", 1) for line in status.splitlines() if ":\t" in line)
        try:
            voluntary = int(fields["voluntary_ctxt_switches"])
            involuntary = int(fields["nonvoluntary_ctxt_switches"])
        except (KeyError, ValueError):
            return None
        return fields.get("Name", "?").strip(), (run_ns, voluntary, involuntary)

    def _sample(self, first=False):
        self.samples += 1
        for pid in self.pids:
            try:
                tids = os.listdir(f"/proc/{pid}/task")
            except OSError:
                continue
            for tid in tids:
                got = self._read(pid, tid)
                if got is None:
                    continue
                name, values = got
                key = (pid, int(tid))
                known = self.threads.get(key)
                if known is None:
                    self.threads[key] = {"name": name, "first": values if first else (0, 0, 0), "last": values,
                                         "born": not first}
                else:
                    known["last"] = values
                    known["name"] = name

    def run(self, seconds, every=None):
        """Samples until `seconds` have passed; calls `every(elapsed)` about once a second."""
        t0 = time.monotonic()
        next_call = t0
        while True:
            now = time.monotonic()
            if now - t0 >= seconds:
                break
            if every and now >= next_call:
                every(now - t0)
                next_call = now + 1.0
            time.sleep(self.step)
            self._sample()
        self._sample()
        return time.monotonic() - t0

    def per_thread(self, pid, seconds):
        """The threads of one process: name, CPU ms, wake-ups (voluntary switches) and preemptions a minute."""
        rows = []
        for (p, tid), t in self.threads.items():
            if p != pid:
                continue
            d = [b - a for a, b in zip(t["first"], t["last"])]
            # The main thread carries the program's name, which differs between the agent and the floor.
            rows.append({"tid": tid, "name": "(main thread)" if tid == pid else t["name"], "born_in_window": t["born"], "cpu_ms": d[0] / 1e6,
                         "wakeups_per_min": d[1] * 60.0 / seconds, "preempted_per_min": d[2] * 60.0 / seconds})
        return sorted(rows, key=lambda r: (-r["cpu_ms"], -r["wakeups_per_min"]))


def rest_phase(bench, argv, settle, rest, ready=None, samples=6, env=None):
    """Starts the program and lets it settle; then, over `rest` seconds, measures every thread of every
    process of the tree exactly (ThreadClock) and samples their memory `samples` times (the median counts).
    The clock-tick figure of the kernel's process accounting is kept beside the exact one."""
    offset = bench.log_size()
    proc = subprocess.Popen(argv, env=bench.env(env), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if ready and not wait_for(lambda: ready(offset), 20):
        stop(proc)
        return {"error": "did not start"}
    time.sleep(settle)
    pids = [pid for pid in descendants(proc.pid) if memory_kib(pid) is not None]
    processes = []
    for pid in pids:
        processes.append({"pid": pid, "name": process_name(pid), "role": "host" if pid == proc.pid else "helper",
                          "largest_mappings": memory_by_mapping(pid), "_samples": [],
                          "_ticks0": (cpu_ns(pid) or 0) + (children_ticks_ns(pid) or 0)})
    clock = ThreadClock(pids)
    memory_every = rest / samples
    memory_due = [0.0]

    def sample_memory(elapsed):
        if elapsed < memory_due[0] or len(processes[0]["_samples"]) >= samples:
            return
        memory_due[0] += memory_every
        for p in processes:
            mem = memory_kib(p["pid"])
            if mem:
                p["_samples"].append(mem)
    elapsed = clock.run(rest, sample_memory)
    for p in processes:
        end = cpu_ns(p["pid"])
        start = p.pop("_ticks0")
        got = p.pop("_samples")
        for key in ("pss_kib", "private_kib", "rss_kib"):
            p[key] = int(statistics.median(m[key] for m in got)) if got else 0
        p["pss_kib_range"] = [min(m["pss_kib"] for m in got), max(m["pss_kib"] for m in got)] if got else None
        p["cpu_ms_ticks"] = None if end is None else (end + (children_ticks_ns(p["pid"]) or 0) - start) / 1e6
        threads = clock.per_thread(p["pid"], elapsed)
        p["thread_list"] = threads
        p["threads"] = task_count(p["pid"])
        p["threads_born_in_window"] = sum(1 for t in threads if t["born_in_window"])
        p["cpu_ms"] = sum(t["cpu_ms"] for t in threads)
        p["wakeups_per_min"] = sum(t["wakeups_per_min"] for t in threads)
        p["cpu_percent_of_core"] = 100.0 * p["cpu_ms"] / 1000.0 / elapsed
    # Helpers that appeared during the rest period are counted, not measured.
    late = [pid for pid in descendants(proc.pid) if pid not in pids]
    stop(proc)
    total = {
        "pss_kib": sum(p["pss_kib"] for p in processes),
        "private_kib": sum(p["private_kib"] for p in processes),
        "cpu_ms": sum(p["cpu_ms"] for p in processes),
        "cpu_ms_ticks": sum(p["cpu_ms_ticks"] or 0 for p in processes),
        "wakeups_per_min": sum(p["wakeups_per_min"] for p in processes),
    }
    total["cpu_percent_of_core"] = 100.0 * total["cpu_ms"] / 1000.0 / elapsed
    total["cpu_percent_of_core_ticks"] = 100.0 * total["cpu_ms_ticks"] / 1000.0 / elapsed
    return {"seconds": round(elapsed, 2), "samples": clock.samples, "processes": processes, "total": total,
            "late_processes": len(late)}


def children_ticks_ns(pid):
    fields = stat_fields(pid)
    return None if fields is None else (int(fields[15]) + int(fields[16])) * 1_000_000_000 // CLK_TCK


# ---------------------------------------------------------------- callgrind

def callgrind(bench, argv, out_dir, name, stop_after):
    """Instructions of the host process from exec to entering the event loop (gtk_main), and, for the agent,
    to the end of the loop's first turn (window main created and the setup step done)."""
    os.makedirs(out_dir, exist_ok=True)
    base = os.path.join(out_dir, f"callgrind.{name}")
    for f in os.listdir(out_dir):
        if f.startswith(f"callgrind.{name}"):
            os.unlink(os.path.join(out_dir, f))
    cmd = ["valgrind", "--tool=callgrind", f"--callgrind-out-file={base}", "--dump-before=gtk_main"]
    if stop_after:
        cmd.append(f"--dump-after={stop_after}")
    proc = subprocess.Popen(cmd + argv, env=bench.env(), stdout=subprocess.DEVNULL,
                            stderr=open(base + ".log", "w"))
    parts = 2 if stop_after else 1
    ok = wait_for(lambda: all(os.path.exists(f"{base}.{i}") for i in range(1, parts + 1)), 300, 0.5)
    time.sleep(1)
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    if not ok:
        return {"error": f"no dump; see {base}.log"}
    counts = [total_ir(f"{base}.{i}") for i in range(1, parts + 1)]
    result = {"to_event_loop": counts[0], "files": [f"{base}.{i}" for i in range(1, parts + 1)]}
    if stop_after:
        result["first_loop_turn"] = counts[1]
        result["to_end_of_first_turn"] = counts[0] + counts[1]
    return result


def total_ir(path):
    with open(path) as f:
        for line in f:
            if line.startswith("summary:") or line.startswith("totals:"):
                return int(line.split()[1])
    return None


# ---------------------------------------------------------------- report

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, unit="", digits=1):
    if value is None:
        return "n/a"
    if isinstance(value, float):
        return f"{value:,.{digits}f}{unit}"
    return f"{value:,}{unit}"


def ratio(a, b):
    return None if a is None or not b else a / b


def print_table(results):
    print(f"Load average at the start {results['machine']['load_average'][0]:.1f} on {results['machine']['cpus']} CPUs;"
          f" agent signed in: {results['agent']['signed_in']}")
    rows = []
    s, f = results["agent"]["startup"], results["floor"]["startup"]
    rows.append(("exec -> first log record (ms, median)", s.get("first_log_ms"), None, None, ""))
    rows.append(("exec -> window made, first loop turn (ms)", s.get("web_record_ms"), f.get("loop_ms"),
                 ratio(s.get("web_record_ms"), f.get("loop_ms")), "agent: its \"Web: ...\" record"))
    rows.append(("exec -> GET /health answers (ms)", s.get("health_ms"), f.get("loaded_ms"),
                 ratio(s.get("health_ms"), f.get("loaded_ms")), "goal: no later than the floor's page loaded"))
    rows.append(("exec -> page rendered (ms)", s.get("first_paint_ms"), f.get("loaded_ms"),
                 ratio(s.get("first_paint_ms"), f.get("loaded_ms")),
                 "agent: first contentful paint (dev build); floor: loaded"))
    for shown in ("shown", "hidden"):
        a, b = results["agent"].get(f"rest_{shown}", {"error": 1}), results["floor"].get(f"rest_{shown}", {"error": 1})
        if "error" in a or "error" in b:
            continue
        hosts_a = [p for p in a["processes"] if p["role"] == "host"]
        hosts_b = [p for p in b["processes"] if p["role"] == "host"]
        rows.append((f"[window {shown}] PSS total (MiB)", a["total"]["pss_kib"] / 1024, b["total"]["pss_kib"] / 1024,
                     ratio(a["total"]["pss_kib"], b["total"]["pss_kib"]), "goal <= 1.2x floor" if shown == "shown" else ""))
        rows.append((f"[window {shown}] private total (MiB)", a["total"]["private_kib"] / 1024,
                     b["total"]["private_kib"] / 1024, ratio(a["total"]["private_kib"], b["total"]["private_kib"]), ""))
        pa, pb = hosts_a, hosts_b
        rows.append((f"[window {shown}] host PSS / private (MiB)",
                     f"{pa[0]['pss_kib'] / 1024:.1f} / {pa[0]['private_kib'] / 1024:.1f}" if pa else None,
                     f"{pb[0]['pss_kib'] / 1024:.1f} / {pb[0]['private_kib'] / 1024:.1f}" if pb else None,
                     ratio(pa[0]["private_kib"], pb[0]["private_kib"]) if pa and pb else None,
                     "goal: host private < 45 MiB"))
        names = sorted({p["name"] for p in a["processes"] + b["processes"] if p["role"] == "helper"})
        for name in names:
            pa = [p for p in a["processes"] if p["name"] == name and p["role"] == "helper"]
            pb = [p for p in b["processes"] if p["name"] == name and p["role"] == "helper"]
            ka = sum(p["pss_kib"] for p in pa) / 1024, sum(p["private_kib"] for p in pa) / 1024
            kb = sum(p["pss_kib"] for p in pb) / 1024, sum(p["private_kib"] for p in pb) / 1024
            rows.append((f"[window {shown}]   {name} x{len(pa)}/{len(pb)} PSS / private",
                         f"{ka[0]:.1f} / {ka[1]:.1f}", f"{kb[0]:.1f} / {kb[1]:.1f}", ratio(ka[0], kb[0]), ""))
        secs = a["seconds"]
        rows.append((f"[window {shown}] CPU over {secs:.0f} s, all processes, exact (% of a core)",
                     Percent(a["total"]["cpu_percent_of_core"]), Percent(b["total"]["cpu_percent_of_core"]),
                     ratio(a["total"]["cpu_percent_of_core"], b["total"]["cpu_percent_of_core"]),
                     "goal <= 0.35 %" if shown == "hidden" else "schedstat ns of every thread"))
        rows.append((f"[window {shown}]   same by clock ticks (% of a core)",
                     Percent(a["total"]["cpu_percent_of_core_ticks"]), Percent(b["total"]["cpu_percent_of_core_ticks"]),
                     ratio(a["total"]["cpu_percent_of_core_ticks"], b["total"]["cpu_percent_of_core_ticks"]),
                     "utime + stime: misses short bursts"))
        rows.append((f"[window {shown}] wake-ups a minute, all processes", a["total"]["wakeups_per_min"],
                     b["total"]["wakeups_per_min"], ratio(a["total"]["wakeups_per_min"], b["total"]["wakeups_per_min"]),
                     "voluntary context switches"))

        def role_of(p):
            return "host" if p["role"] == "host" else p["name"]
        for role in ["host"] + sorted({role_of(p) for p in a["processes"] + b["processes"]} - {"host"}):
            pa = [p for p in a["processes"] if role_of(p) == role]
            pb = [p for p in b["processes"] if role_of(p) == role]
            ca, cb = sum(p["cpu_percent_of_core"] for p in pa), sum(p["cpu_percent_of_core"] for p in pb)
            wa, wb = sum(p["wakeups_per_min"] for p in pa), sum(p["wakeups_per_min"] for p in pb)
            born_a = sum(p["threads_born_in_window"] for p in pa)
            rows.append((f"[window {shown}]   {role}: CPU (% of a core)", Percent(ca), Percent(cb), ratio(ca, cb),
                         f"threads started in the window: {born_a}" if born_a else ""))
            rows.append((f"[window {shown}]   {role}: wake-ups a minute", wa, wb, ratio(wa, wb),
                         "goal < 150" if role == "host" and shown == "hidden" else ""))
            # The threads that cost most, by name, against the floor's threads of the same name.
            by_name_a, by_name_b = thread_groups(pa), thread_groups(pb)
            top = sorted(by_name_a, key=lambda n: -(by_name_a[n]["wakeups_per_min"] + 60 * by_name_a[n]["cpu_ms"]))[:6]
            for name in top:
                ta, tb = by_name_a[name], by_name_b.get(name)
                rows.append((f"[window {shown}]     {role} thread {name} x{ta['count']}: wake-ups/min, CPU ms",
                             f"{ta['wakeups_per_min']:,.0f}, {ta['cpu_ms']:,.1f}",
                             f"{tb['wakeups_per_min']:,.0f}, {tb['cpu_ms']:,.1f}" if tb else "-",
                             ratio(ta["wakeups_per_min"], tb["wakeups_per_min"]) if tb else None, ""))
    cg_a, cg_f = results["agent"]["callgrind"], results["floor"]["callgrind"]
    rows.append(("callgrind Ir, exec -> gtk_main (millions)", mil(cg_a.get("to_event_loop")),
                 mil(cg_f.get("to_event_loop")), ratio(cg_a.get("to_event_loop"), cg_f.get("to_event_loop")),
                 "GL set-up falls either side of gtk_main"))
    rows.append(("callgrind Ir, exec -> end of first loop turn (millions)", mil(cg_a.get("to_end_of_first_turn")),
                 mil(cg_f.get("to_event_loop")), ratio(cg_a.get("to_end_of_first_turn"), cg_f.get("to_event_loop")),
                 "agent: window main + setup step"))

    def text(v, i):
        if isinstance(v, str):
            return v
        if isinstance(v, Percent):
            return fmt(float(v), " %", 3)
        return fmt(v, "x", 2) if i == 3 and v is not None else fmt(v)
    widths = [max(len(text(r[i], i)) for r in rows + [HEADER]) for i in range(5)]
    def cell(v, i):
        return text(v, i).ljust(widths[i]) if i in (0, 4) else text(v, i).rjust(widths[i])
    print(" | ".join(cell(h, i) for i, h in enumerate(HEADER)))
    print("-+-".join("-" * w for w in widths))
    for r in rows:
        print(" | ".join(cell(v, i) for i, v in enumerate(r)))


HEADER = ("figure", "agent", "floor", "ratio", "note")


class Percent(float):
    """A share of one core, printed with three decimals."""


def thread_groups(processes):
    """Threads of the processes grouped by name: how many, wake-ups a minute and CPU ms."""
    groups = {}
    for p in processes:
        for t in p.get("thread_list", []):
            g = groups.setdefault(t["name"], {"count": 0, "wakeups_per_min": 0.0, "cpu_ms": 0.0})
            g["count"] += 1
            g["wakeups_per_min"] += t["wakeups_per_min"]
            g["cpu_ms"] += t["cpu_ms"]
    return groups


def mil(value):
    return None if value is None else value / 1e6


def main():
    import tracking_phase  # it uses this module's helpers

    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True, help="the release program")
    parser.add_argument("--dev-agent", help="a development build (for --automation): the page's first paint")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--fake", required=True)
    parser.add_argument("--out", required=True, help="JSON file of the figures")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=25)
    parser.add_argument("--rest", type=float, default=60)
    parser.add_argument("--no-callgrind", action="store_true")
    parser.add_argument("--rest-only", action="store_true", help="only the resting cost (no start-up, no callgrind)")
    parser.add_argument("--hidden-only", action="store_true", help="resting cost with the window hidden only")
    parser.add_argument("--signed-out", action="store_true",
                        help="the resting runs signed out: the sign-in screen (the keychain entry cleared and the "
                             "automatic browser sign-in off)")
    parser.add_argument("--agent-env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for the agent's resting runs only (to try a knob)")
    parser.add_argument("--tracking", type=float, default=300,
                        help="seconds of each window of the tracking phase (0: no tracking phase)")
    parser.add_argument("--tracking-only", action="store_true", help="only the tracking phase")
    parser.add_argument("--x-window", help="orvane-x-window, the X client in front during the tracking phase")
    parser.add_argument("--screenshot-bench", help="orvane-screenshot-bench, run on the tracking phase's display")
    parser.add_argument("--tracking-browser", choices=["chromium", "firefox-esr"],
                        help="the tracking phase with this browser in front (a page on loopback, the accessibility "
                             "bus on) in place of the X client; also measures one address read on its own")
    args = parser.parse_args()
    if args.rest_only:
        args.runs, args.dev_agent, args.no_callgrind = 0, None, True
    if args.tracking and not (args.x_window and args.screenshot_bench):
        parser.error("the tracking phase needs --x-window and --screenshot-bench (or --tracking 0)")
    if args.tracking_only and not args.tracking:
        parser.error("--tracking-only with --tracking 0 measures nothing")

    bench = Bench(args)
    try:
        bench.start_display()
        bench.start_fake_service()
        bench.store_sign_in()
        results = {"when": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                   "machine": {"cpus": os.cpu_count(), "load_average": os.getloadavg()},
                   "settings": {"runs": args.runs, "settle_s": args.settle, "rest_s": args.rest},
                   "agent": {}, "floor": {}}

        # Warm-up: the first start registers the device and writes the preferences; page cache warms.
        startup_run(bench, args.agent)
        fake_log = read_text(os.path.join(bench.work, "fake.log")) or ""
        results["agent"]["signed_in"] = "/api/activity/agent/device/register -> 200" in fake_log
        if args.tracking_only:
            results["tracking"] = tracking_phase.run(bench, args)
            with open(args.out, "w") as f:
                json.dump(results, f, indent=2)
            tracking_phase.print_summary(results["tracking"])
            print(f"\nFigures: {args.out}")
            return
        bench.set_start_hidden(False)

        runs = [startup_run(bench, args.agent) for _ in range(args.runs)]
        startup = {k: median([r[k] for r in runs]) for k in (runs[0] if runs else {})}
        startup["runs"] = runs
        if args.dev_agent:
            exec_file = os.path.join(bench.work, "exec.ns")
            wrapper = os.path.join(bench.work, "agent-wrapper")
            with open(wrapper, "w") as f:
                f.write(f'#!/bin/sh\ndate +%s%N > "{exec_file}"\nexec "{os.path.abspath(args.dev_agent)}" "$@"\n')
            os.chmod(wrapper, 0o755)
            driver = WebDriver(bench)
            render_run(bench, driver, wrapper, exec_file)  # warm-up
            renders = [render_run(bench, driver, wrapper, exec_file) for _ in range(args.runs)]
            stop(driver.proc)
            startup["first_paint_ms"] = median([r.get("first_paint_ms") for r in renders])
            startup["root_filled_poll_ms"] = median([r.get("root_filled_poll_ms") for r in renders])
            startup["render_runs"] = renders
        results["agent"]["startup"] = startup

        floor_runs = []
        for _ in range(args.runs + 1 if args.runs else 0):
            t0 = time.time_ns()
            proc = subprocess.Popen([args.floor], env=bench.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True)
            stamps = {}
            while len(stamps) < 2:
                line = proc.stdout.readline()
                if not line:
                    break
                what, ns = line.split()
                stamps[what] = (int(ns) - t0) / 1e6
            stop(proc)
            floor_runs.append({"loop_ms": stamps.get("loop"), "loaded_ms": stamps.get("loaded")})
        floor_runs = floor_runs[1:] or [{"loop_ms": None, "loaded_ms": None}]
        results["floor"]["startup"] = {"loop_ms": median([r["loop_ms"] for r in floor_runs]),
                                       "loaded_ms": median([r["loaded_ms"] for r in floor_runs]), "runs": floor_runs}

        web_ready = lambda offset: " Web: " in bench.log_since(offset)
        if args.signed_out:
            bench.sign_out()
        for hidden in (True,) if args.hidden_only else (False, True):
            key = "rest_hidden" if hidden else "rest_shown"
            bench.set_start_hidden(hidden)
            results["agent"][key] = rest_phase(bench, [args.agent], args.settle, args.rest, web_ready,
                                               env=dict(e.split("=", 1) for e in args.agent_env))
            results["floor"][key] = rest_phase(bench, [args.floor] + (["--hidden"] if hidden else []),
                                               args.settle, args.rest)
        bench.set_start_hidden(False)
        if args.signed_out:
            bench.store_sign_in()  # what follows runs signed in

        cg_dir = os.path.join(os.path.dirname(os.path.abspath(args.out)), "callgrind")
        if args.no_callgrind:
            results["agent"]["callgrind"] = results["floor"]["callgrind"] = {}
        else:
            results["agent"]["callgrind"] = callgrind(bench, [args.agent], cg_dir, "agent", "*on_ready*")
            results["floor"]["callgrind"] = callgrind(bench, [args.floor], cg_dir, "floor", None)
        if args.tracking:
            results["tracking"] = tracking_phase.run(bench, args)

        with open(args.out, "w") as f:
            json.dump(results, f, indent=2)
        print_table(results)
        if args.tracking:
            tracking_phase.print_summary(results["tracking"])
        print(f"\nFigures: {args.out}")
    finally:
        bench.close()


if __name__ == "__main__":
    main()
