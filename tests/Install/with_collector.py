#!/usr/bin/env python3
"""Runs a client against a usage collector on loopback, as a team runs one.

Usage: with_collector.py TEXT -- COMMAND [ARG...]

Serves 127.0.0.1 on a free port: a GET answers the platform's enable
question with upload switched on, a POST keeps its body and answers 200.
The command runs with KORVEX_PLATFORM_URL and KORVEX_USAGE_URL pointing
there and no other KORVEX_ setting. "{collector}" in an argument stands
for the collector's base URL; then KORVEX_USAGE_URL names a loopback port
where nothing listens, so the body arrives only if the command's own
setting wins over the environment's. Exits with the command's status, or
1 when it succeeded but no body holding TEXT arrived; says on stdout what
arrived.
"""
import http.server
import json
import os
import socket
import subprocess
import sys
import threading

ENABLED = json.dumps({"UpLoadSystemDataCfg": {"enableUpLoadSystemInfo": True}}).encode()


class Collector(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.answer(200, ENABLED)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.bodies.append(self.rfile.read(length).decode(errors="replace"))
        self.answer(200, b"")

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    text, command = sys.argv[1], sys.argv[3:]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Collector)
    server.bodies = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    env = {k: v for k, v in os.environ.items() if not k.startswith("KORVEX_")}
    usage = base + "/usage"
    if any("{collector}" in a for a in command):
        command = [a.replace("{collector}", base) for a in command]
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            usage = "http://127.0.0.1:%d/usage" % s.getsockname()[1]
    env.update(KORVEX_PLATFORM_URL=base + "/enable", KORVEX_USAGE_URL=usage)
    try:
        status = subprocess.run(command, env=env, timeout=120).returncode
    finally:
        server.shutdown()
        server.server_close()
    if status != 0:
        print("%s exited with %d" % (command[0], status), file=sys.stderr)
        return status
    if not any(text in body for body in server.bodies):
        print("no body holding %r arrived (%d bodies)" % (text, len(server.bodies)), file=sys.stderr)
        return 1
    print("%s: exit 0, %d bodies arrived, one holding %s" % (os.path.basename(command[0]), len(server.bodies), text))
    return 0


if __name__ == "__main__":
    sys.exit(main())
