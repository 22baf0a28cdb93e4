#!/usr/bin/env python3
"""End-to-end checks of the cml command-line tool.

Usage: tool_test.py CML_BINARY FIXTURE_DIR [unittest arguments]
"""
import http.server
import json
import os
import socket
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

CML = None
FIXTURE = None

# The environment of every run: no system drive, so the data root lies two
# levels above the application directory; no outside service is named.
BASE_ENV = {k: v for k, v in os.environ.items()
            if not k.startswith("KORVEX_") and k not in ("SYSTEMDRIVE", "USERPROFILE")}


def run(*args, env=None, timeout=180):
    e = dict(BASE_ENV)
    e.update(env or {})
    return subprocess.run([CML, *args], capture_output=True, text=True, env=e, timeout=timeout)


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

    def test_data_root_override(self):
        data = os.path.join(self.tmp, "home", "korvex", "UserData")
        os.makedirs(os.path.dirname(data))
        got = self.paths("--create", env={"KORVEX_DATA_ROOT": data})
        self.assertEqual("KORVEX_DATA_ROOT", got["rootRule"])
        self.assertEqual(data + "/", got["root"])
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
    # relative to a fresh temporary directory ("{tmp}").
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
         {"KORVEX_DATA_ROOT": "{tmp}/none/UserData"},
         ["cannot create directory {tmp}/none/UserData/: No such file or directory"]),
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
                            env={k: v.format(tmp=self.tmp) for k, v in env.items()})
                    self.assertEqual(1, r.returncode, r.stdout + r.stderr)
                    self.assertEqual("", r.stdout)
                    lines = r.stderr.strip().splitlines()
                    self.assertEqual(1, len(lines), r.stderr)
                    self.assertIn("init failed: " if create else "init would fail: ", lines[0])
                    for part in parts:
                        self.assertIn(part.format(tmp=self.tmp), lines[0])
                    if not create:
                        self.assertEqual(before, tree(self.tmp))


class Errors(unittest.TestCase):
    CASES = [
        (["frobnicate"], 2, "unknown command"),
        (["paths", "--bogus"], 2, "unknown option '--bogus'"),
        (["paths", "--component", "X"], 2, "--app-dir is required"),
        (["paths", "--app-dir", "/tmp", "--component", "X", "--version-type", "one"], 2,
         "whole number"),
        (["post"], 2, "--key is required"),
        (["post", "--key", "KEY_NOPE"], 2, "unknown key"),
        (["post", "--key", "2", "--attr", "novalue"], 2, "NAME=VALUE"),
        (["dump-check"], 2, "expects one directory"),
        (["dump-policy", "only-one"], 2, "expects a policy file and a model"),
        (["enabled", "--refresh=yes"], 2, "takes no value"),
        (["demo", "--nope"], 2, "unknown option"),
    ]

    def test_errors_are_one_line_on_stderr(self):
        for args, status, text in self.CASES:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(status, r.returncode, r.stderr)
                self.assertEqual("", r.stdout)
                lines = r.stderr.strip().splitlines()
                self.assertEqual(1, len(lines), r.stderr)
                self.assertIn(text, lines[0])

    def test_help_for_the_tool_and_each_command(self):
        for command in ("", "paths", "post", "enabled", "dump-check", "dump-policy", "demo"):
            with self.subTest(command=command):
                r = run(*([command, "--help"] if command else ["--help"]))
                self.assertEqual(0, r.returncode)
                self.assertIn("usage: cml", r.stdout)


class Collector(http.server.BaseHTTPRequestHandler):
    """Records each POST body; answers with the status the server holds."""

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.server.bodies.append(self.rfile.read(length).decode())
        self.send_response(self.server.status)
        self.send_header("Content-Length", "0")
        self.end_headers()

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
        lines = r.stdout.strip().splitlines()
        self.assertEqual("not delivered: 0 of 1 bodies were accepted", lines[0])
        self.assertIn("404", r.stdout)
        self.assertEqual(1, len(self.server.bodies))  # a 404 is not retried

    def test_dead_server_gives_up_in_bounded_time(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            dead = "http://127.0.0.1:%d/usage" % s.getsockname()[1]
        r = run("post", "--key", "2", env={"KORVEX_USAGE_URL": dead}, timeout=60)
        self.assertEqual(1, r.returncode)
        self.assertIn("not delivered", r.stdout)
        self.assertIn("Couldn't connect", r.stdout)


class CrashQuestions(unittest.TestCase):
    def test_dump_check_and_policy(self):
        with tempfile.TemporaryDirectory() as d:
            self.assertEqual("no", run("dump-check", d).stdout.strip())
            open(os.path.join(d, "crash.DMP"), "w").close()
            self.assertEqual("yes", run("dump-check", d).stdout.strip())
            policy = os.path.join(d, "policy.ini")
            with open(policy, "w") as f:
                f.write("[Model]\nValue = A100,B200\n")
            self.assertEqual("yes", run("dump-policy", policy, "B200").stdout.strip())
            self.assertEqual("no", run("dump-policy", policy, "C300").stdout.strip())


class Demo(unittest.TestCase):
    def test_demo_reports_every_event(self):
        r = run("demo")
        self.assertEqual(0, r.returncode, r.stdout + r.stderr)
        out = r.stdout
        self.assertIn("every event arrived", out)
        # Three direct-path bodies and three cloud-path bodies (3 + 13 attributes).
        direct = out.split("== Direct-path bodies received")[1].split("== ")[0]
        cloud = out.split("== Cloud-path bodies received")[1].split("== ")[0]
        self.assertEqual(3, direct.count("POST /usage"))
        self.assertEqual(3, cloud.count("POST /cloud"))
        for key in ("client_basic_information", "client_startup_efficiency", "user_login"):
            self.assertIn('"eventName":\t"%s"' % key, direct)
        self.assertEqual(3, cloud.count('"mainModule":\t"main_view"'))
        self.assertEqual(13, cloud.count('"mainModule":\t"device_upgrade"'))
        self.assertIn("POST /token", out)
        self.assertIn("libcurlUploadSystemData strData", out)  # lines from the log file


def main():
    global CML, FIXTURE
    CML, FIXTURE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
