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


class Paths(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cml-tool-")
        self.app = os.path.join(self.tmp, "Program", "Client") + "/"
        shutil.copytree(FIXTURE, self.app)

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def test_json_fields(self):
        r = run("paths", "--app-dir", self.app, "--component", "Viewer", "--json")
        self.assertEqual(0, r.returncode, r.stderr)
        got = json.loads(r.stdout)
        root = os.path.join(self.tmp, "UserData") + "/"
        expected = {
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
        self.assertEqual(sorted(expected), sorted(got))
        for key, value in expected.items():
            self.assertEqual(value, got[key], key)
        for key in ("component", "log", "dump", "capture", "video", "cert", "upgrade", "import"):
            self.assertTrue(os.path.isdir(got[key]), key)

    def test_text_output_is_aligned(self):
        r = run("paths", "--app-dir", self.app, "--component", "Viewer")
        self.assertEqual(0, r.returncode, r.stderr)
        lines = r.stdout.splitlines()
        self.assertGreaterEqual(len(lines), 15)
        columns = {line.index("/") for line in lines if "/" in line}
        self.assertEqual(1, len(columns), r.stdout)

    def test_init_failure_is_one_clear_line(self):
        r = run("paths", "--app-dir", self.app, "--component", "Viewer", "--version-type", "2")
        self.assertEqual(1, r.returncode)
        self.assertEqual("", r.stdout)
        self.assertEqual(1, len(r.stderr.strip().splitlines()), r.stderr)
        self.assertIn("init failed", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.tmp, "UserData")))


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
