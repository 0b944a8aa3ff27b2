"""Starts a Luanti server with the Tarnel bridge on free loopback ports, and
speaks the universe protocol to it as a bot would. Everything started here is
stopped by its process id; every wait is bounded."""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = "/usr/lib/minetest/minetestserver"
CLIENT = "/usr/games/minetest"


def require(*programs):
    """Fails the test at once when a program it needs is missing: a skip
    would hide a set-up that forgot to install it."""
    import sys
    missing = [p for p in programs if not shutil.which(p)]
    if missing:
        print("missing " + ", ".join(missing) + " (./tarnel.sh test installs them)")
        sys.exit(1)


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))


class Server:
    """A fresh world in a temporary folder and a server running it."""

    def __init__(self, settings=None, keep_password_file=True):
        self.dir = tempfile.mkdtemp(prefix="tarnel-luanti-")
        self.bridge_port = free_port()
        self.game_port = free_port(socket.SOCK_DGRAM)
        subprocess.run([os.path.join(REPO, "luanti", "make-world.sh"), self.dir, str(self.bridge_port)],
                       check=True)
        self.world = os.path.join(self.dir, "world")
        self.password_path = os.path.join(self.world, "tarnel-password")
        with open(self.password_path) as f:
            self.password = f.read().strip()
        if not keep_password_file:
            os.remove(self.password_path)
        self.conf = os.path.join(self.dir, "minetest.conf")
        self.log_path = os.path.join(self.dir, "debug.txt")
        with open(self.conf, "a") as f:
            f.write("bind_address = 127.0.0.1\n")
            for key, value in (settings or {}).items():
                f.write("%s = %s\n" % (key, value))
        self.proc = None

    def start(self, timeout=30):
        out = open(os.path.join(self.dir, "server.out"), "ab")
        self.proc = subprocess.Popen(
            [SERVER, "--config", self.conf, "--world", self.world, "--gameid", "minetest",
             "--port", str(self.game_port), "--logfile", self.log_path],
            stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=self.dir)
        out.close()
        start = time.monotonic()

        def up():
            if self.proc.poll() is not None:
                raise AssertionError("the server ended at start:\n" + self.output()[-3000:])
            try:
                socket.create_connection(("127.0.0.1", self.bridge_port), timeout=0.2).close()
                return True
            except OSError:
                return False
        try:
            wait_for(up, timeout, "the bridge to listen")
        except BaseException:
            self.kill()  # a server that never came up is not left behind
            raise
        self.started_after = time.monotonic() - start
        return self

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def output(self):
        with open(os.path.join(self.dir, "server.out"), encoding="utf-8", errors="replace") as f:
            return f.read()

    def kill(self, sig=signal.SIGTERM, timeout=15):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.proc = None

    def cleanup(self):
        self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


class Bot:
    """One connection speaking the universe protocol."""

    def __init__(self, port, rcvbuf=None, hello=True, heartbeat=True):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.buf = b""
        self.longest_line = 0
        self.events = []
        self.pings = 0
        self.next_id = 1
        self.closed = False
        self.lock = threading.Lock()
        self.last_send = time.monotonic()
        self.stopping = threading.Event()
        if heartbeat:
            threading.Thread(target=self._heartbeat, daemon=True).start()
        if hello:
            self.hello()

    def _heartbeat(self):
        while not self.stopping.wait(0.25):
            if time.monotonic() - self.last_send >= 1.0:
                try:
                    self.send_raw(b'{"type":"ping"}\n')
                except OSError:
                    return

    def send_raw(self, data):
        with self.lock:
            self.sock.sendall(data)
            self.last_send = time.monotonic()

    def send(self, obj):
        self.send_raw((json.dumps(obj) + "\n").encode())

    def hello(self, version=1):
        self.send({"type": "hello", "protocol": "tarnel-universe", "version": version,
                   "build": 65, "application": "Quillmark Bot"})
        m = self.read(lambda m: m["type"] == "hello", 5)
        assert m and m["protocol"] == "tarnel-universe", m
        return m

    def _line(self, deadline):
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            except ConnectionResetError:
                data = b""
            if not data:
                self.closed = True
                return None
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        self.longest_line = max(self.longest_line, len(line.rstrip(b"\r")))
        return json.loads(line)

    def read(self, want, timeout=5):
        """The next message `want` accepts; events on the way are kept."""
        for m in self.events:
            if m.get("type") == "event" and want(m):
                self.events.remove(m)
                return m
        deadline = time.monotonic() + timeout
        while True:
            m = self._line(deadline)
            if m is None:
                return None
            if m.get("type") == "ping":
                self.pings += 1
            if want(m):
                return m
            if m.get("type") == "event":
                self.events.append(m)

    def request(self, op, **members):
        rid = self.next_id
        self.next_id += 1
        self.send(dict(type="request", id=rid, op=op, **members))
        return self.reply(rid)

    def reply(self, rid, timeout=5):
        m = self.read(lambda m: m.get("type") == "reply" and m.get("id") == rid, timeout)
        assert m is not None, "no reply to request %d" % rid
        return m

    def event(self, name, timeout=5, **match):
        return self.read(lambda m: m.get("type") == "event" and m.get("event") == name and
                         all(m.get(k) == v for k, v in match.items()), timeout)

    def wait_closed(self, timeout):
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            if self._line(deadline) is None and not self.closed:
                break
        return self.closed

    def log_in(self, server, name="Ref", citizen=1, world="tarnel", events=(0, 1, 2, 6, 18, 20, 29, 38)):
        r = self.request("login", citizen=citizen, password=server.password, name=name,
                         application="Quillmark Bot")
        assert r["rc"] == 0, r
        r = self.request("enter", world=world)
        assert r["rc"] == 0, r
        self.session = r["session"]
        for code in events:
            assert self.request("events", code=code)["rc"] == 0
        return self.session

    def close(self):
        self.stopping.set()
        try:
            self.sock.close()
        except OSError:
            pass


