#!/usr/bin/env python3
"""What a running session costs the page: CPU time of the WebKit web process over a window with the home view
shown and no session, then over the same window with a session running, in one run of the agent.

Run through bench/tracking.sh (private session bus, unlocked gnome-keyring, temporary HOME). The agent is a
development build driven through WebKitWebDriver, against the fake service's demo member on 127.0.0.1.
"""
import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import Bench, WebDriver, cpu_ns, descendants, process_name, wait_for  # noqa: E402

GOAL = 1.5


class Page:
    def __init__(self, driver, sid):
        self.driver, self.sid = driver, sid

    def run(self, script, *args):
        answer = self.driver.call("POST", f"/session/{self.sid}/execute/sync", {"script": script, "args": list(args)})
        return (answer or {}).get("value")

    def shows(self, selector):
        return self.run("return document.querySelector(arguments[0]) !== null;", selector) is True

    def click(self, selector):
        return self.run("const e = document.querySelector(arguments[0]);"
                        "if (!e || e.disabled) return false; e.click(); return true;", selector) is True

    def invoke(self, command, args):
        script = ("const done = arguments[arguments.length - 1];"
                  "window.webkit.messageHandlers.ov.postMessage({cmd: arguments[0], args: arguments[1]})"
                  ".then(done, (e) => done({rejected: String(e)}));")
        answer = self.driver.call("POST", f"/session/{self.sid}/execute/async",
                                  {"script": script, "args": [command, args]})
        return (answer or {}).get("value")


def web_process_cpu_ns(root):
    pids = [p for p in descendants(root) if process_name(p).startswith("WebKitWebProcess")]
    return sum(cpu_ns(p) or 0 for p in pids), pids


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dev-agent", required=True, help="a development build (for --automation)")
    parser.add_argument("--fake", required=True)
    parser.add_argument("--window", type=float, default=60, help="seconds measured in each phase")
    parser.add_argument("--settle", type=float, default=10)
    parser.add_argument("--out", required=True, help="JSON file of the figures; the last --out given counts")
    args = parser.parse_args()

    bench = Bench(args)
    try:
        bench.start_display()
        bench.start_fake_service()
        bench.store_sign_in()
        driver = WebDriver(bench)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {
            "binary": os.path.abspath(args.dev_agent), "args": ["--automation"]}}}}
        session = driver.call("POST", "/session", caps)
        sid = (session or {}).get("value", {}).get("sessionId")
        if not sid:
            sys.exit(f"no WebDriver session: {session}")
        page = Page(driver, sid)

        if not wait_for(lambda: page.shows(".screen-notice") or page.shows(".task-row"), 30):
            sys.exit("the agent did not sign in")
        if page.shows(".screen-notice"):
            page.invoke("acknowledge_monitoring_notice", {"noticeVersion": "2024-06"})
            page.run("window.dispatchEvent(new CustomEvent('ov-status', {detail: ''}));")
        if not wait_for(lambda: page.shows(".task-row[data-task-id=task-demo-1]"), 30):
            sys.exit("the home view did not list the demo tasks")
        # The home view as a member leaves it: a task selected, its statistics shown.
        page.click(".task-row[data-task-id=task-demo-1] button")
        if not wait_for(lambda: page.shows(".today-panel"), 20):
            sys.exit("the statistics did not show")

        def phase():
            time.sleep(args.settle)
            before, pids = web_process_cpu_ns(driver.proc.pid)
            time.sleep(args.window)
            after, _ = web_process_cpu_ns(driver.proc.pid)
            return {"cpu_ms": (after - before) / 1e6, "web_processes": len(pids)}

        idle = phase()
        if not wait_for(lambda: page.click(".session-start"), 10) or \
                not wait_for(lambda: page.shows(".session-pause"), 20):
            sys.exit("the session did not start")
        tracking = phase()
        page.click(".session-stop")
        driver.call("DELETE", f"/session/{sid}")

        ratio = tracking["cpu_ms"] / idle["cpu_ms"] if idle["cpu_ms"] > 0 else None
        results = {"when": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                   "machine": {"cpus": os.cpu_count(), "load_average": os.getloadavg()},
                   "window_s": args.window, "no_session": idle, "session_running": tracking,
                   "ratio": ratio, "goal": GOAL}
        with open(args.out, "w") as f:
            json.dump(results, f, indent=2)
        print(f"web process CPU over {args.window:.0f} s: no session {idle['cpu_ms']:.0f} ms, "
              f"session running {tracking['cpu_ms']:.0f} ms, ratio "
              f"{'n/a' if ratio is None else f'{ratio:.2f}'} (goal <= {GOAL})")
        print(f"Figures: {args.out}")
    finally:
        bench.close()


if __name__ == "__main__":
    main()
