"""`./tarnel.sh luanti` as a new user meets it: the client command it prints
joins the arena as printed, and a second server on ports already taken says
what happened instead of claiming to run."""

import os
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import REPO, require, SERVER, CLIENT, Display, free_port, wait_for  # noqa: E402

require(SERVER, CLIENT, "Xvfb")


class Script:
    """One `./tarnel.sh luanti` with its own home and ports."""

    def __init__(self, home, port, bridge_port):
        self.home = home
        env = dict(os.environ, TARNEL_LUANTI_HOME=os.path.join(home, "luanti"), TARNEL_LUANTI_PORT=str(port),
                   TARNEL_LUANTI_BRIDGE_PORT=str(bridge_port), HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"))
        self.proc = subprocess.Popen([os.path.join(REPO, "tarnel.sh"), "luanti"], env=env, text=True,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self.out, self.err = [], []
        for stream, into in ((self.proc.stdout, self.out), (self.proc.stderr, self.err)):
            threading.Thread(target=lambda s=stream, i=into: i.extend(s), daemon=True).start()

    def text(self):
        return "".join(self.out)

    def server_pid(self):
        for line in self.out:
            if "Luanti server running (process " in line:
                return int(line.split("(process ", 1)[1].split(")", 1)[0])
        return None

    def stop(self):
        pid = self.server_pid()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        # The script stops its server on SIGTERM; should it not have, this does.
        if pid:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


class StartScript(unittest.TestCase):

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tarnel-start-")
        self.addCleanup(shutil.rmtree, self.home, True)
        self.port, self.bridge_port = free_port(socket.SOCK_DGRAM), free_port()
        self.first = Script(os.path.join(self.home, "first"), self.port, self.bridge_port)
        self.addCleanup(self.first.stop)
        wait_for(lambda: self.first.server_pid() or self.first.proc.poll() is not None, 90, "the server to start")
        self.assertIsNotNone(self.first.server_pid(), self.first.text() + "".join(self.first.err))
        wait_for(lambda: "paintball marker" in self.first.text(), 10, "the players' lines")

    def test_the_service_settings_are_printed_without_the_password(self):
        world = os.path.join(self.home, "first", "luanti", "world")
        for line in ("universeHost=127.0.0.1:%d" % self.bridge_port, "botCitizen=1", "botWorld=tarnel",
                     "botPasswordFile=" + os.path.join(world, "tarnel-password")):
            self.assertIn("    %s\n" % line, self.first.text())
        with open(os.path.join(world, "tarnel-password")) as f:
            self.assertNotIn(f.read().strip(), self.first.text())

    def test_the_printed_client_command_joins(self):
        lines = [line.strip() for line in self.first.out if "--go" in line]
        self.assertTrue(lines, self.first.text())
        self.assertEqual(lines[0], "/usr/games/minetest --go --address 127.0.0.1 --port %d --name NAME "
                                   "--password-file FILE" % self.port)
        # Run as printed, under a home of its own with a quiet config.
        home = os.path.join(self.home, "player")
        os.makedirs(os.path.join(home, ".minetest"))
        with open(os.path.join(home, ".minetest", "minetest.conf"), "w") as f:
            f.write("enable_sound = false\nenable_register_confirmation = false\nscreen_w = 640\n"
                    "screen_h = 480\nfps_max = 15\nfps_max_unfocused = 15\nenable_clouds = false\n")
        display = Display()
        self.addCleanup(display.stop)
        password = os.path.join(home, "password")
        with open(password, "w") as f:
            f.write("dees secret\n")
        args = [{"NAME": "Dee", "FILE": password}.get(a, a) for a in shlex.split(lines[0])]
        env = dict(os.environ, HOME=home, DISPLAY=display.name)
        env.pop("WAYLAND_DISPLAY", None)
        client = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  stdin=subprocess.DEVNULL)

        def stop_client():
            if client.poll() is None:
                client.terminate()
                try:
                    client.wait(15)
                except subprocess.TimeoutExpired:
                    client.kill()
                    client.wait(5)
        self.addCleanup(stop_client)
        log = os.path.join(self.home, "first", "luanti", "debug.txt")
        wait_for(lambda: "Dee [127.0.0.1] joins game" in open(log, errors="replace").read(), 60,
                 "Dee to join")

    def test_a_second_server_on_taken_ports_says_why_it_did_not_start(self):
        cases = [
            # (who starts the second one, what it must say)
            ("the same arena again", dict(home="first", bridge=self.bridge_port),
             "Port %d (the bridge) is in use already" % self.bridge_port),
            ("another arena on the players' port", dict(home="second", bridge=free_port()),
             "UDP port %d (the players') is in use" % self.port),
        ]
        for name, how, said in cases:
            with self.subTest(name):
                second = Script(os.path.join(self.home, how["home"]), self.port, how["bridge"])
                try:
                    second.proc.wait(90)
                finally:
                    second.stop()
                time.sleep(0.2)  # the reader threads take the last lines
                self.assertNotEqual(second.proc.returncode, 0)
                self.assertNotIn("Luanti server running", second.text())
                self.assertIn(said, "".join(second.err))
        self.assertIsNone(self.first.proc.poll(), "the first server is still running")


if __name__ == "__main__":
    unittest.main(verbosity=2)
