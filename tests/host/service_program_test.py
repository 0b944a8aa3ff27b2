"""The program without its window, from the outside: it starts with no display
at all, logs in from its settings, logs its chat history on standard output,
refuses a loose password file or a password in the settings, logs in again
by itself when the universe server is killed and started again, and logs out
with status 0 on SIGTERM and SIGINT.

usage: service_program_test.py PROGRAM FAKE_UNIVERSE
"""
import http.client
import json
import os
import queue
import socket
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

PROGRAM = FAKE = None
SECRET = "s3cret-pw-7781"
LINE = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [a-z]+ ")
BASE = {"botCitizen": "318", "botName": "Ref", "botWorld": "Arena",
        "botPosition": "0 0.5 0 270", "practicePlayers": "0", "scoreboardPort": "0"}


def bare_environment(config):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARNEL_BOT_PASSWORD")}
    env["XDG_CONFIG_HOME"] = config
    # The service keeps a league by default: in the test's folder, never the user's.
    env["XDG_DATA_HOME"] = os.path.join(os.path.dirname(config), "data")
    return env


class Lines:
    """A process's output lines, read on a thread so every wait is bounded."""

    def __init__(self, stream):
        self.seen = []
        self._queue = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for raw in stream:
            self._queue.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self._queue.put(None)

    def wait_for(self, text, seconds=15, count=1):
        deadline = time.monotonic() + seconds
        while sum(text in line for line in self.seen) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            try:
                line = self._queue.get(timeout=left)
            except queue.Empty:
                return False
            if line is None:
                return False
            self.seen.append(line)
        return True

    def drain(self, seconds=2):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                line = self._queue.get(timeout=0.1)
            except queue.Empty:
                continue
            if line is None:
                return
            self.seen.append(line)


