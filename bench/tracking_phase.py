"""What tracking costs: the release agent, hidden and signed in as the demo member, first with no session and
then with a session the web app opened at the fake service, each over the same window, with Debian's workrave
(an input-activity monitor) at rest on the same display measured over the same windows. A small X client
stands in front, so app slices and screenshots are real.

The figure is the CPU time of the host and its WebKit processes, less n × the screenshot pipeline's time per
frame (the screenshot benchmark, run on this display in this run; n from the fake service's log), in % of one
core. Then the same agent with its window shown on the home view, at rest (no session, nothing changing on
screen) and while tracking (the clock ticking each second), each beside the bare WebKitGTK window of the
floor program shown over the same window. Used by measure.py; needs its Bench (display, fake service, stored
sign-in).
"""
import json
import os
import re
import shutil
import subprocess
import time
import urllib.error
import urllib.request

from measure import (ThreadClock, children_ticks_ns, descendants, memory_kib, process_name, read_text, stop,
                     wait_for)

GOAL_PERCENT = 0.5
# The window shown on the home view: % of a core for the agent's whole tree.
SHOWN_GOALS = {"rest": 0.5, "tracking": 1.5}
TASK = "task-demo-1"
NOTICE_VERSION = "2024-06"


def tree_cpu(root_pids, window_s):
    """Exact CPU time of every thread of the processes under `root_pids` over one window, plus the clock-tick
    time of children they reaped in it (short-lived helpers). Returns (per-root figures, elapsed seconds)."""
    trees = {root: [p for p in descendants(root) if memory_kib(p) is not None] for root in root_pids}
    reaped0 = {root: children_ticks_ns(root) or 0 for root in root_pids}
    clock = ThreadClock([p for pids in trees.values() for p in pids])
    elapsed = clock.run(window_s)
    figures = {}
    for root, pids in trees.items():
        by_process = []
        for p in pids:
            threads = clock.per_thread(p, elapsed)
            by_process.append({"name": "(host)" if p == root else process_name(p),
                               "cpu_ms": sum(t["cpu_ms"] for t in threads), "threads": threads})
        reaped_ms = ((children_ticks_ns(root) or 0) - reaped0[root]) / 1e6
        cpu_ms = sum(p["cpu_ms"] for p in by_process) + reaped_ms
        figures[root] = {"processes": len(pids), "cpu_ms": cpu_ms, "reaped_children_cpu_ms": reaped_ms,
                         "cpu_percent_of_core": 100.0 * cpu_ms / 1000.0 / elapsed, "by_process": by_process}
    return figures, elapsed


class FakeLog:
    """The fake service's printed log: what the agent sent since a mark."""

    def __init__(self, path):
        self.path = path

    def mark(self):
        return len(read_text(self.path) or "")

    def since(self, offset):
        return (read_text(self.path) or "")[offset:]

    @staticmethod
    def counts(text):
        events = [tuple(int(n) for n in m) for m in re.findall(r"events: app=(\d+) url=(\d+) screenshot=(\d+)", text)]
        return {"syncs": len(re.findall(r"^session sync ", text, re.M)),
                "event_deliveries": len(events),
                "app_slices": sum(e[0] for e in events),
                "url_events": sum(e[1] for e in events),
                "screenshots": sum(e[2] for e in events)}


