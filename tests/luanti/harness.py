"""Starts a Luanti server with the Tarnel bridge on free loopback ports, and
speaks the universe protocol to it as a bot would. Everything started here is
stopped by its process id; every wait is bounded."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SERVER = "/usr/lib/minetest/minetestserver"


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
        wait_for(up, timeout, "the bridge to listen")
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

    def __init__(self, port, rcvbuf=None, hello=True):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        self.buf = b""
        self.events = []
        self.pings = 0
        self.next_id = 1
        self.closed = False
        if hello:
            self.hello()

    def send_raw(self, data):
        self.sock.sendall(data)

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
        try:
            self.sock.close()
        except OSError:
            pass