class Display:
    """An Xvfb of our own; it picks a free display number itself."""

    def __init__(self, size="640x480x24"):
        r, w = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", size, "-nolisten", "tcp"],
                                     pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        data = b""
        deadline = time.monotonic() + 20
        while not data.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 64)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            self.stop()
            raise AssertionError("Xvfb did not report its display")
        self.name = ":" + data.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)


class Client:
    """A real Luanti client under its own Xvfb, with the recorder mod."""

    def __init__(self, server, name, password="pw", workdir=None, fps=20, command=None):
        """`command`: the client's command line as a person would type it,
        in place of the usual one (the config and log are added to it)."""
        self.name = name
        self.home = os.path.join(workdir or server.dir, "client-" + name)
        mods = os.path.join(self.home, ".minetest", "clientmods")
        os.makedirs(mods, exist_ok=True)
        shutil.copytree(os.path.join(os.path.dirname(os.path.abspath(__file__)), "recorder"),
                        os.path.join(mods, "tarnel_recorder"), dirs_exist_ok=True)
        with open(os.path.join(mods, "mods.conf"), "w") as f:
            f.write("load_mod_tarnel_recorder = true\n")
        self.conf = os.path.join(self.home, "client.conf")
        with open(self.conf, "w") as f:
            f.write("enable_sound = false\nenable_register_confirmation = false\n"
                    "pause_on_lost_focus = false\nfps_max = %d\nfps_max_unfocused = %d\n" % (fps, fps) +
                    "screen_w = 640\nscreen_h = 480\nenable_client_modding = true\n"
                    "show_entity_selectionbox = false\nmenu_last_game = minetest\n"
                    "enable_clouds = false\nenable_fog = true\nviewing_range = 60\n")
        self.log_path = os.path.join(self.home, "client.log")
        self.display = Display()
        env = dict(os.environ, HOME=self.home, DISPLAY=self.display.name)
        env.pop("WAYLAND_DISPLAY", None)
        self.env = env
        try:
            line = command or [CLIENT, "--go", "--address", "127.0.0.1", "--port", str(server.game_port),
                               "--name", name, "--password", password]
            self.proc = subprocess.Popen(
                line + ["--config", self.conf, "--logfile", self.log_path],
                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        except BaseException:
            self.display.stop()
            raise
        self.window = None
        self.mark()

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def chat_lines(self):
        return [line.split("TARNEL-CHAT ", 1)[1] for line in self.log().splitlines() if "TARNEL-CHAT " in line]

    def mark(self):
        """From now on new_chat() holds only what this player is shown next."""
        self.chat_mark = len(self.chat_lines())

    def new_chat(self):
        return self.chat_lines()[getattr(self, "chat_mark", 0):]

    def positions(self):
        out = []
        for line in self.log().splitlines():
            if "TARNEL-POS " in line:
                x, y, z, hp, us = line.split("TARNEL-POS ", 1)[1].split()
                out.append((float(x), float(y), float(z), int(hp), int(us)))
        return out

    def labels(self):
        """The labels of the sign-up trigger nearest to this player, as they changed."""
        return [line.split("TARNEL-LABEL ", 1)[1] for line in self.log().splitlines() if "TARNEL-LABEL " in line]

    def uses(self):
        """The client's clock (us) at each of its own shots."""
        return [int(line.rsplit(" ", 1)[1]) for line in self.log().splitlines() if "TARNEL-USE " in line]

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=20).stdout

    def focus(self):
        if not self.window:
            def find():
                out = self.xdotool("search", "--onlyvisible", "--class", "minetest").split()
                return out[0] if out else None
            self.window = wait_for(find, 30, "the window of " + self.name)
        self.xdotool("windowfocus", "--sync", self.window)

    def click(self, hold=0.1):
        self.focus()
        self.xdotool("mousedown", "1")
        time.sleep(hold)
        self.xdotool("mouseup", "1")

    def walk(self, key="w", seconds=1.0):
        self.focus()
        self.xdotool("keydown", key)
        time.sleep(seconds)
        self.xdotool("keyup", key)

    def say(self, text):
        self.focus()
        self.xdotool("key", "t")
        time.sleep(0.4)
        self.xdotool("type", "--delay", "20", text)
        time.sleep(0.1)
        self.xdotool("key", "Return")

    def screenshot(self, path):
        subprocess.run(["import", "-window", "root", "-display", self.display.name, path],
                       env=self.env, check=True, timeout=30)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.display.stop()


