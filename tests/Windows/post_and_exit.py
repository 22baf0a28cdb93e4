#!/usr/bin/env python3
"""The README's client, built for Windows, posts to a loopback collector
and exits, run after run, as a client team runs it.

Usage: post_and_exit.py --mode fast|slow --runs N --client EXE
                        --maintain DIR --work DIR -- EMULATOR...

fast: the collector answers at once; every run exits 0 within the bound
and its event arrives. https: the same over TLS, the collector's
certificate vouched for by a throw-away CA that the client is given as
KORVEX_CA_BUNDLE. slow: the collector answers each POST only after
the client's flush has given up; every run still exits 0 within the bound,
and once a last run against a fast collector has sent what the outbox
kept, every run's event has arrived at least once, and the outbox's
journal has not grown with the exits (an exit on Windows never closes the
outbox, and the next process to open it reads the whole journal). noflush: a client
that posts and returns from main at once, against a fast collector; what
it left goes to the outbox, and a last run of the README's client
(against the same collector) sends it: again every event arrives (or an
exit dropped it with its line, having found the outbox locked by the upload
thread Windows ended inside a transaction), and again the journal has not
grown.
"""
import argparse
import http.server
import os
import re
import shutil
import ssl
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Install"))
import with_collector  # noqa: E402  (the install tests' collector)
SLOW_REPLY_S = 7.0  # the client's flush gives up after 5 s
# One exit's rows take about 16 KB of the outbox's journal; twenty exits
# that left it as it was leave more than 300 KB.
JOURNAL_BOUND = 64 * 1024
# An exit that finds the outbox locked by the upload thread Windows ended
# inside a transaction drops what was queued, with this line
# (docs/windows.md, "Exit"): counted, never silent.
BUSY_DROP = re.compile(r"(\d+) usage events dropped at exit: the outbox is busy")
EXIT_BOUND_S = 25.0  # flush, the exit bound and wine's own start and stop


class Collector(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.bodies = []
        self.lock = threading.Lock()
        self.delay = 0.0


class Handler(with_collector.Collector):
    """The loopback collector of the install tests, answering each POST
    after the server's delay."""
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with self.server.lock:
            self.server.bodies.append(body.decode(errors="replace"))
        time.sleep(self.server.delay)
        self.answer(200, b"")


def windows_path(path):
    # wine maps the build machine's root to drive Z:.
    return "Z:" + os.path.abspath(path).replace("/", "\\") + "\\"


def make_ca(work):
    """A CA and a certificate for localhost and 127.0.0.1 that only it vouches for."""
    def openssl(*a):
        subprocess.run(["openssl"] + list(a), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = os.path.join(work, "tls")
    os.makedirs(d)
    p = lambda n: os.path.join(d, n)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=post test CA",
            "-keyout", p("ca.key"), "-out", p("ca.pem"), "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", p("server.key"),
            "-out", p("server.csr"))
    with open(p("ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-days", "2", "-extfile", p("ext"), "-out", p("server.pem"))
    return p("ca.pem"), p("server.pem"), p("server.key")


def run_client(args, emulator, app, port, ca=None, client=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORVEX_")}
    # wine's TLS checks host names against DNS names only: localhost.
    base = "https://localhost:%d" % port if ca else "http://127.0.0.1:%d" % port
    env["KORVEX_PLATFORM_URL"] = base + "/platform"
    env["KORVEX_USAGE_URL"] = base + "/usage"
    if ca:
        env["KORVEX_CA_BUNDLE"] = windows_path(ca).rstrip("\\")
    start = time.monotonic()
    proc = subprocess.run(emulator + [client or args.client, windows_path(app)], env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return proc.returncode, time.monotonic() - start, proc.stdout.decode(errors="replace")


def outbox_journals(emulator, work, since):
    """The outbox journals under the work directory and the wine prefix's
    drive written since `since`."""
    roots = [work] + [os.path.join(a.split("=", 1)[1], "drive_c") for a in emulator if a.startswith("WINEPREFIX=")]
    for root in roots:
        for dirpath, _, files in os.walk(root):
            path = os.path.join(dirpath, "UsageSpool.db-wal")
            if "UsageSpool.db-wal" in files and os.path.getmtime(path) >= since:
                yield path


def busy_drops(work):
    """The events the runs' exits dropped with the line BUSY_DROP matches."""
    path = os.path.join(work, "UserData", "Log", "Viewer", "Viewer.txt")
    if not os.path.exists(path):
        return 0
    with open(path, encoding="utf-8", errors="replace") as f:
        return sum(int(m.group(1)) for m in BUSY_DROP.finditer(f.read()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["fast", "slow", "https", "noflush"], required=True)
    parser.add_argument("--no-flush-client", required=True)
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--client", required=True)
    parser.add_argument("--maintain", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    app = os.path.join(args.work, "apps", "Client")
    shutil.copytree(args.maintain, os.path.join(app, "maintain"))
    collector = Collector()
    ca = None
    if args.mode == "https":
        ca, cert, key = make_ca(args.work)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        collector.socket = context.wrap_socket(collector.socket, server_side=True)
    threading.Thread(target=collector.serve_forever, daemon=True).start()
    port = collector.server_address[1]
    collector.delay = SLOW_REPLY_S if args.mode == "slow" else 0.0

    failures = []
    started = time.time()
    for run in range(args.runs):
        client = args.no_flush_client if args.mode == "noflush" else None
        rc, took, output = run_client(args, args.emulator, app, port, ca, client)
        if rc != 0 or took > EXIT_BOUND_S:
            failures.append("run %d: exit %d after %.1f s\n%s" % (run, rc, took, output))
        # Each event's record time is whole seconds: runs a second apart
        # are told apart by their bodies.
        time.sleep(1.0)
    if args.mode in ("slow", "noflush"):
        for path in outbox_journals(args.emulator, args.work, started):
            if os.path.getsize(path) > JOURNAL_BOUND:
                failures.append("the outbox's journal %s holds %d bytes after %d exits" %
                                (path, os.path.getsize(path), args.runs))
    if args.mode in ("slow", "noflush"):
        collector.delay = 0.0
        rc, took, output = run_client(args, args.emulator, app, port)
        if rc != 0:
            failures.append("draining run: exit %d after %.1f s\n%s" % (rc, took, output))
    with collector.lock:
        distinct = len(set(collector.bodies))
        total = len(collector.bodies)
    runs = args.runs + (1 if args.mode in ("slow", "noflush") else 0)
    dropped = busy_drops(args.work)
    want = runs - dropped
    print("%s collector: %d runs, %d bodies received, %d distinct, %d dropped at exit with their line (%d wanted)" %
          (args.mode, runs, total, distinct, dropped, want))
    if distinct < want:
        failures.append("%d distinct bodies arrived, %d runs posted one each, %d dropped with their line" %
                        (distinct, runs, dropped))
    collector.shutdown()
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