def as_member(bench, path, body):
    """POSTs `body` to the fake service with the member's own token, as the web app does; answers its JSON."""
    with open(bench.sign_in_file) as f:
        token = json.load(f)["idToken"]
    request = urllib.request.Request(f"{bench.url}{path}", method="POST", data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json", "Authorization": f"Bearer {token}"})
    with urllib.request.urlopen(request, timeout=10) as response:
        return json.loads(response.read() or b"null")


def stop_web_session(bench):
    """Stops the member's session, as the web app does; nothing when none is open any more."""
    try:
        as_member(bench, "/api/activity/session", {"action": "stop"})
    except urllib.error.HTTPError:
        pass


def open_web_session(bench):
    """Starts a session on the demo task, as the web app does."""
    return as_member(bench, "/api/activity/session", {"action": "start", "taskId": TASK})["data"]["id"]


def take_up_web_session(bench, fake, settle):
    """Opens a session as the web app does and waits until the agent has taken it up (its first delivery or
    sync reaches the service) and settled; answers the session's id."""
    mark = fake.mark()
    session_id = open_web_session(bench)
    if not wait_for(lambda: re.search(r"^(session sync |  events: )", fake.since(mark), re.M), 120, 0.5):
        raise SystemExit("the agent did not take up the session the web app opened")
    time.sleep(min(settle, 10))
    return session_id


def screenshot_pipeline(bench, program):
    """The screenshot benchmark on this display: it also paints the fixed picture the agent then captures."""
    frame = os.path.join(bench.work, "frame.ppm")
    out = subprocess.run([program, "20", frame], env=bench.env(), capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise SystemExit(f"the screenshot benchmark failed: {out.stderr.strip()}")
    return json.loads(out.stdout)


def front_window(bench, program):
    """A text editor's window, made active (Xvfb has no window manager to do it)."""
    named = os.path.join(bench.work, "gedit")
    shutil.copy(program, named)
    # It stays while its standard input is open.
    proc = subprocess.Popen([named, "--name", "notes.txt - Text Editor", "--class", "gedit", "Gedit"],
                            env=bench.env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)
    bench.children.append(proc)
    if proc.stdout.readline().strip() != "ready":
        raise SystemExit("the X client did not start")
    return proc


def start_workrave(bench):
    home = os.path.join(bench.work, "workrave-home")
    os.makedirs(home, exist_ok=True)
    return bench.spawn(["workrave"], env=bench.env({"HOME": home}))


def run(bench, args):
    window = args.tracking
    results = {"window_s": window, "settle_s": args.settle, "goal_percent_of_core": GOAL_PERCENT}

    # The screenshot pipeline first: it leaves its picture on the root window for the agent's screenshots.
    shot = screenshot_pipeline(bench, args.screenshot_bench)
    results["screenshot_pipeline"] = shot
    editor = front_window(bench, args.x_window)
    workrave = start_workrave(bench)

    bench.set_start_hidden(True)
    offset = bench.log_size()
    agent = bench.spawn([args.agent], env=bench.env())
    if not wait_for(lambda: " Web: " in bench.log_since(offset), 30):
        raise SystemExit("the agent did not start")
    fake = FakeLog(os.path.join(bench.work, "fake.log"))

    def measure():
        mark = fake.mark()
        figures, elapsed = tree_cpu([agent.pid, workrave.pid], window)
        counts = fake.counts(fake.since(mark))
        return {"agent": figures[agent.pid], "workrave": figures[workrave.pid], "seconds": round(elapsed, 2),
                "sent": counts}

    time.sleep(args.settle)
    if agent.poll() is not None or workrave.poll() is not None:
        raise SystemExit("the agent or workrave ended before the rest window")
    results["rest"] = measure()

    results["session_id"] = take_up_web_session(bench, fake, args.settle)
    results["tracking"] = measure()

    stop(agent)
    stop(workrave)
    editor.kill()
    # The shown phases open a session of their own.
    stop_web_session(bench)
    results["shown"] = shown_phases(bench, args)

    tracking, rest = results["tracking"], results["rest"]
    shots = tracking["sent"]["screenshots"]
    pipeline_ms = shot["pipeline_ms_median"]
    net_ms = tracking["agent"]["cpu_ms"] - shots * pipeline_ms
    seconds = tracking["seconds"]
    figure = 100.0 * net_ms / 1000.0 / seconds
    rest_percent = rest["agent"]["cpu_percent_of_core"]
    workrave_percent = tracking["workrave"]["cpu_percent_of_core"]
    results["figure"] = {
        "screenshots": shots,
        "pipeline_ms_per_frame": pipeline_ms,
        "cpu_percent_of_core": figure,
        "ratio_to_workrave": figure / workrave_percent if workrave_percent > 0 else None,
        "tracker_share_percent_of_core": figure - rest_percent,
        "meets_goal": figure < GOAL_PERCENT,
    }
    return results


def shown_phases(bench, args):
    """The agent's window shown on the home view, beside the floor's bare window shown, over the same windows:
    first with no session (the lists answered, no task selected), then with a session the web app opened (the
    page selects its task and the clock ticks each second)."""
    window = args.tracking
    as_member(bench, "/api/compliance/consent/accept", {"noticeVersion": NOTICE_VERSION})
    bench.set_start_hidden(False)
    offset = bench.log_size()
    agent = bench.spawn([args.agent], env=bench.env())
    floor = bench.spawn([args.floor], env=bench.env())
    if not wait_for(lambda: " Web: " in bench.log_since(offset), 30):
        raise SystemExit("the agent did not start")
    fake = FakeLog(os.path.join(bench.work, "fake.log"))

    def measure():
        figures, elapsed = tree_cpu([agent.pid, floor.pid], window)
        return {"agent": figures[agent.pid], "floor": figures[floor.pid], "seconds": round(elapsed, 2)}

    results = {"window_s": window, "goal_percent_of_core": SHOWN_GOALS}
    time.sleep(args.settle)
    results["rest"] = measure()
    results["session_id"] = take_up_web_session(bench, fake, args.settle)
    results["tracking"] = measure()
    stop(agent)
    stop(floor)
    stop_web_session(bench)
    for name in ("rest", "tracking"):
        phase = results[name]
        agent_percent = phase["agent"]["cpu_percent_of_core"]
        floor_percent = phase["floor"]["cpu_percent_of_core"]
        phase["meets_goal"] = agent_percent <= SHOWN_GOALS[name]
        phase["ratio_to_floor"] = agent_percent / floor_percent if floor_percent > 0 else None
    return results


def print_summary(t):
    f, tr, rs = t["figure"], t["tracking"], t["rest"]
    pct = lambda v: "n/a" if v is None else f"{v:.3f} %"
    print(f"\nTracking over {tr['seconds']:.0f} s (window hidden, a session the web app opened, an editor in front):")
    print(f"  sent: {tr['sent']['syncs']} syncs, {tr['sent']['app_slices']} app slices, "
          f"{tr['sent']['screenshots']} screenshots in {tr['sent']['event_deliveries']} deliveries")
    print(f"  agent CPU, host + WebKit: {pct(tr['agent']['cpu_percent_of_core'])} of a core; less "
          f"{f['screenshots']} x {f['pipeline_ms_per_frame']:.1f} ms of screenshot pipeline: "
          f"{pct(f['cpu_percent_of_core'])} (goal < {t['goal_percent_of_core']} %)")
    ratio = "n/a" if f["ratio_to_workrave"] is None else f"{f['ratio_to_workrave']:.2f}x"
    print(f"  workrave at rest, same window: {pct(tr['workrave']['cpu_percent_of_core'])}; ratio {ratio}")
    for name in ("rest", "tracking"):
        parts = ", ".join(f"{p['name']} {p['cpu_ms']:.0f} ms" for p in t[name]["agent"]["by_process"])
        print(f"  {name}: {parts}")
    print(f"  agent signed in with no session, {rs['seconds']:.0f} s before: {pct(rs['agent']['cpu_percent_of_core'])}"
          f" (workrave {pct(rs['workrave']['cpu_percent_of_core'])}); the tracker's own share: "
          f"{pct(f['tracker_share_percent_of_core'])}")
    shown = t.get("shown")
    if not shown:
        return
    print(f"\nWindow shown on the home view, beside the floor's bare WebKitGTK window shown, over {shown['window_s']:.0f} s:")
    for name, label in (("rest", "shown at rest (no session)"), ("tracking", "shown while tracking (clock ticking)")):
        phase = shown[name]
        ratio = "n/a" if phase["ratio_to_floor"] is None else f"{phase['ratio_to_floor']:.1f}x"
        print(f"  {label}: agent {pct(phase['agent']['cpu_percent_of_core'])} of a core "
              f"(goal <= {shown['goal_percent_of_core'][name]} %), floor {pct(phase['floor']['cpu_percent_of_core'])}, "
              f"ratio {ratio}")
        parts = ", ".join(f"{p['name']} {p['cpu_ms']:.0f} ms" for p in phase["agent"]["by_process"])
        print(f"    {parts}")
