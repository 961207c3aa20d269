"""What tracking costs: the release agent, hidden and signed in as the demo member, first with no session and
then with a session the web app opened at the fake service, each over the same window, with Debian's workrave
(an input-activity monitor) at rest on the same display measured over the same windows. A small X client
stands in front, so app slices and screenshots are real; or, with --tracking-browser, a browser showing a page
with the accessibility bus on, so every app slice also reads its address (and the cost of one such read is
measured on its own first).

The figure is the CPU time of the host and its WebKit processes, less n × the screenshot pipeline's time per
frame (the screenshot benchmark, run on this display in this run; n from the fake service's log), in % of one
core. Then the same agent with its window shown on the home view, at rest (no session, nothing changing on
screen) and while tracking (the clock ticking each second), each beside the bare WebKitGTK window of the
floor program shown over the same window. Used by measure.py; needs its Bench (display, fake service, stored
sign-in).
"""
import http.server
import json
import os
import re
import resource
import shutil
import subprocess
import threading
import time
import urllib.error
import urllib.request

from measure import (ThreadClock, children_ticks_ns, cpu_ns, descendants, memory_kib, process_name, read_text,
                     stop, wait_for)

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
        raise SystemExit(f"the screenshot benchmark failed (exit status {out.returncode}): {out.stderr.strip()}")
    return json.loads(out.stdout)


def window_manager(bench):
    """A window manager on the bench's display. Without a tray host the agent's start hidden minimizes its
    window, which only a window manager carries out: on a bare display the "hidden" window stays on screen.
    New windows (workrave's, the agent's, the floor's) don't take the focus: the one in front stays there."""
    config = os.path.join(bench.work, "openbox.xml")
    with open(config, "w") as f:
        f.write('<?xml version="1.0"?><openbox_config xmlns="http://openbox.org/3.4/rc">'
                '<focus><focusNew>no</focusNew></focus></openbox_config>\n')
    env = bench.env()
    bench.spawn(["openbox", "--sm-disable", "--config-file", config], env=env)
    if not wait_for(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                           capture_output=True, text=True).stdout.count("window id") > 0, 20):
        raise SystemExit("the window manager did not start")


def front_window(bench, program):
    """A text editor's window, made active (the window manager doesn't give new windows the focus)."""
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


class Page(http.server.BaseHTTPRequestHandler):
    BODY = b"<!doctype html><title>Quarterly notes</title><h1>Quarterly notes</h1>" + b"<p>text</p>" * 200

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(self.BODY)))
        self.end_headers()
        self.wfile.write(self.BODY)

    def log_message(self, *args):
        pass


def address_script(args):
    return os.path.join(os.path.dirname(os.path.abspath(args.agent)), "scripts", "get-browser-url-linux.sh")


def read_address(args, browser):
    out = subprocess.run(["/bin/sh", address_script(args), "", browser], capture_output=True, text=True, timeout=10)
    return out.stdout.strip()


