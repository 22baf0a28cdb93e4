#!/usr/bin/env python3
"""End-to-end checks of the cml command-line tool.

Usage: tool_test.py CML_BINARY FIXTURE_DIR [unittest arguments] [-- EMULATOR...]

With an emulator (wine for the Windows build's cml.exe), every run goes
through it; the build machine's paths reach the tool as rooted paths on
the current drive, which wine maps to the build machine's root.
"""
import http.server
import json
import re
import os
import socket
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import unittest

CML = None  # the command that runs the tool: the emulator's words, then the binary
FIXTURE = None
WINDOWS = False  # a Windows build of the tool

# The environment of every run: no system drive, so the data root lies two
# levels above the application directory; no outside service is named.
BASE_ENV = {k: v for k, v in os.environ.items()
            if not k.startswith("KORVEX_") and k not in ("SYSTEMDRIVE", "USERPROFILE")}


def run(*args, env=None, timeout=180, cwd=None):
    e = dict(BASE_ENV)
    e.update(env or {})
    r = subprocess.run([*CML, *args], capture_output=True, text=True, env=e, timeout=timeout, cwd=cwd)
    if WINDOWS:
        # wine's own notes (a volume it cannot name, a hiccup talking to its
        # server) are not the tool's output.
        r.stderr = "".join(line for line in r.stderr.splitlines(True)
                           if not line.startswith(("wine: ", "wine client error:")))
    return r


# Checks that do not pass under wine every time yet, each for a reason of
# its own (docs/windows.md lists them): skipped there until understood.
WINDOWS_PENDING = {
    "consent give --root": "one run hung past 60 s in a parallel run",
    "kept event sent next": "once the next post sent its own event and left the kept one in the outbox",
    "library record shown": "under load the library's INFO record is at times missing at exit",
}


def pend(test, what):
    """Skips the rest of the current test or subtest where `what` is pending."""
    if WINDOWS and what in WINDOWS_PENDING:
        test.skipTest("pending under wine: " + WINDOWS_PENDING[what])


def drive():
    """What an absolute path needs before its root on the tool's system: on
    Windows a drive (wine maps the build machine's root to Z:), elsewhere
    nothing. A rooted path without one is relative there, and a word
    starting with '/' is an option."""
    return "Z:" if WINDOWS else ""


# Sockets bound and never listening, kept for the whole run: a connection
# to one is refused, and no other test of a parallel run can take the port
# meanwhile (a port only closed again could be).
_CLOSED_PORTS = []