class Service(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnel-service-")
        self.config = os.path.join(self.dir, "config")
        os.makedirs(os.path.join(self.config, "Tarnel"))
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait(timeout=10)
        shutil.rmtree(self.dir, ignore_errors=True)

    def settings(self, **keys):
        values = dict(BASE)
        values.update(keys)
        with open(os.path.join(self.config, "Tarnel", "tarnel.conf"), "w") as f:
            f.write("[General]\n")
            for k, v in values.items():
                if v is not None:
                    f.write(f"{k}={v}\n")

    def start(self, extra_env=None):
        env = bare_environment(self.config)
        env.update(extra_env or {})
        p = subprocess.Popen([PROGRAM, "--headless"], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, env=env,
                             cwd=self.dir)
        self.processes.append(p)
        return p, Lines(p.stdout)

    def fake_universe(self, port=0):
        p = subprocess.Popen([FAKE, "--port", str(port)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.processes.append(p)
        got = int(p.stdout.readline().decode().strip() or 0)
        self.assertNotEqual(got, 0, "the fake universe could not listen")
        return p, got

    def stop(self, p, lines, sig):
        p.send_signal(sig)
        status = p.wait(timeout=15)
        lines.drain(1)
        return status

    def assert_clean(self, lines, stderr=b""):
        for line in lines.seen:
            self.assertRegex(line, LINE)
            self.assertNotIn(SECRET, line)
        self.assertNotIn(SECRET.encode(), stderr)

    def test_starts_without_a_display_and_logs_out_on_each_signal(self):
        for sig, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(signal=name):
                self.settings()
                p, lines = self.start({"TARNEL_BOT_PASSWORD": SECRET})
                self.assertTrue(lines.wait_for("action service: Log In"), lines.seen)
                self.assertTrue(lines.wait_for("chat Successfully Logged into Arena"), lines.seen)
                self.assertEqual(self.stop(p, lines, sig), 0)
                self.assertTrue(any(f"chat Logging Out ({name})." in l for l in lines.seen))
                self.assertTrue(any(f"action signal {name}: Close" in l for l in lines.seen))
                self.assert_clean(lines, p.stderr.read())

    def test_refuses_what_would_give_the_password_away(self):
        loose = os.path.join(self.dir, "loose")
        fifo = os.path.join(self.dir, "fifo")
        with open(loose, "w") as f:
            f.write(SECRET + "\n")
        os.chmod(loose, 0o644)
        os.mkfifo(fifo, 0o600)
        cases = [
            ("loose password file", {"botPasswordFile": loose},
             f"Password file {loose} may be read or written by group or others (mode 0644)"),
            ("a FIFO", {"botPasswordFile": fifo},
             f"Password file {fifo} is a FIFO, not a regular file: it is not used."),
            ("password in the settings", {"botPassword": SECRET},
             "The settings file holds a password"),
            ("a bad entry", {"botCitizen": "abc"}, "Citizen Number"),
        ]
        for what, keys, message in cases:
            with self.subTest(what):
                self.settings(**keys)
                p, lines = self.start()
                status = p.wait(timeout=15)
                lines.drain(1)
                stderr = p.stderr.read()
                self.assertEqual(status, 78, lines.seen)
                self.assertIn(message, stderr.decode(), what)
                self.assertTrue(any("notice " in l and message in l for l in lines.seen),
                                lines.seen)
                self.assertFalse(any("Successfully Logged" in l for l in lines.seen))
                self.assert_clean(lines, stderr)

    def test_logs_in_again_when_the_universe_comes_back(self):
        fake, port = self.fake_universe()
        self.settings(universeHost=f"127.0.0.1:{port}")
        p, lines = self.start()
        self.assertTrue(lines.wait_for("chat Successfully Logged into Arena"), lines.seen)
        fake.kill()
        fake.wait(timeout=10)
        self.assertTrue(lines.wait_for("Lost the connection"), lines.seen)
        self.assertTrue(lines.wait_for("chat Logging in again in 2 s."), lines.seen)
        self.assertTrue(lines.wait_for("Logging in again to Arena (attempt 1)."), lines.seen)
        fake, again = self.fake_universe(port)
        self.assertEqual(again, port)
        self.assertTrue(lines.wait_for("chat Successfully Logged into Arena", 30, count=2),
                        lines.seen)
        self.assertEqual(self.stop(p, lines, signal.SIGTERM), 0)
        self.assert_clean(lines, p.stderr.read())

    def test_the_operator_console_works_against_a_universe_server(self):
        fake, port = self.fake_universe()
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            page = probe.getsockname()[1]
        self.settings(universeHost=f"127.0.0.1:{port}", scoreboardPort=str(page))
        p, lines = self.start({"XDG_DATA_HOME": os.path.join(self.dir, "data")})
        self.assertTrue(lines.wait_for("chat Successfully Logged into Arena"), lines.seen)
        token = next(l.split("shown this once: ")[1] for l in lines.seen if "shown this once: " in l)
        base = f"127.0.0.1:{page}"

        def ask(method, path, body=None, cookie="", csrf=""):
            c = http.client.HTTPConnection(base, timeout=10)
            headers = {"Host": base, "Origin": f"http://{base}", "Content-Type": "application/json",
                       "Cookie": cookie, "X-CSRF-Token": csrf}
            c.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
            r = c.getresponse()
            answer = (r.status, r.getheader("Set-Cookie") or "", json.loads(r.read() or b"{}"))
            c.close()
            return answer

        status, cookie, answer = ask("POST", "/operator/login", {"name": "ops", "secret": token})
        self.assertEqual(status, 200, answer)
        cookie, csrf = cookie.split(";")[0], answer["csrf"]
        ask("POST", "/operator/act", {"control": "edit", "box": "txtTime", "text": "x"}, cookie, csrf)
        status, _, answer = ask("POST", "/operator/act", {"control": "cmdStart"}, cookie, csrf)
        self.assertEqual(status, 200)
        self.assertTrue(answer["notices"] and "Time Limit" in answer["notices"][0], answer)
        ask("POST", "/operator/act", {"control": "say", "text": "hello universe"}, cookie, csrf)
        status, _, state = ask("GET", "/operator/state", None, cookie)
        self.assertEqual(status, 200)
        self.assertIn("Arena", state["caption"])
        self.assertEqual(state["match"]["status"]["phase"], "waiting")
        self.assertEqual(state["words"][-1]["what"], "hello universe")
        self.assertTrue(lines.wait_for("action page ops: Say"), lines.seen)
        self.assertEqual(self.stop(p, lines, signal.SIGTERM), 0)
        self.assertFalse(any(csrf in l or cookie.split("=")[1] in l for l in lines.seen))
        self.assert_clean(lines, p.stderr.read())


if __name__ == "__main__":
    PROGRAM, FAKE = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