def browser_in_front(bench, args):
    """A browser showing a page served on loopback, in front under a window manager, with the accessibility
    bus switched on as a desktop does for a screen reader (this session's settings live in the throw-away
    home). Answers the browser's process and the page's address once the address script reads it."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                    "--method", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", "<true>"],
                   check=True, capture_output=True)
    env = bench.env()
    env.pop("NO_AT_BRIDGE")  # the browser is what the accessibility bus is for
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_port}/notes.html"
    opener = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support", "open-browser.sh")
    proc = bench.spawn([opener, args.tracking_browser, os.path.join(bench.work, "browser-profile"), url], env=env)
    # New windows don't take the focus here: the browser's is brought to the front once it shows.
    if not wait_for(lambda: activate(bench, "Quarterly notes") and read_address(args, args.tracking_browser) == url,
                    90, 0.5):
        raise SystemExit(f"{args.tracking_browser} did not answer its address over the accessibility bus")
    return proc, url


def activate(bench, title):
    """Brings the window whose title starts with `title` to the front; answers whether it is there."""
    env = bench.env()
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title], env=env,
                           capture_output=True, text=True).stdout.split()
    if found:
        subprocess.run(["xdotool", "windowactivate", "--sync", found[0]], env=env, capture_output=True, timeout=10)
    front = subprocess.run(["xdotool", "getactivewindow", "getwindowname"], env=env, capture_output=True, text=True)
    return front.stdout.startswith(title)


def lookup_cost(args, browser, runs=50, idle_s=5):
    """One address read as the agent starts it (the script and the reader it runs), beside as many starts of
    /bin/true: the CPU of the processes themselves, and what answering cost the browser (its CPU over the
    reads less what it spends idle over the same time, measured just before)."""
    def children_ms():
        r = resource.getrusage(resource.RUSAGE_CHILDREN)
        return (r.ru_utime + r.ru_stime) * 1000.0

    def browser_ms():
        return sum(cpu_ns(p) or 0 for p in descendants(browser.pid)) / 1e6

    theirs = browser_ms()
    time.sleep(idle_s)
    idle_ms_per_s = (browser_ms() - theirs) / idle_s
    figures = {"runs": runs, "browser_idle_ms_per_s": idle_ms_per_s}
    for name, argv in (("process_start", ["/bin/true"]),
                       ("lookup", ["/bin/sh", address_script(args), "", args.tracking_browser])):
        own, theirs, t0 = children_ms(), browser_ms(), time.monotonic()
        for _ in range(runs):
            subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
        elapsed = time.monotonic() - t0
        figures[name] = {"cpu_ms": (children_ms() - own) / runs, "wall_ms": elapsed * 1000.0 / runs,
                         "browser_cpu_ms": (browser_ms() - theirs - idle_ms_per_s * elapsed) / runs}
    return figures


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
    window_manager(bench)
    browser = None
    if args.tracking_browser:
        browser, url = browser_in_front(bench, args)
        time.sleep(args.settle)  # past the browser's start-up work
        results["browser"] = {"name": args.tracking_browser, "url": url, "lookup": lookup_cost(args, browser)}
        front = browser
    else:
        front = front_window(bench, args.x_window)
    workrave = start_workrave(bench)

    # A member who tracks has accepted the monitoring notice: the page behind the hidden window is the home view.
    as_member(bench, "/api/compliance/consent/accept", {"noticeVersion": NOTICE_VERSION})
    bench.set_start_hidden(True)
    offset = bench.log_size()
    agent = bench.spawn([args.agent], env=bench.env())
    if not wait_for(lambda: " Web: " in bench.log_since(offset), 30):
        raise SystemExit("the agent did not start")
    def off_screen():
        return not subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(agent.pid)], env=bench.env(),
                                  capture_output=True, text=True).stdout.split()

    if not wait_for(off_screen, 20, 0.5):
        raise SystemExit("the agent's window is on screen in the hidden phases")
    front_title = "Quarterly notes" if browser else "notes.txt"
    if not activate(bench, front_title):
        raise SystemExit(f"{front_title} is not the active window")
    fake = FakeLog(os.path.join(bench.work, "fake.log"))

    def measure():
        mark = fake.mark()
        roots = [agent.pid, workrave.pid] + ([browser.pid] if browser else [])
        figures, elapsed = tree_cpu(roots, window)
        counts = fake.counts(fake.since(mark))
        out = {"agent": figures[agent.pid], "workrave": figures[workrave.pid], "seconds": round(elapsed, 2),
               "sent": counts}
        if browser:
            out["browser"] = figures[browser.pid]
        return out

    time.sleep(args.settle)
    if agent.poll() is not None or workrave.poll() is not None:
        raise SystemExit("the agent or workrave ended before the rest window")
    results["rest"] = measure()

    results["session_id"] = take_up_web_session(bench, fake, args.settle)
    results["tracking"] = measure()
    if not activate(bench, front_title):
        raise SystemExit(f"{front_title} lost the front while tracking")

    stop(agent)
    stop(workrave)
    front.kill()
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
    front = f"{t['browser']['name']} showing a page" if "browser" in t else "an editor"
    print(f"\nTracking over {tr['seconds']:.0f} s (window hidden, a session the web app opened, {front} in front):")
    print(f"  sent: {tr['sent']['syncs']} syncs, {tr['sent']['app_slices']} app slices, {tr['sent']['url_events']} "
          f"addresses, {tr['sent']['screenshots']} screenshots in {tr['sent']['event_deliveries']} deliveries")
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
    if "browser" in t:
        lookup, start = t["browser"]["lookup"]["lookup"], t["browser"]["lookup"]["process_start"]
        print(f"  one address read (script + reader), mean of {t['browser']['lookup']['runs']}: "
              f"{lookup['cpu_ms']:.1f} ms CPU, {lookup['wall_ms']:.0f} ms wall, {lookup['browser_cpu_ms']:.1f} ms of the "
              f"browser's CPU beyond its idle (/bin/true: {start['cpu_ms']:.1f} ms)")
        print(f"  {t['browser']['name']} CPU: {pct(rs['browser']['cpu_percent_of_core'])} of a core with no session, "
              f"{pct(tr['browser']['cpu_percent_of_core'])} while tracking")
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
