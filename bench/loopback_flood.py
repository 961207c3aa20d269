#!/usr/bin/env python3
"""What a flood of one request costs the running agent's local sign-in server in memory.

Each flood is a POST "/link/credentials" with a chunked body that never ends in one of four ways: an endless
chunk extension ("1;" and then only "a"), an endless trailer field, endless small trailer fields, and endless
chunk data. It is sent on 1 and on several connections at once, each connection until the agent closes it,
a byte cap is reached or the time runs out, while the agent's resident memory is sampled. Only 127.0.0.1 is
spoken to.

    bench/loopback_flood.py --pid PID [--port 17389] [--origin URL] [--cap-mib 1024] [--seconds 10]
                            [--connections 1,2,8] [--json PATH]
"""

import argparse
import json
import socket
import threading
import time

CHUNK = 64 * 1024


def status_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"{field} not in /proc/{pid}/status")


def floods(port, origin):
    head = (f"POST /link/credentials HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nOrigin: {origin}\r\n"
            "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n").encode()
    fields = b"a:\r\n" * (CHUNK // 4)
    return {
        "chunk extension": (head + b"1;", b"a" * CHUNK),
        "trailer field": (head + b"0\r\nX-Trailer: ", b"a" * CHUNK),
        "trailer fields": (head + b"0\r\n", fields),
        "chunk data": (head, b"%x\r\n" % CHUNK + b"7" * CHUNK + b"\r\n"),
    }


def flood_one(port, start, repeated, cap, deadline, out):
    sent = 0
    end = "cap"
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.settimeout(max(0.1, deadline - time.monotonic()))
            s.sendall(start)
            sent = len(start)
            while sent < cap:
                if time.monotonic() > deadline:
                    end = "time"
                    break
                s.sendall(repeated)
                sent += len(repeated)
    except socket.timeout:
        end = "time"
    except OSError as e:
        end = f"closed by the agent ({e.strerror or e})"
    out.append({"sent": sent, "end": end})


def run_flood(args, name, start, repeated, connections):
    baseline = status_kib(args.pid, "VmRSS")
    hwm_before = status_kib(args.pid, "VmHWM")
    peak = baseline
    results = []
    deadline = time.monotonic() + args.seconds
    threads = [threading.Thread(target=flood_one,
                                args=(args.port, start, repeated, args.cap_mib * 1024 * 1024, deadline, results))
               for _ in range(connections)]
    started = time.monotonic()
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        peak = max(peak, status_kib(args.pid, "VmRSS"))
        time.sleep(0.02)
    for t in threads:
        t.join()
    lasted = time.monotonic() - started
    time.sleep(1.5)  # the server's drain after a refusal
    after = status_kib(args.pid, "VmRSS")
    peak = max(peak, after)
    return {
        "flood": name,
        "connections": connections,
        "rss_before_kib": baseline,
        "rss_peak_kib": peak,
        "rss_after_kib": after,
        "peak_growth_mib": round((peak - baseline) / 1024, 1),
        "hwm_growth_mib": round((status_kib(args.pid, "VmHWM") - hwm_before) / 1024, 1),
        "sent_mib_per_connection": [round(r["sent"] / 2**20, 2) for r in results],
        "ends": sorted({r["end"] for r in results}),
        "seconds": round(lasted, 2),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pid", type=int, required=True, help="the agent's process id")
    parser.add_argument("--port", type=int, default=17389)
    parser.add_argument("--origin", default="https://app.orvane.app",
                        help="the web application's origin (OV_WEB_URL), so the head is not refused")
    parser.add_argument("--cap-mib", type=int, default=1024, help="bytes sent on one connection at most")
    parser.add_argument("--seconds", type=float, default=10, help="time one flood may take at most")
    parser.add_argument("--connections", default="1,2,8")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    rows = []
    for connections in [int(n) for n in args.connections.split(",")]:
        for name, (start, repeated) in floods(args.port, args.origin).items():
            row = run_flood(args, name, start, repeated, connections)
            rows.append(row)
            print(f"{name:16} x{connections}: RSS {row['rss_before_kib'] / 1024:.1f} MiB -> peak "
                  f"{row['rss_peak_kib'] / 1024:.1f} MiB (+{row['peak_growth_mib']} MiB, high-water "
                  f"+{row['hwm_growth_mib']} MiB), after {row['rss_after_kib'] / 1024:.1f} MiB; sent at most "
                  f"{max(row['sent_mib_per_connection'])} MiB a connection in {row['seconds']} s; "
                  f"{', '.join(row['ends'])}",
                  flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(rows, f, indent=2)


if __name__ == "__main__":
    main()