class Console:
    """The real bot: the scenario runner driving a program's real console
    against the network world at HOST, fed one command at a time. With
    `display` it draws on that X display instead of offscreen."""

    def __init__(self, runner, host, program="tarnelzone", display=None, workdir=None, settings=()):
        env = dict(os.environ, HOME=workdir or tempfile.mkdtemp(prefix="tarnel-console-"))
        if display:
            env.update(DISPLAY=display.name, QT_QPA_PLATFORM="xcb")
        else:
            env.update(QT_QPA_PLATFORM="offscreen")
        self.proc = subprocess.Popen([runner, "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        self.lines = []
        self.errors = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.errors), daemon=True).start()
        self.send("world " + host)
        for name, value in settings:
            self.send('setting %s "%s"' % (name, value))
        self.send("program " + program)

    def _read(self, stream, into):
        for line in stream:
            with self.cond:
                into.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def send(self, line):
        if self.proc.poll() is not None:
            raise AssertionError("the runner ended (%s): %s" % (self.proc.returncode, "\n".join(self.errors)))
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def show(self, what, timeout=30):
        """The value `show WHAT` prints, once every command before it is done."""
        with self.cond:
            start = len(self.lines)
        self.send("show " + what)
        head = what + " = "
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for line in self.lines[start:]:
                    if line.startswith(head):
                        return line[len(head):]
                if self.proc.poll() is not None and not self.cond.wait(0.2):
                    raise AssertionError("the runner ended (%s): %s" % (self.proc.returncode,
                                                                         "\n".join(self.errors)))
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("no answer to 'show %s'" % what)
                self.cond.wait(left)

    def run_until(self, predicate, timeout, what, step_ms=200):
        """Lets real time pass with the console's timers and pump running
        until `predicate()` holds."""
        deadline = time.monotonic() + timeout
        while True:
            self.send("advance %d" % step_ms)
            self.show("caption")
            value = predicate()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("timed out after %.0f s waiting for %s" % (timeout, what))

    def mark(self):
        with self.cond:
            return len(self.lines)

    def events(self, name, since=0):
        """The events the bot received after line `since` of the transcript,
        as their attribute lists: '206=1001 207="Ann" ...'."""
        with self.cond:
            lines = self.lines[since:]
        head = " event %s " % name
        return [line.split(head, 1)[1] for line in lines if line.startswith("@") and head in line]

    def calls(self, name=None):
        """The calls on the world in the transcript: (time, name, arguments)."""
        out = []
        with self.cond:
            lines = list(self.lines)
        for line in lines:
            m = re.match(r"^@(\d+) (\w+)\((.*)\)$", line)
            if m and (name is None or m.group(2) == name):
                out.append((int(m.group(1)), m.group(2), m.group(3)))
        return out

    def said(self):
        return [json.loads(args) for _, _, args in self.calls("Say")]

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.send("close frmMain")
                self.proc.stdin.close()
                self.proc.wait(15)
            except (OSError, AssertionError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait(5)
