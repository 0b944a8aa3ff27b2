"""The referee as a service against a real Luanti world: `tarnelzone
--headless`, with no display at all, logs in from its settings by itself
once the world's server (started after it) is up; an operator in the world
starts the match by whispering, a real frag counts, and the Luanti server
is killed mid-match and started again on the same ports and world: the
service logs in again by itself, each player back is told once that the
match waits for the host, the operator resumes, and the counters are as
they were. SIGTERM logs it out with status 0.

  service_match_test.py PROGRAM   (PROGRAM: tarnelzone)

Two real clients under their own Xvfb play, driven by xdotool; what each
was shown comes from the recorder mod. A second protocol connection, the
marshal, puts them on their marks inside the safe zone."""

import os
import re
import signal
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import require, SERVER, CLIENT, Bot, Client, Server, wait_for  # noqa: E402

require(SERVER, CLIENT, "Xvfb", "xdotool")
PROGRAM = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else ""
if not os.access(PROGRAM, os.X_OK):
    print("usage: service_match_test.py PROGRAM (the tarnelzone program)")
    sys.exit(2)

STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z [a-z]+ ")
MARK = 1300  # the players' marks this far north and south (units), inside the safe zone


def dm(text):
    return "DM from Ref: " + text


def say(text):
    return "<Ref> " + text


class Service:
    """The headless program, its log (standard output) read on a thread."""

    def __init__(self, config, cwd):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TARNEL_BOT_PASSWORD")}
        env["XDG_CONFIG_HOME"] = config
        self.err_path = os.path.join(cwd, "service.err")
        with open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen([PROGRAM, "--headless"], stdout=subprocess.PIPE, stderr=err,
                                         stdin=subprocess.DEVNULL, env=env, cwd=cwd)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
        self.proc.stdout.close()

    def log(self, since=0):
        with self.cond:
            return self.lines[since:]

    def mark(self):
        with self.cond:
            return len(self.lines)

    def wait(self, text, timeout=15, since=0, count=1):
        def seen():
            if self.proc.poll() is not None and sum(text in l for l in self.log(since)) < count:
                raise AssertionError("the service ended (%s) waiting for %r" % (self.proc.returncode, text))
            return sum(text in line for line in self.log(since)) >= count
        return wait_for(seen, timeout, "the service's log to show %r" % text)

    def errors(self):
        with open(self.err_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM, timeout=15):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                return self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        return self.proc.returncode


