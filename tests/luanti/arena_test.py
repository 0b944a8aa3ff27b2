"""`./tarnel.sh arena` as a community's admin meets it: the command alone
makes the arena, starts the Luanti server and the referee service, and says
how to join; real clients join with the printed command, the admin runs a
match from the operator page and by whispers, Ctrl-C stops everything with
status 0, and a second start reuses the ports, the settings and the league.
After a kill -9 of the service the next start offers the match that did not
end. Empty passwords are refused, an account without a password is not let
in, and a world that does not vouch for its names gets no orders from them.

Every start has its own home; the ports are free ones, given once through
the documented variables."""

import http.client
import json
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import REPO, require, SERVER, CLIENT, Client, free_port, wait_for  # noqa: E402

require(SERVER, CLIENT, "Xvfb", "xdotool")


class Arena:
    """One `./tarnel.sh arena`, in a process group of its own (so Ctrl-C can
    reach it as the terminal's would), its output read on a thread."""

    def __init__(self, home, env_extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME")
               and not k.startswith("TARNEL_")}
        env.update(HOME=home, **env_extra)
        self.proc = subprocess.Popen([os.path.join(REPO, "tarnel.sh"), "arena"], env=env, text=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def text(self):
        with self.lock:
            return "\n".join(self.lines)

    def wait(self, text, timeout=30):
        def seen():
            if text in self.text():
                return True
            if self.proc.poll() is not None:
                time.sleep(0.2)
                if text in self.text():
                    return True
                raise AssertionError("the arena ended (%s) before %r:\n%s" % (self.proc.returncode, text,
                                                                               self.text()[-3000:]))
            return False
        wait_for(seen, timeout, repr(text))

    def after(self, head):
        """What follows `head` on its line."""
        for line in self.text().splitlines():
            if head in line:
                return line.split(head, 1)[1].strip()
        raise AssertionError("no %r in:\n%s" % (head, self.text()))

    def pid(self, head):
        return int(re.match(r"\d+", self.after(head)).group(0))

    def interrupt(self, timeout=30):
        """Ctrl-C at its terminal: SIGINT to the whole group."""
        os.killpg(self.proc.pid, signal.SIGINT)
        return self.proc.wait(timeout)

    def stop(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(30)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)  # whatever of its group is left
        except ProcessLookupError:
            pass
        self.proc.wait(5)


class Page:
    """The operator console over HTTP, as its page asks it."""

    def __init__(self, url, token):
        self.base = url.split("//", 1)[1].split("/", 1)[0]
        status, cookie, answer = self.ask("POST", "/operator/login", {"name": "alice", "secret": token})
        assert status == 200, (status, answer)
        self.cookie, self.csrf = cookie.split(";")[0], answer["csrf"]

    def ask(self, method, path, body=None):
        c = http.client.HTTPConnection(self.base, timeout=10)
        headers = {"Host": self.base, "Origin": "http://" + self.base, "Content-Type": "application/json",
                   "Cookie": getattr(self, "cookie", ""), "X-CSRF-Token": getattr(self, "csrf", "")}
        c.request(method, path, body=json.dumps(body) if body is not None else None, headers=headers)
        r = c.getresponse()
        answer = (r.status, r.getheader("Set-Cookie") or "", json.loads(r.read() or b"{}"))
        c.close()
        return answer

    def act(self, **body):
        status, _, answer = self.ask("POST", "/operator/act", body)
        assert status == 200, (status, answer)
        return answer

    def state(self):
        status, _, answer = self.ask("GET", "/operator/state")
        assert status == 200, (status, answer)
        return answer

    def phase(self):
        return self.state()["match"]["status"]["phase"]


class ArenaCommand(unittest.TestCase):

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tarnel-arena-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.base = os.path.join(self.home, ".local", "share", "tarnel", "luanti")
        self.port, self.bridge, self.page = free_port(socket.SOCK_DGRAM), free_port(), free_port()
        self.clients = []
        self.arena = None
        self.addCleanup(self.stop_everything)

    def stop_everything(self):
        for client in self.clients:
            client.stop()
        self.clients = []
        if self.arena:
            self.arena.stop()

    def start(self, **env):
        self.arena = Arena(self.home, env)
        self.arena.wait("            Luanti's ", 240)
        return self.arena

    def password_file(self, name, password):
        path = os.path.join(self.home, name + ".password")
        with open(path, "w") as f:
            f.write(password + "\n")
        return path

    def join(self, name, password_file):
        """The printed join command, with the player's name and file."""
        printed = next(l.strip() for l in self.arena.text().splitlines() if l.strip().startswith("/usr/games"))
        command = [{"NAME": name, "FILE": password_file}.get(a, a) for a in shlex.split(printed)]
        client = Client(types.SimpleNamespace(dir=self.home, game_port=self.port), name, command=command)
        self.clients.append(client)
        return client

    def server_log(self):
        with open(os.path.join(self.base, "debug.txt"), errors="replace") as f:
            return f.read()

    def joined(self, name, since=0):
        wait_for(lambda: "%s [127.0.0.1] joins game" % name in self.server_log()[since:], 60, name + " to join")

    def whisper(self, client, word, heard):
        """Types `/msg Referee WORD` until the service's log shows `heard`."""
        for _ in range(3):
            since = len(self.arena.text())
            client.say("/msg Referee " + word)
            try:
                return wait_for(lambda: heard in self.arena.text()[since:], 6, repr(heard))
            except AssertionError:
                pass
        self.fail("the referee never heard %r" % word)

    def test_the_arena_from_first_start_to_a_crash(self):
        a = self.start(TARNEL_LUANTI_PORT=str(self.port), TARNEL_LUANTI_BRIDGE_PORT=str(self.bridge),
                       TARNEL_SCOREBOARD_PORT=str(self.page), TARNEL_ARENA_ADMIN="alice")
        text = a.text()
        self.assertIn("/usr/games/minetest --go --address 127.0.0.1 --port %d --name NAME --password-file FILE"
                      % self.port, text)
        url = a.after("Operator console:")
        self.assertEqual(url, "http://127.0.0.1:%d/operator" % self.page)
        self.assertEqual(a.after("Spectators' page:"), "http://127.0.0.1:%d/" % self.page)
        token = a.after("shown this once:")
        self.assertRegex(token, r"^[A-Za-z0-9_-]{43}$")
        self.assertIn("Admin: alice,", text)
        admin_file = os.path.join(self.base, "admin-password")
        self.assertIn(admin_file, text)
        self.assertEqual(os.stat(admin_file).st_mode & 0o777, 0o600)
        self.assertEqual(a.after("League:"), os.path.join(self.base, "league.sqlite"))
        settings = open(os.path.join(self.base, "referee", "Tarnel", "tarnel.conf")).read()
        for line in ("universeHost=127.0.0.1:%d" % self.bridge, "botWorld=tarnel", "operators=alice",
                     "botPasswordFile=" + os.path.join(self.base, "world", "tarnel-password")):
            self.assertIn(line + "\n", settings)
        bridge_password = open(os.path.join(self.base, "world", "tarnel-password")).read().strip()
        self.assertNotIn(bridge_password, a.text())

        # An empty password is refused; the admin and a player join as printed.
        since = len(self.server_log())
        self.join("dee", self.password_file("dee", ""))
        wait_for(lambda: "dee supplied empty password" in self.server_log()[since:], 60, "dee's refusal")
        alice = self.join("alice", admin_file)
        self.join("bob", self.password_file("bob", "bobs secret"))
        self.joined("alice", since)
        self.joined("bob", since)

        # The admin runs the match from the page, and by whispering.
        page = Page(url, token)
        page.act(control="optFrag")
        page.act(control="edit", box="txtFrag", text="5")
        page.act(control="cmdStart")
        a.wait("action page alice: Start Game")
        wait_for(lambda: page.phase() == "live", 30, "the match to go live")
        self.whisper(alice, "pause", "action in-world alice: Pause Game")
        wait_for(lambda: page.phase() == "paused", 10, "the pause")
        wait_for(lambda: any(w["who"] == "alice" and w["what"] == "Pause Game: done."
                             for w in page.state()["words"]), 10, "the answer whispered to alice")
        referee = a.pid("Referee service started (process")
        luanti = a.pid("Luanti server process")

        # Ctrl-C logs the bot out and stops the server.
        self.assertEqual(a.interrupt(), 0, a.text()[-2000:])
        self.assertIn("Logging Out (SIGINT).", a.text())
        for pid in (referee, luanti):
            self.assertFalse(os.path.exists("/proc/%d" % pid), "process %d still runs" % pid)
        for client in self.clients:
            client.stop()
        self.clients = []

        # Again, without any variable: the same ports, settings and token; the
        # recorder mod may now read the chat, to see what the admin may do.
        with open(os.path.join(self.base, "minetest.conf"), "a") as f:
            f.write("csm_restriction_flags = 0\n")
        a = self.start()
        self.assertIn("--port %d --name NAME" % self.port, a.text())
        self.assertEqual(a.after("Operator console:"), url)
        self.assertNotIn("shown this once:", a.text())
        self.assertIn("--rotate-operator-token", a.text())
        since = len(self.server_log())
        alice = self.join("alice", admin_file)
        self.joined("alice", since)
        # A match stopped paused waits for its operator, as after a crash.
        page = Page(url, token)
        self.assertIn("did not end", page.state().get("unfinished", ""))
        page.act(control="cmdKeepInterrupted")
        def privileges():
            # Without Luanti's colour and translation escapes.
            lines = [re.sub(r"\x1b(\([^)]*\)|.)", "", l) for l in alice.new_chat()]
            return next((l for l in lines if l.startswith("Privileges of alice: ")), None)
        for _ in range(3):
            alice.mark()
            alice.say("/privs")
            try:
                wait_for(privileges, 6, "/privs")
                break
            except AssertionError:
                pass
        granted = (privileges() or "").split(": ", 1)[-1].split(", ")
        for privilege in ("teleport", "bring", "server", "privs"):
            self.assertIn(privilege, granted)
        page.act(control="cmdNew")
        page.act(control="cmdStart")
        wait_for(lambda: page.phase() == "live", 30, "the second match to go live")

        # The referee dies without a word: the arena stops the server and
        # fails; the next start offers the match that did not end.
        os.kill(a.pid("Referee service started (process"), signal.SIGKILL)
        self.assertNotEqual(a.proc.wait(30), 0)
        self.assertIn("The referee service ended", a.text())
        for client in self.clients:
            client.stop()
        self.clients = []
        a = self.start()
        page = Page(url, token)
        self.assertIn("did not end", page.state().get("unfinished", ""))
        page.act(control="cmdRestore")
        wait_for(lambda: page.phase() == "paused", 10, "the restored match")
        self.assertEqual(a.interrupt(), 0)

    def test_a_port_in_use_is_named_with_the_variable_that_moves_it(self):
        ports = dict(TARNEL_LUANTI_PORT=str(self.port), TARNEL_LUANTI_BRIDGE_PORT=str(self.bridge),
                     TARNEL_SCOREBOARD_PORT=str(self.page))
        cases = [
            # (what holds a port, its kind, the variable the arena must name)
            ("the page's", socket.SOCK_STREAM, "TARNEL_SCOREBOARD_PORT"),
            ("the players'", socket.SOCK_DGRAM, "TARNEL_LUANTI_PORT"),
            ("the bridge's", socket.SOCK_STREAM, "TARNEL_LUANTI_BRIDGE_PORT"),
        ]
        for what, kind, variable in cases:
            with self.subTest(what), socket.socket(socket.AF_INET, kind) as holder:
                holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                holder.bind(("127.0.0.1", int(ports[variable])))
                if kind == socket.SOCK_STREAM:
                    holder.listen()
                self.arena = Arena(self.home, ports)
                self.assertNotEqual(self.arena.proc.wait(240), 0)
                time.sleep(0.2)  # the reader thread takes the last lines
                self.assertIn("%s=%d ./tarnel.sh arena" % (variable, int(ports[variable]) + 1), self.arena.text())
                self.assertNotIn("The arena is running", self.arena.text())
                self.arena.stop()

    def test_names_are_vouched_for_only_where_passwords_are_required(self):
        # The arena as an older one was made: empty passwords allowed.
        a = self.start(TARNEL_LUANTI_PORT=str(self.port), TARNEL_LUANTI_BRIDGE_PORT=str(self.bridge),
                       TARNEL_SCOREBOARD_PORT=str(self.page), TARNEL_ARENA_ADMIN="alice")
        self.assertEqual(a.interrupt(), 0)
        conf = os.path.join(self.base, "minetest.conf")
        with open(conf) as f:
            text = f.read()
        self.assertIn("disallow_empty_password = true\n", text)
        with open(conf, "w") as f:
            f.write(text.replace("disallow_empty_password = true\n", "disallow_empty_password = false\n"))

        # There an operator's whispers are not obeyed, and the history says
        # why once.
        a = self.start()
        since = len(self.server_log())
        alice = self.join("alice", os.path.join(self.base, "admin-password"))
        self.join("carl", self.password_file("carl", ""))
        self.joined("alice", since)
        self.joined("carl", since)
        why = "Whispered commands are not obeyed here: this world does not vouch"
        self.whisper(alice, "start", "Whisper from alice(")
        wait_for(lambda: why in a.text(), 10, "the reason")
        since = len(a.text())
        self.whisper(alice, "start", "Whisper from alice(")
        time.sleep(1)
        self.assertEqual(a.text().count(why), 1)
        self.assertNotIn("action in-world alice", a.text())
        self.assertNotIn(why, a.text()[since:])
        self.assertEqual(a.interrupt(), 0)
        for client in self.clients:
            client.stop()
        self.clients = []

        # Once passwords are required again, carl's account, which has none,
        # is kept out rather than vouched for.
        with open(conf, "w") as f:
            f.write(text)
        self.start()
        since = len(self.server_log())
        self.join("carl", self.password_file("carl", ""))
        wait_for(lambda: "the account carl has none" in self.server_log()[since:], 60, "carl's refusal")
        self.assertNotIn("carl [127.0.0.1] joins game", self.server_log()[since:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
