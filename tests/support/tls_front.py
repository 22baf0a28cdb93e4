#!/usr/bin/env python3
"""A TLS front on the build machine for test servers that cannot serve TLS
themselves (cpp-httplib without OpenSSL, as in the Windows build run under
wine). Loopback only.

Usage: tls_front.py start DIR    makes a throw-away CA and a certificate for
                                 127.0.0.1 and localhost, starts the front in
                                 the background and returns once it listens
       tls_front.py stop DIR     ends the front that start left in DIR

The front writes DIR/front.txt: its control port on the first line, the CA
file on the second, and on the third the CA file of another authority,
which vouches for nothing the front serves (both as Windows paths: wine
maps the build machine's root to drive Z:). A test server listening in plain HTTP on port P asks for a front
with POST /front?port=P on the control port; the answer's body is the port
of a new TLS listener whose connections, once the handshake succeeds, are
passed byte for byte to 127.0.0.1:P. A handshake the client refuses (an
unknown CA) reaches P not at all. The front ends by itself after
IDLE_EXIT_S without a control request, should stop never come.
"""
import http.server
import os
import select
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

IDLE_EXIT_S = 1800


def make_ca(d):
    """A CA and a certificate for 127.0.0.1 and localhost that only it vouches for."""
    def openssl(*a):
        subprocess.run(["openssl"] + list(a), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p = lambda n: os.path.join(d, n)
    # RSA: wine's crypt32 checks no ECDSA signature when libcurl's Schannel
    # backend verifies a chain against a CA file.
    key_args = ["-newkey", "rsa:2048", "-nodes"]
    openssl("req", "-x509", *key_args, "-days", "2", "-subj", "/CN=TLS front test CA", "-keyout", p("ca.key"),
            "-out", p("ca.pem"), "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *key_args, "-subj", "/CN=127.0.0.1", "-keyout", p("server.key"), "-out", p("server.csr"))
    with open(p("server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-days", "2", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
            "-CAcreateserial", "-extfile", p("server.ext"), "-out", p("server.pem"))
    openssl("req", "-x509", *key_args, "-days", "2", "-subj", "/CN=TLS front stranger CA", "-keyout",
            p("stranger.key"), "-out", p("stranger.pem"), "-addext", "basicConstraints=critical,CA:TRUE")
    return p("ca.pem"), p("stranger.pem"), p("server.pem"), p("server.key")


def pump(tls, plain):
    """Passes bytes both ways until either side closes; one thread, so the
    TLS object is never read and written at once."""
    try:
        while True:
            ready = [tls] if tls.pending() else select.select([tls, plain], [], [], 120)[0]
            if not ready:
                return
            if tls in ready:
                data = tls.recv(65536)
                if not data:
                    return
                plain.sendall(data)
            if plain in ready:
                data = plain.recv(65536)
                if not data:
                    return
                tls.sendall(data)
    except (OSError, ssl.SSLError):
        return


def serve_connection(context, raw, backend):
    try:
        raw.settimeout(30)
        tls = context.wrap_socket(raw, server_side=True)
    except (OSError, ssl.SSLError):
        raw.close()  # the client refused the certificate, or went
        return
    try:
        plain = socket.create_connection(("127.0.0.1", backend), timeout=30)
    except OSError:
        tls.close()
        return
    tls.settimeout(None)
    plain.settimeout(None)
    with tls, plain:
        pump(tls, plain)


def open_front(context, backend):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)

    def accept():
        while True:
            raw, _ = listener.accept()
            threading.Thread(target=serve_connection, args=(context, raw, backend), daemon=True).start()
    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


class Control(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        self.server.last_request = time.monotonic()
        query = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
        try:
            backend = int(query["port"][0])
            if not 0 < backend < 65536:
                raise ValueError(backend)
        except (KeyError, ValueError):
            self.send_error(400)
            return
        body = str(open_front(self.server.context, backend)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_front(d, ready_file):
    ca, stranger, cert, key = make_ca(d)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    control = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Control)
    control.daemon_threads = True
    control.context = context
    control.last_request = time.monotonic()

    def idle_exit():
        while time.monotonic() - control.last_request < IDLE_EXIT_S:
            time.sleep(10)
        os._exit(0)
    threading.Thread(target=idle_exit, daemon=True).start()
    tmp = ready_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n%s\n%s\n" % (control.server_address[1], windows_path(ca), windows_path(stranger)))
    os.replace(tmp, ready_file)
    control.serve_forever()


def start(d):
    os.makedirs(d, exist_ok=True)
    stop(d)
    ready_file = os.path.join(d, "front.txt")
    for name in ("ca.pem", "ca.key", "stranger.pem", "stranger.key", "server.pem", "server.key",
                 "server.csr", "ca.srl"):
        if os.path.exists(os.path.join(d, name)):
            os.remove(os.path.join(d, name))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        log = os.open(os.path.join(d, "front.log"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        null = os.open(os.devnull, os.O_RDONLY)
        os.dup2(null, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        try:
            run_front(d, ready_file)
        finally:
            os._exit(1)
    with open(os.path.join(d, "pid"), "w") as f:
        f.write("%d\n" % pid)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if os.path.exists(ready_file):
            with open(ready_file) as f:
                print("TLS front: control port %s" % f.readline().strip())
            return 0
        if os.waitpid(pid, os.WNOHANG) != (0, 0):
            break
        time.sleep(0.05)
    sys.stderr.write("TLS front did not start; see %s\n" % os.path.join(d, "front.log"))
    return 1


def stop(d):
    """Ends the front whose pid start wrote in `d`, if that process is still
    it; its file goes first, so that no test takes a stopped front for one."""
    ready_file = os.path.join(d, "front.txt")
    if os.path.exists(ready_file):
        os.remove(ready_file)
    pid_file = os.path.join(d, "pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return 0
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
        if any(a.endswith(b"tls_front.py") for a in args) and os.fsencode(d) in args:
            os.kill(pid, signal.SIGTERM)
    except OSError:
        pass  # gone already
    os.remove(pid_file)
    return 0


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.stderr.write(__doc__)
        return 2
    d = os.path.abspath(sys.argv[2])
    return start(d) if sys.argv[1] == "start" else stop(d)


if __name__ == "__main__":
    sys.exit(main())