class ServiceMatch(unittest.TestCase):

    def setUp(self):
        self.clients = {}
        self.started = []
        self.service = None
        self.addCleanup(self.stop_everything)
        self.server = Server({"csm_restriction_flags": "0"})  # started after the service
        self.started.append(self.server.cleanup)
        # The bot's log-in entries are the world's own credentials.
        self.config = os.path.join(self.server.dir, "config")
        os.makedirs(os.path.join(self.config, "Tarnel"))
        password_file = os.path.join(self.config, "bot-password")
        fd = os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        with os.fdopen(fd, "w") as f:
            f.write(self.server.password + "\n")
        settings = {
            "universeHost": "127.0.0.1:%d" % self.server.bridge_port,
            "botCitizen": "1", "botName": "Ref", "botWorld": "tarnel", "botPosition": "0 0.5 0 270",
            "botPasswordFile": password_file, "scoreboardPort": "0", "league": "off",
            "operators": "Ann",
        }
        with open(os.path.join(self.config, "Tarnel", "tarnel.conf"), "w") as f:
            f.write("[General]\n" + "".join("%s=%s\n" % kv for kv in settings.items()))

    def stop_everything(self):
        for c in self.clients.values():
            c.stop()
        if self.service:
            self.service.stop(signal.SIGKILL)
        for stop in reversed(self.started):
            stop()

    def dump(self):
        if self.service:
            print("--- the service's log, last lines:")
            print("\n".join(self.service.log()[-80:]))
            print("--- its errors:", self.service.errors()[-3000:])
        for name, client in self.clients.items():
            print("--- %s was shown, last lines:" % name)
            print("\n".join(client.chat_lines()[-15:]))
            print("--- and stood at (x, y, z, hp, us), last:", client.positions()[-5:])

    # --- steps ---------------------------------------------------------------

    def join(self, marshal, *names):
        for name in names:
            self.clients[name] = Client(self.server, name)
        sessions = {}
        for name in names:
            m = marshal.event("AvatarAdd", 60, avatarName=name)
            self.assertIsNotNone(m, name + " never arrived")
            sessions[name] = m["avatarSession"]
        return sessions

    def marshal(self):
        marshal = Bot(self.server.bridge_port)
        self.started.append(marshal.close)
        marshal.log_in(self.server, name="Marshal", events=(0,))
        return marshal

    def chat(self, name, text, heard):
        """The player types a chat line; typing that the client missed (a
        key pressed before its chat box opened) is typed again. `heard` is
        how the service's log shows it."""
        for _ in range(3):
            since = self.service.mark()
            self.clients[name].say(text)
            try:
                return self.service.wait(heard, 6, since)
            except AssertionError:
                if self.service.proc.poll() is not None:
                    raise
        self.fail("the service never heard %s say %r" % (name, text))

    def whisper(self, name, word):
        self.clients[name].mark()
        self.chat(name, "/msg Ref " + word, "Whisper from %s(%d):      %s" % (name, self.sessions[name], word))

    def shown(self, name, text, timeout=15):
        client = self.clients[name]
        return wait_for(lambda: any(text in line for line in client.new_chat()), timeout,
                        "%s to be shown %r" % (name, text))

    def place(self, marshal, name, z, yaw):
        self.assertEqual(marshal.request("teleport", session=self.sessions[name], world="", x=0, y=0, z=z,
                                         yaw=yaw, warp=False)["rc"], 0)
        client = self.clients[name]
        wait_for(lambda: client.positions() and abs(client.positions()[-1][2] - z / 100) < 0.05, 10,
                 name + " on the mark")

    def walk_out(self, marshal):
        """Ann from the south end facing north, Bob from the north end facing
        south, each walks backwards out of the safe zone into play."""
        self.place(marshal, "Ann", -MARK, 0)
        self.place(marshal, "Bob", MARK, 1800)
        for c in self.clients.values():
            c.mark()
        walkers = [threading.Thread(target=c.walk, args=("s", 1.3)) for c in self.clients.values()]
        for w in walkers:
            w.start()
        for w in walkers:
            w.join()
        for name in self.clients:
            self.shown(name, dm("You have left the safe zone."))

    def frag(self, kills):
        """Ann shoots Bob: her `kills`-th frag, his as many deaths."""
        for c in self.clients.values():
            c.mark()
        self.clients["Ann"].click()
        self.shown("Bob", dm("You were just fragged by Ann. Your current score is 0 kills and %d deaths." % kills))
        self.shown("Ann", dm("You just fragged Bob. Your current score is %d kills, 0 deaths." % kills))

    def score(self, kills):
        """Bob whispers `score`: the standings as the bot counts them."""
        self.whisper("Bob", "score")
        self.shown("Bob", dm("The current scores are: " + self.standings(kills)))

    def standings(self, kills):
        """Ann's kills and Bob's deaths as the bot lists them, by session."""
        return "".join("%s: %d, " % (n, kills if n == "Ann" else 0)
                       for n in sorted(self.sessions, key=self.sessions.get))

    # --- the match -----------------------------------------------------------

    def test_a_match_through_a_killed_server_resumed_by_an_operator(self):
        try:
            self.match()
        except BaseException:
            self.dump()
            raise

    def match(self):
        # A service may well start before the world's server.
        self.service = s = Service(self.config, self.server.dir)
        s.wait("action service: Log In")
        s.wait("chat Could not log in at 127.0.0.1:%d: connection refused." % self.server.bridge_port)
        s.wait("chat Logging in again in 2 s.")
        self.server.start()
        s.wait("chat Successfully Logged into tarnel", 30)
        marshal = self.marshal()
        self.sessions = self.join(marshal, "Ann", "Bob")

        self.whisper("Ann", "start")
        self.shown("Ann", dm("Start Game: done."))
        s.wait("action in-world Ann: Start Game")
        for name in ("Ann", "Bob"):
            self.shown(name, say("Open Fire!"), 20)
        # Only a named operator is obeyed: Bob's word is just a whisper.
        since = s.mark()
        self.whisper("Bob", "pause")
        self.walk_out(marshal)
        self.frag(1)
        self.assertFalse([l for l in s.log(since) if "action in-world Bob" in l], "Bob is no operator")
        self.score(1)

        # The server dies under everyone; the service pauses the match and
        # keeps trying, and logs in once the server is back.
        since = s.mark()
        self.server.kill(signal.SIGKILL)
        s.wait("Lost the connection", 15, since)
        s.wait("action service (world lost): Pause Game", 5, since)
        s.wait("chat Logging in again in 2 s.", 5, since)
        for client in self.clients.values():
            client.stop()
        self.clients = {}
        marshal.close()
        s.wait("Logging in again to tarnel (attempt 1).", 10, since)
        self.server.start()
        s.wait("chat Successfully Logged into tarnel", 60, since)
        marshal = self.marshal()
        self.assertEqual(self.join(marshal, "Ann", "Bob"), self.sessions, "back under their numbers")
        # Back in the world, each is told once that the match waits for the host.
        for name in ("Ann", "Bob"):
            self.shown(name, dm("Game is paused. It resumes when the host says so."))
            s.wait("whisper to %s(%d): Game is paused. It resumes when the host says so." %
                   (name, self.sessions[name]), 5, since)

        self.score(1)  # paused, still as it was
        self.whisper("Ann", "resume")
        self.shown("Ann", dm("Resume Game: done."))
        s.wait("action in-world Ann: Resume Game", 5, since)
        self.score(1)
        # The match goes on from there: the next frag is the second.
        self.walk_out(marshal)
        self.frag(2)
        self.whisper("Ann", "end")
        for name in ("Ann", "Bob"):
            self.shown(name, say("The scores are: " + self.standings(2).rstrip()))
        marshal.close()

        since = s.mark()
        self.assertEqual(s.stop(signal.SIGTERM), 0)
        s.wait("chat Logging Out (SIGTERM).", 5, since)
        s.wait("action signal SIGTERM: Close", 5, since)
        told = [l for l in s.log() if l.endswith(": Game is paused. It resumes when the host says so.")]
        self.assertEqual(len(told), 2, told)
        for line in s.log():
            self.assertRegex(line, STAMP)
            self.assertNotIn(self.server.password, line)
        self.assertNotIn(self.server.password, s.errors())


if __name__ == "__main__":
    unittest.main(verbosity=2)