def closed_port_url(path):
    """A loopback URL on which nothing listens, for the rest of the run."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    _CLOSED_PORTS.append(s)
    return "http://127.0.0.1:%d%s" % (s.getsockname()[1], path)


def tree(top):
    """Every path below `top`, for checking that nothing was made."""
    return sorted(os.path.join(d, n) for d, dirs, files in os.walk(top) for n in dirs + files)


class Paths(unittest.TestCase):
    DIRECTORY_ROWS = ("root", "component", "db", "log", "dump", "capture", "video", "cert",
                      "upgrade", "import", "autoBackup", "abrem")

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cml-tool-")
        self.app = os.path.join(self.tmp, "Program", "Client") + "/"
        shutil.copytree(FIXTURE, self.app)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def expected(self, root):
        return {
            "root": root,
            "component": root + "Viewer/",
            "db": root + "Viewer/",
            "log": root + "Log/Viewer/",
            "dump": root + "Dump/Viewer/",
            "capture": root + "Capture/",
            "video": root + "Video/",
            "cert": root + "Cert",
            "upgrade": root + "Upgrade/",
            "import": root + "Backup/Import/",
            "autoBackup": root + "Backup/AutoBackup/",
            "abrem": root + "ABREM/",
            "logProperties": root + "Viewer/Viewer.log4cxx.properties",
            "libcrypto": self.app + "libcrypto-1_1.dll",
            "libssl": self.app + "libssl-1_1.dll",
            "languageChinese": True,  # the fixture's translator flag
        }

    def paths(self, *extra, env=None):
        r = run("paths", "--app-dir", self.app, "--component", "Viewer", "--json", *extra, env=env)
        self.assertEqual(0, r.returncode, r.stderr)
        return json.loads(r.stdout)

    def test_query_creates_nothing_and_create_makes_what_it_named(self):
        root = os.path.join(self.tmp, "UserData") + "/"
        before = tree(self.tmp)
        query = self.paths()
        self.assertEqual(before, tree(self.tmp))
        self.assertEqual("two levels above the application directory", query["rootRule"])
        self.assertEqual(self.app + "maintain/Setup.xml.benchmark", query["setupFile"])
        for key, value in self.expected(root).items():
            self.assertEqual(value, query[key], key)
        self.assertFalse(any(query["exists"].values()), query["exists"])

        created = self.paths("--create")
        for key in self.expected(root):
            self.assertEqual(query[key], created[key], key)
        for key in self.DIRECTORY_ROWS:
            self.assertTrue(os.path.isdir(created[key]), key)
            self.assertTrue(created["exists"][key], key)
        # Asked again, the same answer, now marked as existing.
        self.assertEqual(created["exists"], self.paths()["exists"])

    def test_queries_create_nothing(self):
        for args in (["consent", "--app-dir", self.app], ["consent", "status", "--app-dir", self.app],
                     ["logs", "--app-dir", self.app, "--component", "Viewer"],
                     ["outbox", "--app-dir", self.app, "--component", "Viewer"]):
            with self.subTest(args=args):
                before = tree(self.tmp)
                r = run(*args)
                self.assertEqual(0, r.returncode, r.stderr)
                self.assertEqual(before, tree(self.tmp))
        # Once the tree is there, status reads what give stored and still adds nothing.
        self.assertEqual(0, run("consent", "give", "--app-dir", self.app).returncode)
        before = tree(self.tmp)
        self.assertEqual({"consent": "given", "root": os.path.join(self.tmp, "UserData") + "/"},
                         json.loads(run("consent", "--app-dir", self.app, "--json").stdout))
        self.assertEqual(before, tree(self.tmp))

    def test_logs_purge_removes_rolled_files_only(self):
        self.paths("--create")
        logs = os.path.join(self.tmp, "UserData", "Log", "Viewer")
        for name in ("Viewer.txt", "Viewer.txt.1", "Viewer.txt.12", "Viewer.Error.txt", "Viewer.Error.txt.1"):
            with open(os.path.join(logs, name), "w") as f:
                f.write("a body sent\n")
        os.symlink(os.path.join(self.tmp, "elsewhere.1"), os.path.join(logs, "link.1"))
        os.mkdir(os.path.join(logs, "sub.1"))
        r = run("logs", "purge", "--app-dir", self.app, "--component", "Viewer", "--json")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(["Viewer.Error.txt.1", "Viewer.txt.1", "Viewer.txt.12"],
                         [f["name"] for f in json.loads(r.stdout)["purged"]])
        self.assertEqual(["Viewer.Error.txt", "Viewer.txt", "link.1", "sub.1"], sorted(os.listdir(logs)))
        r = run("logs", "purge", "--all", "--app-dir", self.app, "--component", "Viewer")
        self.assertEqual((0, "2 files purged (24 bytes) in " + logs + "/"), (r.returncode, r.stdout.strip()))
        self.assertEqual(0, os.path.getsize(os.path.join(logs, "Viewer.txt")))

    def test_output_write_errors_fail(self):
        with open("/dev/full", "w") as full:
            for args in (["version", "--json"], ["paths", "--app-dir", self.app, "--component", "V"], ["--help"]):
                with self.subTest(args=args):
                    e = dict(BASE_ENV)
                    r = subprocess.run([*CML, *args], stdout=full, stderr=subprocess.PIPE, text=True, env=e,
                                       timeout=60)
                    self.assertEqual(1, r.returncode)
                    self.assertIn("cml: cannot write the output: ", r.stderr)

    def test_data_root_override(self):
        data = os.path.join(self.tmp, "home", "korvex", "UserData")
        os.makedirs(os.path.dirname(data))
        got = self.paths("--create", env={"KORVEX_DATA_ROOT": drive() + data})
        self.assertEqual("KORVEX_DATA_ROOT", got["rootRule"])
        self.assertEqual(drive() + data + "/", got["root"])
        self.assertTrue(os.path.isdir(data + "/Log/Viewer"))
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "UserData")))

    def test_text_output_is_aligned(self):
        r = run("paths", "--app-dir", self.app, "--component", "Viewer")
        self.assertEqual(0, r.returncode, r.stderr)
        lines = r.stdout.splitlines()
        self.assertGreaterEqual(len(lines), 15)
        columns = {line.index("/") for line in lines if "/" in line}
        self.assertEqual(1, len(columns), r.stdout)
        self.assertIn("(missing)", lines[0])

    # Each way init fails, queried and with --create: exit 1, nothing on
    # stdout, one line on stderr naming the cause. Paths in the table are
    # relative to a fresh temporary directory ("{tmp}"), and "{drive}" is
    # drive().
    CAUSES = [
        ("brand", "Viewer", ["--version-type", "2"], None, {}, ["version type 2 is not 0 or 1"]),
        ("no setup file", "Viewer", [], "remove setup", {},
         ["no setup file could be read", "Setup.xml.benchmark: missing",
          "Setup.xml.data: missing"]),
        ("brand in file", "Viewer", [], "brand 7", {}, ["version type 7 read from", "is not 0 or 1"]),
        ("file in the way", "Viewer", [], "block root", {},
         ["cannot create directory {tmp}/UserData/: File exists"]),
        ("relative override", "Viewer", [], None, {"KORVEX_DATA_ROOT": "rel/UserData"},
         ["KORVEX_DATA_ROOT 'rel/UserData' is not an absolute path"]),
        ("override parent missing", "Viewer", [], None,
         {"KORVEX_DATA_ROOT": "{drive}{tmp}/none/UserData"},
         ["cannot create directory {drive}{tmp}/none/UserData/: No such file or directory"]),
        ("bad component", "../x", [], None, {}, ["component name '../x' is not one path component"]),
        ("template is a directory", "Viewer", [], "template dir", {},
         ["cannot write the logging file", "log4cxx.properties.benchmark is not a regular file"]),
    ]

    def test_init_failure_says_why_in_one_line(self):
        for name, component, extra, change, env, parts in self.CAUSES:
            for create in (False, True):
                with self.subTest(case=name, create=create):
                    self.tearDown()
                    self.setUp()
                    setup = self.app + "maintain/Setup.xml.benchmark"
                    if change == "remove setup":
                        os.remove(setup)
                    elif change == "brand 7":
                        with open(setup, "w") as f:
                            f.write("<Configs><VersionType><Value>7</Value></VersionType></Configs>")
                    elif change == "block root":
                        open(os.path.join(self.tmp, "UserData"), "w").close()
                    elif change == "template dir":
                        os.makedirs(self.app + "maintain/log4cxx.properties.benchmark")
                    before = tree(self.tmp)
                    args = ["paths", "--app-dir", self.app, "--component", component] + extra
                    r = run(*(args + (["--create"] if create else [])),
                            env={k: v.format(tmp=self.tmp, drive=drive()) for k, v in env.items()})
                    self.assertEqual(1, r.returncode, r.stdout + r.stderr)
                    self.assertEqual("", r.stdout)
                    lines = r.stderr.strip().splitlines()
                    self.assertEqual(1, len(lines), r.stderr)
                    self.assertIn("init failed: " if create else "init would fail: ", lines[0])
                    for part in parts:
                        self.assertIn(part.format(tmp=self.tmp, drive=drive()), lines[0])
                    if not create:
                        self.assertEqual(before, tree(self.tmp))


class Collector(http.server.BaseHTTPRequestHandler):
    """Records each POST body and answers with the status the server holds
    (404 on /refuse); GET /enabled/yes and /enabled/no answer the enable
    question."""

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.bodies.append(self.rfile.read(length).decode())
        self.send_response(404 if self.path == "/refuse" else self.server.status)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        answer = {"/enabled/yes": True, "/enabled/no": False}.get(self.path)
        if answer is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        body = json.dumps({"UpLoadSystemDataCfg": {"enableUpLoadSystemInfo": answer}}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Post(unittest.TestCase):
    def setUp(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Collector)
        self.server.bodies = []
        self.server.status = 200
        self.url = "http://127.0.0.1:%d/usage" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def tearDown(self):
        self.server.shutdown()
        self.server.server_close()

    def test_delivered_event_reaches_the_server(self):
        r = run("post", "--key", "KEY_USER_LOGIN", "--attr", "result=ok", "--attr", "mode=sso",
                env={"KORVEX_USAGE_URL": self.url, "KORVEX_USAGE_DATASOURCE_ID": "0123456789abcdef"})
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        self.assertEqual("delivered (1 body)", r.stdout.strip())
        self.assertEqual(1, len(self.server.bodies))
        body = json.loads(self.server.bodies[0])
        self.assertEqual("user_login", body["eventName"])
        self.assertEqual({"mode": "sso", "result": "ok"}, body["attributes"])

    def test_refused_event_says_why(self):
        self.server.status = 404
        r = run("post", "--key", "2", env={"KORVEX_USAGE_URL": self.url})
        self.assertEqual(1, r.returncode)
        self.assertEqual("", r.stdout)
        lines = r.stderr.strip().splitlines()
        self.assertEqual("cml post: not delivered: 0 of 1 bodies were accepted", lines[0])
        self.assertIn("404", r.stderr)
        self.assertEqual(1, len(self.server.bodies))  # a 404 is not retried

    def test_dead_server_gives_up_in_bounded_time(self):
        r = run("post", "--key", "2", env={"KORVEX_USAGE_URL": closed_port_url("/usage")},
                timeout=60)
        self.assertEqual(3, r.returncode)  # no server answered
        self.assertIn("not delivered: no server answered", r.stderr)
        self.assertIn("Couldn't connect", r.stderr)

    def test_a_kept_event_returns_at_once_and_is_sent_by_the_next_post(self):
        # Were post to wait for an outcome line, it would sit out --timeout.
        tmp = tempfile.mkdtemp(prefix="cml-post-")
        self.addCleanup(shutil.rmtree, tmp, True)
        spool = os.path.join(tmp, "UsageSpool.db")
        kept = run("post", "--key", "2", "--attr", "n=1", "--timeout", "600", "--json",
                   env={"KORVEX_USAGE_URL": closed_port_url("/usage"),
                        "KORVEX_USAGE_SPOOL": spool}, timeout=120)
        self.assertEqual(3, kept.returncode, kept.stderr)
        got = json.loads(kept.stdout)
        self.assertEqual(("kept", 1, spool), (got["outcome"], got["keptBodies"], got["outbox"]))
        self.assertIn("kept in the outbox " + spool, kept.stderr.splitlines()[0])
        # The next process sends what was kept before its own event.
        r = run("post", "--key", "3", env={"KORVEX_USAGE_URL": self.url,
                                           "KORVEX_USAGE_SPOOL": spool})
        self.assertEqual(0, r.returncode, r.stderr)
        with self.subTest("kept event sent next"):
            pend(self, "kept event sent next")
            self.assertEqual(["main_view", "data_retrieval"],
                             [json.loads(b)["eventName"] for b in self.server.bodies])


def start_collector():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Collector)
    server.bodies = []
    server.status = 200
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


class Conventions(unittest.TestCase):
    """Every command with good input, with an input that is missing and with
    bad usage: the exit status, the stream that carries the answer (the other
    one stays empty) and the answer's first line. A case marked "json" runs
    again with --json: the same status, one JSON object on stdout, with an
    "error" member exactly when the plain run answered on stderr. {dir},
    {app}, {dump_dir}, {policy}, {url} and {dead} stand for the fixture's
    places (its paths with drive()); runs start in {dir}."""

    J = "json"
    CASES = [
        # args, settings, status, stream, first line starts with, json too
        (["--version"], {}, 0, "out", "cml (CommonMethodLib) ", None),
        (["-V"], {}, 0, "out", "cml (CommonMethodLib) ", None),
        (["version"], {}, 0, "out", "cml (CommonMethodLib) ", J),
        (["version", "extra"], {}, 2, "err",
         "cml version: The following argument was not expected: extra", J),
        (["help", "post"], {}, 0, "out", "Post one usage event", None),
        (["help", "nosuch"], {}, 2, "err", "cml help: unknown command 'nosuch'", None),
        ([], {}, 2, "err", "Runs the CommonMethodLib services", None),
        (["frobnicate"], {}, 2, "err", "cml: unknown command 'frobnicate'", J),
        (["--nosuch"], {}, 2, "err", "cml: The following argument was not expected: --nosuch", None),

        (["paths", "--app-dir", "{app}", "--component", "Viewer"], {}, 0, "out", "  root ", J),
        (["paths", "--app-dir", "{dir}/nosuch/x", "--component", "Viewer"], {}, 2, "err",
         "cml paths: no such application directory '{dir}/nosuch/x'", J),
        (["paths", "--app-dir", "{app}", "--component", "../x"], {}, 1, "err",
         "cml paths: init would fail: component name '../x'", J),
        (["paths", "--component", "X"], {}, 2, "err", "cml paths: --app-dir is required", J),
        # An unknown option is named before a missing required one.
        (["paths", "--bogus"], {}, 2, "err", "cml paths: The following argument was not expected: --bogus", J),
        (["paths", "--app-dir", "{app}", "--component", "X", "--bogus"], {}, 2, "err",
         "cml paths: The following argument was not expected: --bogus", J),
        (["paths", "--app-dir", "{app}", "--component", "X", "--version-type", "one"], {}, 2,
         "err", "cml paths: Could not convert: --version-type", J),

        (["post", "--key", "KEY_USER_LOGIN", "--attr", "result=ok"],
         {"KORVEX_USAGE_URL": "{url}/usage"}, 0, "out", "delivered (1 body)", J),
        (["post", "--key", "2"], {"KORVEX_USAGE_URL": "{url}/refuse"}, 1, "err",
         "cml post: not delivered: 0 of 1 bodies were accepted", J),
        # A refusal is final with an outbox too: nothing is kept.
        (["post", "--key", "2"], {"KORVEX_USAGE_URL": "{url}/refuse",
                                  "KORVEX_USAGE_SPOOL": "{dir}/refused.db"}, 1, "err",
         "cml post: not delivered: 0 of 1 bodies were accepted", J),
        (["post", "--key", "2"], {"KORVEX_USAGE_URL": "{dead}",
                                  "KORVEX_USAGE_SPOOL": "{dir}/kept.db"}, 3, "err",
         "cml post: kept in the outbox {dir}/kept.db: 1 of 1 bodies, to be sent later", J),
        # Lost to a dead collector without an outbox: no server answered.
        (["post", "--key", "2"], {"KORVEX_USAGE_URL": "{dead}"}, 3, "err",
         "cml post: not delivered: no server answered, and no outbox keeps it", J),
        (["post", "--key", "2"], {}, 2, "err", "cml post: KORVEX_USAGE_URL is not set", J),
        (["post", "--key", "2", "--attr", "a=1"], {"KORVEX_USAGE_REGION": "7"}, 2, "err",
         "cml post: KORVEX_CLOUD_UPLOAD_URL is not set", J),
        (["post"], {}, 2, "err", "cml post: --key is required", J),
        (["post", "--key", "99"], {}, 2, "err", "cml post: unknown key '99'", J),
        (["post", "--key", "0"], {}, 2, "err", "cml post: unknown key '0'", None),
        (["post", "--key", "KEY_NOPE"], {}, 2, "err", "cml post: unknown key", None),
        (["post", "--key", "2", "--attr", "novalue"], {}, 2, "err",
         "cml post: --attr takes NAME=VALUE", J),
        (["post", "--key", "2", "--timeout", "-1"], {}, 2, "err", "cml post: --timeout", None),

        (["enabled"], {"KORVEX_PLATFORM_URL": "{url}/enabled/yes"}, 0, "out", "yes", J),
        (["enabled"], {"KORVEX_PLATFORM_URL": "{url}/enabled/no"}, 1, "out", "no", J),
        (["enabled"], {"KORVEX_PLATFORM_URL": "{url}/missing"}, 3, "err",
         "cml enabled: the platform server could not be asked: ", J),
        (["enabled"], {"KORVEX_PLATFORM_URL": "{dead}"}, 3, "err",
         "cml enabled: the platform server could not be asked: ", J),
        (["enabled"], {}, 2, "err", "cml enabled: KORVEX_PLATFORM_URL is not set", J),
        (["enabled", "extra"], {}, 2, "err",
         "cml enabled: The following argument was not expected: extra", J),
        (["enabled", "--refresh"], {}, 2, "err",
         "cml enabled: The following argument was not expected: --refresh", J),

        (["dump-check", "{dump_dir}"], {}, 0, "out", "yes", J),
        (["dump-check", "--", "-dumps"], {}, 0, "out", "yes", None),  # -- ends the options
        (["dump-check", "{dir}"], {}, 1, "out", "no", J),
        (["dump-check", "{dir}/nosuch"], {}, 2, "err", "cml dump-check: no such directory", J),
        (["dump-check", "{policy}"], {}, 2, "err", "cml dump-check: no such directory", None),
        (["dump-check"], {}, 2, "err", "cml dump-check: DIR is required", J),

        (["dump-policy", "{policy}", "B200"], {}, 0, "out", "yes", J),
        (["dump-policy", "{policy}", "C300"], {}, 1, "out", "no", J),
        (["dump-policy", "{dir}/nosuch.ini", "B200"], {}, 2, "err",
         "cml dump-policy: no such policy file", J),
        (["dump-policy", "{policy}"], {}, 2, "err", "cml dump-policy: MODEL is required", J),

        (["outbox", "--path", "{dir}/none.db"], {}, 0, "out", "path    {dir}/none.db (absent)", J),
        (["outbox", "purge", "--path", "{dir}/none.db"], {}, 0, "out", "0 events removed", J),
        (["outbox"], {"KORVEX_USAGE_SPOOL": "{dir}/none.db"}, 0, "out", "path    {dir}/none.db", J),
        (["outbox", "--path", "{dir}/nosuch/x.db"], {}, 2, "err",
         "cml outbox: no such directory '{dir}/nosuch'", J),
        (["outbox", "--app-dir", "{dir}/nosuch", "--component", "V"], {}, 2, "err",
         "cml outbox: no such application directory", J),
        (["outbox", "--path", "{policy}"], {}, 1, "err",
         "cml outbox: {policy} is not a readable usage outbox", J),
        (["outbox"], {"KORVEX_USAGE_SPOOL": "off"}, 2, "err",
         "cml outbox: KORVEX_USAGE_SPOOL is off", J),
        (["outbox"], {}, 2, "err", "cml outbox: give --path FILE", J),
        (["consent"], {}, 2, "err", "cml consent: give --app-dir DIR or --root DIR", J),
        (["consent", "--root", "{dir}/nosuch"], {}, 2, "err", "cml consent: no such directory", J),
        (["consent", "--root", "{dir}", "--app-dir", "{app}"], {}, 2, "err",
         "cml consent: give --app-dir DIR or --root DIR, not both", J),
        (["consent", "frob", "--root", "{dir}"], {}, 2, "err", "cml consent: ACTION:", J),
        (["consent", "status", "--root", "{dir}/consent"], {}, 0, "out", "consent: ", J),
        (["consent", "give", "--root", "{dir}/consent"], {}, 0, "out", "consent: given", J),
        (["consent", "reset", "--root", "{dir}/consent"], {}, 0, "out", "consent: unknown", J),
        (["consent", "revoke", "--root", "{dir}/consent"], {}, 0, "out", "consent: revoked", J),
        # The choice's file cannot be written where a directory stands.
        (["consent", "revoke", "--root", "{dir}/blocked"], {}, 1, "err",
         "cml consent: the choice could not be stored under {dir}/blocked/", J),
        (["consent", "give", "--app-dir", "{dir}/nosuch"], {}, 2, "err",
         "cml consent: no such application directory", J),
        (["logs", "--app-dir", "{app}", "--component", "Viewer"], {}, 0, "out", "directory  ", J),
        (["logs", "purge", "--app-dir", "{app}", "--component", "Viewer"], {}, 0, "out", "0 files purged", J),
        (["logs", "--app-dir", "{dir}/nosuch", "--component", "V"], {}, 2, "err",
         "cml logs: no such application directory", J),
        (["logs", "--app-dir", "{app}", "--component", "V", "--all"], {}, 2, "err",
         "cml logs: --all goes with purge", J),
        (["logs", "--app-dir", "{app}", "--component", "../x"], {}, 1, "err", "cml logs: init would fail", J),
        (["outbox", "bogus", "--path", "{dir}/none.db"], {}, 2, "err",
         "cml outbox: ACTION: bogus not in {{purge}}", J),
        (["outbox", "--path", "x", "--app-dir", "{app}", "--component", "V"], {}, 2, "err",
         "cml outbox: --path excludes --app-dir", J),

        (["demo", "--app-dir", "{dir}/nosuch/app"], {}, 2, "err",
         "cml demo: no such application directory '{dir}/nosuch/app' (--create makes it)", J),
        (["demo", "--nope"], {}, 2, "err",
         "cml demo: The following argument was not expected: --nope", J),
        (["demo", "extra"], {}, 2, "err",
         "cml demo: The following argument was not expected: extra", J),
    ]

    @classmethod
    def setUpClass(cls):
        cls.server, url = start_collector()
        cls.tmp = tempfile.mkdtemp(prefix="cml-conventions-")
        app = os.path.join(cls.tmp, "Program", "Client") + "/"
        shutil.copytree(FIXTURE, app)
        dump_dir = os.path.join(cls.tmp, "dumps")
        for d in (dump_dir, os.path.join(cls.tmp, "-dumps")):
            os.mkdir(d)
            open(os.path.join(d, "client.DMP"), "w").close()
        policy = os.path.join(cls.tmp, "policy.ini")
        with open(policy, "w") as f:
            f.write("[Model]\nValue = A100,B200\n")
        os.makedirs(os.path.join(cls.tmp, "consent"))
        os.makedirs(os.path.join(cls.tmp, "blocked", "UsageConsent"))
        cls.places = {"dir": drive() + cls.tmp, "app": drive() + app, "dump_dir": drive() + dump_dir,
                      "policy": drive() + policy, "url": url, "dead": closed_port_url("/usage")}

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def fill(self, args, settings):
        return ([a.format(**self.places) for a in args],
                {k: v.format(**self.places) for k, v in settings.items()})

    def test_status_stream_and_first_line(self):
        for args, settings, status, stream, first, json_too in self.CASES:
            pending = " ".join(args[:3]) in WINDOWS_PENDING
            with self.subTest(args=args, settings=settings):
                pend(self, " ".join(args[:3]))
                a, e = self.fill(args, settings)
                r = run(*a, env=e, timeout=60, cwd=self.tmp)
                self.assertEqual(status, r.returncode, r.stdout + r.stderr)
                shown, other = (r.stdout, r.stderr) if stream == "out" else (r.stderr, r.stdout)
                self.assertEqual("", other)
                self.assertTrue(shown.splitlines(), "nothing on std" + stream)
                self.assertTrue(shown.splitlines()[0].startswith(first.format(**self.places)),
                                shown)
            if not json_too or (WINDOWS and pending):
                continue
            with self.subTest(args=args, settings=settings, json=True):
                r = run(*(a + ["--json"]), env=e, timeout=60, cwd=self.tmp)
                self.assertEqual(status, r.returncode, r.stdout + r.stderr)
                got = json.loads(r.stdout)
                self.assertIsInstance(got, dict)
                self.assertEqual(stream == "err", "error" in got, got)
                if stream == "err":
                    self.assertTrue(r.stderr.splitlines()[0].endswith(": " + got["error"]),
                                    r.stderr)
                self.assertNotIn("\t", r.stdout)
                if "\n" in r.stdout.strip():
                    self.assertTrue(r.stdout.splitlines()[1].startswith('  "'), r.stdout)

    def test_help_for_the_tool_and_each_command(self):
        for command in ("", "paths", "post", "enabled", "dump-check", "dump-policy", "demo",
                        "outbox", "consent", "logs", "version", "help"):
            with self.subTest(command=command):
                r = run(*([command, "-h"] if command else ["--help"]))
                self.assertEqual((0, ""), (r.returncode, r.stderr))
                self.assertIn("Usage: cml" + (" " + command if command else ""), r.stdout)
                # CLI11's own notes on options read as glitches: "DIR:DIR", "Excludes:".
                self.assertNotRegex(r.stdout, r"Excludes:|Needs:|[A-Z]+:[A-Z]+")

    def test_json_answers(self):
        cases = [
            (["dump-check", "{dump_dir}", "--json"], {}, {"crashDump": True}),
            (["dump-policy", "{policy}", "A100", "--json"], {}, {"uploadAllowed": True}),
            (["enabled", "--json"], {"KORVEX_PLATFORM_URL": "{url}/enabled/no"}, {"enabled": False}),
            (["enabled", "--json"], {"KORVEX_PLATFORM_URL": "{dead}"}, {"enabled": None}),
            (["post", "--key", "2", "--json"], {"KORVEX_USAGE_URL": "{url}/usage"},
             {"outcome": "delivered", "delivered": True, "bodies": 1, "deliveredBodies": 1,
              "keptBodies": 0, "outbox": None, "reasons": []}),
            (["post", "--key", "2", "--json"], {"KORVEX_USAGE_URL": "{dead}"},
             {"outcome": "dropped", "delivered": False, "bodies": 1, "deliveredBodies": 0,
              "keptBodies": 0, "outbox": None}),
        ]
        for args, settings, expected in cases:
            with self.subTest(args=args):
                a, e = self.fill(args, settings)
                got = json.loads(run(*a, env=e, timeout=60).stdout)
                got.pop("error", None)
                stats = got.pop("stats", None)
                if not expected.get("delivered", True):
                    got.pop("reasons")
                self.assertEqual(expected, got)
                if args[0] == "post" and expected["delivered"]:
                    # The counters add up: one event accepted, one delivered.
                    self.assertEqual((1, 1, 0, 0), (stats["accepted"], stats["delivered"],
                                                    stats["refused"], stats["kept"]))
                elif args[0] == "post":
                    # The fate is the counters' own: dropped, unsent.
                    self.assertEqual((1, 0, 1), (stats["accepted"], stats["delivered"],
                                                 stats["dropped"]["unsent"]))
                    self.assertEqual({"delivered", "refused", "expired", "evicted", "purged"},
                                     set(stats["keptRows"]))

    def test_version_matches_the_json_form(self):
        text = run("--version").stdout.split()[-1]
        got = json.loads(run("version", "--json").stdout)
        self.assertEqual(text, got["version"])
        self.assertEqual(text, "%d.%d.%d" % (got["major"], got["minor"], got["patch"]))

    def test_enabled_verbose_shows_the_library_log(self):
        loud = run("enabled", "--verbose", env={"KORVEX_PLATFORM_URL": closed_port_url("/e")})
        self.assertEqual((3, ""), (loud.returncode, loud.stdout))
        self.assertIn("Couldn't connect", loud.stderr)
        with self.subTest("library record shown"):
            pend(self, "library record shown")
            self.assertIn("bUpLoad = false", loud.stderr)  # the library's own record


class Outbox(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cml-outbox-")
        self.db = os.path.join(self.tmp, "UsageSpool.db")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def outbox(self, *args):
        r = run("outbox", *args, "--path", self.db, "--json")
        self.assertEqual(0, r.returncode, r.stderr)
        return json.loads(r.stdout)

    def test_an_event_kept_during_an_outage_is_counted_and_purged(self):
        self.assertEqual({"path": self.db, "exists": False, "rows": 0, "bytes": 0,
                          "oldestAgeSeconds": None}, self.outbox())
        r = run("post", "--key", "2", "--timeout", "30",
                env={"KORVEX_USAGE_URL": closed_port_url("/usage"), "KORVEX_USAGE_SPOOL": self.db},
                timeout=60)
        self.assertEqual(3, r.returncode, r.stderr)
        report = self.outbox()
        self.assertEqual(1, report["rows"])
        self.assertGreater(report["bytes"], 50)
        self.assertGreaterEqual(report["oldestAgeSeconds"], 0)
        with self.subTest("mode 0600"):
            if WINDOWS:
                self.skipTest("Windows keeps an access list instead (tests/Windows checks it)")
            self.assertEqual(0o600, os.stat(self.db).st_mode & 0o777)
        text = run("outbox", env={"KORVEX_USAGE_SPOOL": self.db})
        self.assertEqual(0, text.returncode)
        self.assertIn("rows    1", text.stdout)
        self.assertEqual({"path": self.db, "removed": 1}, self.outbox("purge"))
        self.assertEqual(0, self.outbox()["rows"])

    def test_the_component_outbox_is_found_without_creating_anything(self):
        app = os.path.join(self.tmp, "Program", "Client") + "/"
        shutil.copytree(FIXTURE, app)
        before = tree(self.tmp)
        r = run("outbox", "--app-dir", app, "--component", "Viewer", "--json")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual(os.path.join(self.tmp, "UserData", "Viewer", "UsageSpool.db"),
                         json.loads(r.stdout)["path"])
        self.assertEqual(before, tree(self.tmp))

    def test_revoke_empties_every_outbox_of_the_default_layout(self):
        app = os.path.join(self.tmp, "Program", "Client") + "/"
        shutil.copytree(FIXTURE, app)
        root = os.path.join(self.tmp, "UserData") + "/"
        for component in ("Viewer", "Player"):
            self.assertEqual(0, run("paths", "--app-dir", app, "--component", component,
                                    "--create").returncode)
        dead = closed_port_url("/usage")

        def keep(outbox, n):
            for _ in range(n):
                r = run("post", "--key", "2", env={"KORVEX_USAGE_URL": dead,
                                                   "KORVEX_USAGE_SPOOL": outbox}, timeout=60)
                self.assertEqual(3, r.returncode, r.stdout + r.stderr)

        def rows(outbox):
            r = run("outbox", "--path", outbox, "--json")
            self.assertEqual(0, r.returncode, r.stderr)
            return json.loads(r.stdout)["rows"]

        viewer, player = root + "Viewer/UsageSpool.db", root + "Player/UsageSpool.db"
        keep(viewer, 2)
        keep(player, 1)
        # A linked directory is not the root's own: its outbox stays. Without
        # the link, the directory is only outside the root.
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.mkdir(elsewhere)
        keep(os.path.join(elsewhere, "UsageSpool.db"), 1)
        with self.subTest("linked directory"):
            if WINDOWS:
                self.skipTest("wine shows the build machine's link as its target and makes none of its own")
            os.symlink(elsewhere, root + "Linked")

        r = run("consent", "revoke", "--app-dir", app, "--json")
        self.assertEqual(0, r.returncode, r.stderr)
        self.assertEqual({"consent": "revoked", "root": root, "removed": 3,
                          "outboxes": [{"path": player, "removed": 1},
                                       {"path": viewer, "removed": 2}]}, json.loads(r.stdout))
        self.assertEqual((0, 0, 1), (rows(viewer), rows(player),
                                     rows(os.path.join(elsewhere, "UsageSpool.db"))))
        self.assertFalse(os.path.exists(root + "cml/UsageSpool.db"))

        # A file of that name that is not an outbox is left as it is and
        # named; the others are emptied all the same.
        keep(viewer, 1)
        other = root + "Log/UsageSpool.db"
        con = sqlite3.connect(other)
        con.execute("CREATE TABLE events(id INTEGER PRIMARY KEY, what TEXT)")
        con.commit()
        con.close()
        r = run("consent", "revoke", "--app-dir", app)
        self.assertEqual(1, r.returncode, r.stdout + r.stderr)
        self.assertEqual(["consent: revoked (%s)" % root, "0 events removed from " + player,
                          "1 event removed from " + viewer, "1 event removed in all"],
                         r.stdout.splitlines())
        self.assertTrue(r.stderr.startswith("cml consent: %s is not a readable usage outbox" % other),
                        r.stderr)
        self.assertEqual(0, rows(viewer))

    def test_a_database_that_is_not_an_outbox_is_left_as_it_is(self):
        # Another program's database with a table of the outbox's name: the
        # store's open would add its schema, and purge would empty the table.
        other = os.path.join(self.tmp, "other.db")
        con = sqlite3.connect(other)
        con.execute("CREATE TABLE events(id INTEGER PRIMARY KEY, what TEXT)")
        con.execute("INSERT INTO events(what) VALUES('keep me')")
        con.commit()
        con.close()
        with open(other, "rb") as f:
            content = f.read()
        for args in (["outbox"], ["outbox", "purge"]):
            with self.subTest(args=args):
                r = run(*args, "--path", other)
                self.assertEqual(1, r.returncode, r.stdout + r.stderr)
                self.assertTrue(r.stderr.startswith("cml outbox: %s is not a readable usage outbox"
                                                    % other), r.stderr)
                with open(other, "rb") as f:
                    self.assertEqual(content, f.read())
                self.assertEqual(["other.db"], os.listdir(self.tmp))


class Demo(unittest.TestCase):
    SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cml-demo-test-")
        self.app = os.path.join(self.tmp, "Korvex", "Client") + "/"

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_demo_reports_every_event_once(self):
        r = run("demo", "--app-dir", self.app, "--create")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        out = r.stdout
        result = out.split("== Result")[1]
        self.assertIn("direct path (region 0): 3 events sent, 3 bodies expected, 3 received: ok",
                      result)
        self.assertIn("cloud  path (region 7): 2 events sent, 3 bodies expected, 3 received: ok",
                      result)
        self.assertIn("every event arrived", result)
        # Three direct-path bodies and three cloud-path bodies (3 + 13 attributes),
        # each shown once, indented with two spaces.
        direct = out.split("== Direct-path bodies received")[1].split("== ")[0]
        cloud = out.split("== Cloud-path bodies received")[1].split("== ")[0]
        self.assertEqual(3, direct.count("POST /usage"))
        self.assertEqual(3, cloud.count("POST /cloud"))
        self.assertNotIn("\t", out)
        for key in ("client_basic_information", "client_startup_efficiency", "user_login"):
            self.assertEqual(1, out.count('"eventName": "%s"' % key), key)
        self.assertEqual(3, out.count('"mainModule": "main_view"'))
        self.assertEqual(13, out.count('"mainModule": "device_upgrade"'))
        self.assertIn("POST /token", out)
        tail = out.split("== Last log records of")[1].split("== ")[0]
        self.assertIn("libcurlUploadSystemData strData = {...}, bRet = 1", tail)
        self.assertIn("src/EventUpload/", tail)

    def test_callers_settings_are_ignored_and_everything_stays_in_the_app_dir(self):
        elsewhere = os.path.join(self.tmp, "elsewhere")
        os.mkdir(elsewhere)
        hostile = {"KORVEX_USAGE_URL": closed_port_url("/usage"),
                   "KORVEX_USAGE_URL_0": closed_port_url("/usage"),
                   "KORVEX_CLOUD_TOKEN_URL": closed_port_url("/token"),
                   "KORVEX_DATA_ROOT": os.path.join(elsewhere, "UserData"),
                   "KORVEX_USAGE_SPOOL": os.path.join(elsewhere, "spool.db"),
                   "SYSTEMDRIVE": "/"}
        r = run("demo", "--app-dir", self.app, "--create", "--json", env=hostile)
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        got = json.loads(r.stdout)
        self.assertTrue(got["ok"])
        self.assertEqual(drive() + self.app + "UserData/", got["dataRoot"])  # made absolute
        self.assertEqual([("direct", 3, 3), ("cloud", 3, 3)],
                         [(p["path"], p["expected"], p["received"]) for p in got["paths"]])
        self.assertEqual([], os.listdir(elsewhere))
        self.assertEqual(["Korvex"], sorted(set(os.listdir(self.tmp)) - {"elsewhere"}))

    def test_no_absolute_source_path_in_any_log_record(self):
        r = run("demo", "--app-dir", self.app, "--create", "--verbose")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        # A source location as the layout prints it: "name.cpp:47".
        absolute = re.compile(r"(^|[\s\[(])/\S*\.(cpp|cc|c|h|hpp):\d+")
        logs = os.path.join(self.app, "UserData", "Log")
        files = [os.path.join(d, f) for d, _, names in os.walk(logs) for f in names]
        self.assertTrue(files)
        for path in files:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            with self.subTest(log=path):
                self.assertNotIn(self.SOURCE_ROOT, text)
                self.assertIsNone(absolute.search(text))
        self.assertIn("src/EventUpload/", r.stdout)  # the whole log, relative paths


class ManPage(unittest.TestCase):
    """The installed page documents every command with each of its options
    and every setting of the settings table, and names no file that is not
    installed."""

    README = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), "docs", "settings.md")

    def test_every_command_option_and_setting(self):
        page = os.environ.get("CML_MAN_PAGE")
        if not page:
            self.skipTest("no man page in this build")
        with open(page) as f:
            text = f.read().replace("\\-", "-")
        self.assertNotIn("README", text)
        top = run("--help").stdout
        listed = top.split("Commands:")[1].split("Exit status")[0]
        commands = re.findall(r"^  (\S+) {2,}", listed, re.M)
        self.assertIn("outbox", commands)
        for command in commands:
            if command == "help":
                continue
            with self.subTest(command=command):
                section = text.split('.SS "cml %s"' % command)[1].split(".SS ")[0]
                for option in set(re.findall(r"--[a-z][a-z-]*", run(command, "--help").stdout)):
                    self.assertIn(option, section)
        environment = text.split(".SH ENVIRONMENT")[1].split(".SH ")[0]
        with open(self.README) as f:
            readme = f.read()
        rows = [line for line in readme.split("## Settings")[1].split("\n## ")[0].splitlines()
                if line.startswith("| `")]
        settings = set(re.findall(r"`(KORVEX_[A-Z_]+?)(?:_<N>)?`", "\n".join(rows)))
        self.assertGreater(len(settings), 10)
        for name in settings:
            self.assertIn(name, environment, "not in ENVIRONMENT")


class Completion(unittest.TestCase):
    """The bash completion file offers every command and every option of
    each command's help."""

    FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), "tools", "completion", "cml")

    def test_every_command_and_option(self):
        with open(self.FILE) as f:
            text = f.read()
        listed = run("--help").stdout.split("Commands:")[1].split("Exit status")[0]
        commands = re.findall(r"^  (\S+) {2,}", listed, re.M)
        offered = re.search(r'local commands="([^"]*)"', text).group(1).split()
        self.assertEqual(sorted(commands), sorted(offered))
        for command in commands:
            if command == "help":
                continue
            with self.subTest(command=command):
                branch = re.search(r"^    %s\)(.*?);;" % re.escape(command), text, re.M | re.S)
                self.assertIsNotNone(branch)
                for option in set(re.findall(r"--[a-z][a-z-]*", run(command, "--help").stdout)):
                    if option not in ("--help", "--json", "--version"):
                        self.assertIn(option, branch.group(1))


def main():
    global CML, FIXTURE, WINDOWS
    args, emulator = sys.argv[1:], []
    if "--" in args:
        args, emulator = args[:args.index("--")], args[args.index("--") + 1:]
    CML, FIXTURE = emulator + [os.path.abspath(args[0])], os.path.abspath(args[1])
    WINDOWS = args[0].lower().endswith(".exe")
    unittest.main(argv=[sys.argv[0]] + args[2:], verbosity=2)


if __name__ == "__main__":
    main()
