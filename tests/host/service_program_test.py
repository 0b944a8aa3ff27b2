"""The program without its window, from the outside: it starts with no display
at all, logs in from its settings, logs its chat history on standard output,
refuses a loose password file or a password in the settings, ends with 78 when
the world refuses its log-in for good and with another status when its page's
port is taken, logs in again by itself when the universe server is killed and
started again (the operator page saying so), logs a practice match's words
and frags, shows a restored match's frags, and logs out with status 0 on
SIGTERM and SIGINT.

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
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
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


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Page:
    """The page's server as a script reaches it, with the operator's session."""

    def __init__(self, port):
        self.base = f"127.0.0.1:{port}"
        self.cookie = self.csrf = ""

    def ask(self, method, path, body=None):
        c = http.client.HTTPConnection(self.base, timeout=10)
        headers = {"Host": self.base, "Origin": f"http://{self.base}",
                   "Content-Type": "application/json", "Cookie": self.cookie,
                   "X-CSRF-Token": self.csrf}
        c.request(method, path, body=json.dumps(body) if body is not None else None,
                  headers=headers)
        r = c.getresponse()
        answer = (r.status, r.getheader("Set-Cookie") or "", json.loads(r.read() or b"{}"))
        c.close()
        return answer

    def log_in(self, token):
        status, cookie, answer = self.ask("POST", "/operator/login", {"name": "ops", "secret": token})
        assert status == 200, answer
        self.cookie, self.csrf = cookie.split(";")[0], answer["csrf"]

    def act(self, **body):
        status, _, answer = self.ask("POST", "/operator/act", body)
        assert status == 200, answer
        return answer

    def state(self):
        status, _, state = self.ask("GET", "/operator/state")
        assert status == 200, state
        return state

    def wait_state(self, condition, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            state = self.state()
            if condition(state):
                return state
            time.sleep(0.2)
        return None


def token_of(lines):
    return next(l.split("shown this once: ")[1] for l in lines.seen if "shown this once: " in l)


def frags_of(lines):
    return [json.loads(l.split(" frag ", 1)[1]) for l in lines.seen if re.match(r"^\S+ frag \{", l)]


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

    def fake_universe(self, port=0, answers=()):
        command = [FAKE, "--port", str(port)]
        for answer in answers:
            command += ["--answer", answer]
        p = subprocess.Popen(command, stdin=subprocess.PIPE,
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

    def test_a_log_in_the_world_refuses_for_good_ends_with_78(self):
        password = os.path.join(self.dir, "bot-password")
        with open(password, "w") as f:
            f.write(SECRET + "\n")
        os.chmod(password, 0o600)
        cases = [
            # A misspelt key: the password file is never read, the world says no.
            ("wrong password", ["login=20"], {"botPaswordFile": password},
             ["Error20, wrong citizen number or password", "botPasswordFile"],
             "Setting \"botPaswordFile\" is unknown and is ignored. Did you mean botPasswordFile?"),
            ("no such world", ["enter=30"], {"botPasswordFile": password, "botWorld": "Arean"},
             ["Error30, that server has no world \"Arean\"", "botWorld"], None),
        ]
        for what, answers, keys, told, note in cases:
            with self.subTest(what):
                fake, port = self.fake_universe(answers=answers)
                self.settings(universeHost=f"127.0.0.1:{port}", **keys)
                p, lines = self.start()
                status = p.wait(timeout=20)
                lines.drain(1)
                stderr = p.stderr.read().decode()
                self.assertEqual(status, 78, lines.seen)
                for part in told + ["Trying again cannot mend that"]:
                    self.assertIn(part, stderr)
                    self.assertTrue(any("notice " in l and part in l for l in lines.seen), lines.seen)
                if note:
                    self.assertTrue(any(note in l for l in lines.seen), lines.seen)
                # The world's own reason, and no attempt announced after it.
                self.assertTrue(any("Could not log in at" in l for l in lines.seen), lines.seen)
                self.assertFalse(any("Logging in again" in l for l in lines.seen), lines.seen)
                self.assert_clean(lines, stderr.encode())
                fake.kill()
                fake.wait(timeout=10)

    def test_a_page_that_cannot_be_served_ends_the_program(self):
        with open(os.path.join(ROOT, "deploy", "tarnel-referee.service")) as f:
            unit = f.read()
        kept_down = re.search(r"^RestartPreventExitStatus=(.*)$", unit, re.M).group(1).split()
        self.assertIn("Restart=on-failure", unit)
        taken = socket.socket()
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        token_file = os.path.join(self.config, "Tarnel", "operator-token")
        cases = [
            ("port taken", {"scoreboardPort": str(port)}, "cannot be used", False),
            ("no IP address", {"scoreboardPort": str(free_port()), "scoreboardAddress": "localhost"},
             "is not an IP address", True),
            ("half of TLS", {"scoreboardPort": str(free_port()), "tlsKeyFile": "/nonexistent"},
             "HTTPS needs both", True),
        ]
        try:
            for what, keys, told, lasting in cases:
                with self.subTest(what):
                    self.settings(**keys)
                    p, lines = self.start({"TARNEL_BOT_PASSWORD": SECRET})
                    status = p.wait(timeout=15)
                    lines.drain(1)
                    stderr = p.stderr.read().decode()
                    if lasting:
                        self.assertEqual(status, 78, lines.seen)
                    else:
                        # systemd starts it again: not a status the unit keeps down.
                        self.assertNotEqual(status, 0)
                        self.assertNotIn(str(status), kept_down)
                    self.assertTrue(any(told in l for l in lines.seen), lines.seen)
                    self.assertIn("scoreboard page", stderr)
                    self.assertFalse(any("works on without it" in l for l in lines.seen), lines.seen)
                    self.assertFalse(any("Successfully Logged" in l for l in lines.seen))
                    self.assertFalse(any("shown this once" in l for l in lines.seen), lines.seen)
                    self.assertFalse(os.path.exists(token_file), "a token for no console")
        finally:
            taken.close()

    def practice(self, frag_limit, **keys):
        """Six practice players and the page; a match to frag_limit begun from the page."""
        page_port = free_port()
        self.settings(practicePlayers="6", scoreboardPort=str(page_port), **keys)
        p, lines = self.start({"TARNEL_BOT_PASSWORD": SECRET})
        self.assertTrue(lines.wait_for("chat Successfully Logged into Arena"), lines.seen)
        page = Page(page_port)
        page.log_in(token_of(lines))
        if frag_limit:
            page.act(control="optFrag")
            page.act(control="edit", box="txtFrag", text=str(frag_limit))
            page.act(control="cmdStart")
        return p, lines, page

    def test_the_log_follows_a_practice_match(self):
        p, lines, _ = self.practice(3)
        self.assertTrue(lines.wait_for(" say Game Over. ", 120), lines.seen[-20:])
        lines.drain(1)
        said = [l.split(" say ", 1)[1] for l in lines.seen if " say " in l]
        self.assertIn("The Field is open, shooting starts in 5 seconds!", said)
        self.assertIn("Open Fire!", said)
        winner_line = next(s for s in said if s.startswith("Game Over. "))
        self.assertEqual(said[said.index(winner_line) + 1].split(": ")[0] != "", True)
        frags = frags_of(lines)
        self.assertGreaterEqual(len(frags), 3)
        last = frags[-1]
        self.assertEqual(last["shooterKills"], 3)
        self.assertEqual(winner_line, f"Game Over. {last['shooter']} has won the match.")
        # Each frag's whispers carry the counters its frag line gives.
        whispers = [l.split(" whisper to ", 1)[1] for l in lines.seen if " whisper to " in l]
        for frag in frags:
            self.assertTrue(any(w.endswith(
                f": You just fragged {frag['victim']}. Your current score is "
                f"{frag['shooterKills']} kills, {frag['shooterDeaths']} deaths.") and
                w.startswith(frag["shooter"] + "(") for w in whispers), frag)
        self.assertEqual(self.stop(p, lines, signal.SIGTERM), 0)
        self.assert_clean(lines, p.stderr.read())

    def test_the_operator_page_shows_the_connection(self):
        fake, port = self.fake_universe()
        page_port = free_port()
        self.settings(universeHost=f"127.0.0.1:{port}", scoreboardPort=str(page_port))
        p, lines = self.start()
        self.assertTrue(lines.wait_for("chat Successfully Logged into Arena"), lines.seen)
        page = Page(page_port)
        page.log_in(token_of(lines))
        state = page.state()
        connection = state["connection"]
        self.assertEqual((connection["state"], connection["world"], connection["nextAttempt"]),
                         ("loggedIn", "Arena", None))
        logged_in_at = connection["since"]
        self.assertLessEqual(abs(logged_in_at - time.time() * 1000), 60000)

        fake.kill()
        fake.wait(timeout=10)
        lost = page.wait_state(lambda s: s["connection"]["state"] == "lost"
                               and s["connection"]["attempt"] == 2)
        self.assertIsNotNone(lost, page.state())
        self.assertGreater(lost["connection"]["since"], logged_in_at)
        self.assertGreater(lost["connection"]["nextAttempt"], lost["connection"]["since"])
        self.assertIn("Could not log in", lost["connection"]["reason"])
        self.assertEqual(lost["newest"], lost["boxes"]["txtChatF"], "true while the world is away")

        fake, again = self.fake_universe(port)
        self.assertEqual(again, port)
        back = page.wait_state(lambda s: s["connection"]["state"] == "loggedIn", 30)
        self.assertIsNotNone(back, page.state())
        self.assertGreater(back["connection"]["since"], lost["connection"]["since"])
        # The window's box keeps the attempt; the page leaves it out, stale.
        self.assertRegex(back["boxes"]["txtChatF"], r"^Logging in again to Arena \(attempt \d+\)\.$")
        self.assertEqual(back["newest"], "")
        self.assertEqual(back["history"][-1], "Successfully Logged into Arena")
        self.assertEqual(self.stop(p, lines, signal.SIGTERM), 0)
        self.assert_clean(lines, p.stderr.read())

    def test_a_restored_match_shows_its_frags(self):
        p, lines, page = self.practice(500)
        page_port = int(page.base.split(":")[1])
        self.assertTrue(lines.wait_for(" frag {", 90, count=3), lines.seen[-20:])
        p.kill()  # no log-out, no ending: the league keeps it running
        p.wait(timeout=10)
        frags = frags_of(lines)

        self.settings(practicePlayers="6", scoreboardPort=str(page_port), restoreMatch="yes")
        p, lines = self.start({"TARNEL_BOT_PASSWORD": SECRET})
        self.assertTrue(lines.wait_for("Match restored, paused"), lines.seen)
        self.assertTrue(lines.wait_for("chat Successfully Logged into Arena"), lines.seen)
        deadline = time.monotonic() + 20
        while True:  # the practice players arrive over a few seconds
            status, _, shown = Page(page_port).ask("GET", "/state.json")
            self.assertEqual(status, 200)
            if len(shown["players"]) == 6 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        kills = sum(player["kills"] for player in shown["players"])
        # What the league had committed when the program died: a prefix of the frags logged.
        self.assertGreaterEqual(kills, 2, shown)
        expected = [f"{f['shooter']} fragged {f['victim']}." for f in frags[:kills]][-10:]
        self.assertEqual(shown["feed"], expected[::-1], shown)
        self.assertEqual(shown["status"]["phase"], "paused")
        # Each practice player back in the world hears once that it waits for the host.
        self.assertTrue(lines.wait_for("Game is paused. It resumes when the host says so.", 15))
        lines.drain(2)
        told = [l for l in lines.seen if l.endswith(": Game is paused. It resumes when the host says so.")]
        self.assertEqual(len(told), len(set(l.split(" whisper to ")[1] for l in told)), told)
        self.assertEqual(self.stop(p, lines, signal.SIGTERM), 0)
        self.assert_clean(lines, p.stderr.read())

    def test_the_documented_requests_work_as_written(self):
        with open(os.path.join(ROOT, "docs", "operator-console.md")) as f:
            doc = f.read()
        section = doc.split("\n## Requests\n", 1)[1].split("\n## ", 1)[0]
        script = "\n".join(re.findall(r"^```sh\n(.*?)^```$", section, re.M | re.S))
        example = json.loads(re.search(r"^```json\n(\{\n  \"program\".*?)^```$", section, re.M | re.S).group(1))
        p, lines, page = self.practice(None)
        page_port = int(page.base.split(":")[1])
        token = token_of(lines)
        # The shell's own BASE and TOKEN; every other line as the page has it.
        script, given = re.subn(r"^BASE=.*$", f"BASE=http://127.0.0.1:{page_port}", script, flags=re.M)
        script, taken = re.subn(r"^TOKEN=.*$", f"TOKEN='{token}'", script, flags=re.M)
        self.assertEqual((given, taken), (1, 1))
        work = os.path.join(self.dir, "work")
        os.makedirs(work)
        with open(os.path.join(work, "bot-password"), "w") as f:
            f.write(SECRET + "\n")
        ran = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=work,
                             capture_output=True, timeout=120, env={"PATH": os.environ["PATH"]})
        out = ran.stdout.decode()
        self.assertEqual(ran.returncode, 0, out + ran.stderr.decode())
        answers = [json.loads(l) for l in out.splitlines() if l.startswith("{\"")]
        self.assertTrue(any(a.get("done") and a.get("avatar") == "8" for a in answers), answers)
        self.assertIn("The league holds no match that did not end.", out)
        self.assertIn('"state": "loggedIn"', out)
        for action in ("Log in to the operator console from 127.0.0.1", "Start Game", "Pause Game",
                       "Resume Game", "End Game", "New Game", "Say", "Teleport", "Log Out",
                       "Log In", "Log out of the operator console"):
            self.assertTrue(lines.wait_for(f"action page cron: {action}", 5), action)
        self.assertTrue(lines.wait_for("chat [Ref]:    Next match in five minutes."), lines.seen[-10:])
        self.assertTrue(lines.wait_for("chat Successfully Logged into arena"), lines.seen[-10:])

        # The state holds every member the example shows.
        state = page.state()
        self.assertLessEqual(set(example), set(state), set(example) - set(state))
        self.assertLessEqual(set(example["connection"]), set(state["connection"]))
        self.assertEqual(self.stop(p, lines, signal.SIGTERM), 0)
        self.assert_clean(lines, p.stderr.read())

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
