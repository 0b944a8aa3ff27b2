"""The bridge at the protocol level: a real server with the mod, and small
protocol clients in place of the bot."""

import json
import os
import signal
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import require, SERVER, Bot, Server, wait_for  # noqa: E402

require(SERVER)
WRONG = "not-the-password-Zq81"
LOGIN_WAIT = 5  # seconds, beyond the four of the heartbeat's loss
server = None


def setUpModule():
    global server
    # Runs even when the set-up fails part-way, unlike tearDownModule.
    unittest.addModuleCleanup(stop_everything)
    # The password file is written only once the no-password case has run.
    server = Server({"tarnel_bridge.login_backoff": "0.5", "tarnel_bridge.output_limit": "65536",
                     "tarnel_bridge.login_wait": str(LOGIN_WAIT), "tarnel_bridge.max_connections": "16"},
                    keep_password_file=False).start()


def stop_everything():
    if server:
        if os.environ.get("TARNEL_KEEP"):
            print("kept", server.dir)
            server.kill()
            return
        try:
            log = server.log()
            for secret in (server.password, WRONG):
                assert secret not in log, "a password reached the server log"
        finally:
            server.cleanup()


def login(bot, password, citizen=1, name="Ref"):
    return bot.request("login", citizen=citizen, password=password, name=name, application="Quillmark Bot")["rc"]


class A_LogIn(unittest.TestCase):
    """Runs first: the server starts without a password file."""

    def test_refusals_and_back_off(self):
        bot = Bot(server.bridge_port)
        self.assertEqual(login(bot, server.password), 21)
        self.assertIn("password file", server.log())
        with open(server.password_path, "w") as f:
            f.write(server.password + "\n")
        self.assertEqual(login(bot, WRONG), 20)
        self.assertEqual(login(bot, server.password), 22, "the connection that failed waits")
        time.sleep(0.6)
        self.assertEqual(login(bot, server.password, citizen=2), 20)
        time.sleep(0.4)
        self.assertEqual(login(bot, server.password), 22, "the wait doubles after a second failure")
        time.sleep(0.7)
        self.assertEqual(login(bot, server.password), 0)
        # A success resets the wait.
        other = Bot(server.bridge_port)
        self.assertEqual(login(other, server.password, name="ref"), 23, "names are compared without case")
        bot.close()
        other.close()


class B_Requests(unittest.TestCase):

    def test_out_of_order_before_log_in(self):
        bot = Bot(server.bridge_port)
        cases = [
            ("enter", dict(world="tarnel")),
            ("state", dict(x=0, y=0, z=0, yaw=0, avatar=8)),
            ("say", dict(text="hi")),
            ("whisper", dict(session=1000, text="hi")),
            ("teleport", dict(session=1000, world="", x=0, y=0, z=0, yaw=0, warp=False)),
            ("events", dict(code=6)),
            ("callback", dict(code=42)),
            ("exit", {}),
        ]
        for op, members in cases:
            with self.subTest(op=op):
                self.assertEqual(bot.request(op, **members)["rc"], 12)
        self.assertEqual(bot.request("dance")["rc"], 11)

    def test_unreadable_lines(self):
        bot = Bot(server.bridge_port)
        self.assertEqual(login(bot, server.password, name="Reader"), 0)
        bot.request("enter", world="tarnel")
        cases = [
            # (line, the rc of its reply, or None when it is dropped unanswered)
            (b"not json", None),
            (b'{"type":"request","op":"say","text":"x"}', None),
            (b'{"type":"request","id":0,"op":"say","text":"x"}', None),
            (b'{"type":"request","id":501,"op":"say"}', 10),
            (b'{"type":"request","id":502,"op":"say","text":5}', 10),
            (b'{"type":"request","id":503,"op":"state","x":1.5,"y":0,"z":0,"yaw":0,"avatar":8}', 10),
            (b'{"type":"request","id":504,"op":"state","x":3.0,"y":0,"z":0,"yaw":0,"avatar":8}', 0),
            (b'{"type":"request","id":505,"op":"state","x":2147483648,"y":0,"z":0,"yaw":0,"avatar":8}', 10),
            (b'{"type":"request","id":506,"op":"whisper","session":1000,"text":"\xff"}', None),
            (b'{"type":"request","id":507,"op":"events","code":6,"extra":[1,{"a":null}]}', 0),
            (b'{"type":"request","id":508,"op":"say","text":"crlf"}\r', 0),
            (b'{"type":"request","id":509,"op":7}', 10),
            (b'{"type":"mystery","id":510}', None),
            (b'{"type":"request","id":511,"op":"say","text":"' + b"x" * 70000 + b'"}', None),
        ]
        for line, rc in cases:
            bot.send_raw(line + b"\n")
        # A marker request shows that every line before it has been handled.
        bot.send({"type": "request", "id": 600, "op": "callback", "code": 42})
        replies = {}
        while 600 not in replies:
            m = bot.read(lambda m: m.get("type") == "reply", 5)
            self.assertIsNotNone(m, "no reply to the marker")
            replies[m["id"]] = m["rc"]
        for line, rc in cases:
            with self.subTest(line=line[:60]):
                found = [rid for rid in replies if b'"id":%d,' % rid in line]
                if rc is None:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual([replies[r] for r in found], [rc])
        self.assertEqual(list(replies), sorted(replies), "replies come in the order of the requests")

    def replies_up_to_a_marker(self, bot, marker):
        """Every reply up to that of a marker request: each line before it has been handled."""
        bot.send({"type": "request", "id": marker, "op": "callback", "code": 42})
        replies = {}
        while marker not in replies:
            m = bot.read(lambda m: m.get("type") == "reply", 5)
            self.assertIsNotNone(m, "no reply to the marker")
            replies[m["id"]] = m["rc"]
        return replies

    def test_line_endings_and_the_limit(self):
        bot = Bot(server.bridge_port)
        self.assertEqual(login(bot, server.password, name="Ender"), 0)

        def line(rid, size):
            """A readable request of exactly `size` bytes before its ending."""
            head = b'{"type":"request","id":%d,"op":"callback","code":42,"pad":"' % rid
            return head + b"p" * (size - len(head) - 2) + b'"}'
        # (what, the pieces sent a moment apart, the rc of its reply or None when dropped)
        cases = [
            ("at the limit, \\n", [line(701, 65536) + b"\n"], 0),
            ("at the limit, \\r\\n", [line(702, 65536) + b"\r\n"], 0),
            ("at the limit, \\r, its \\n later", [line(703, 65536) + b"\r", b"\n"], 0),
            ("at the limit in two pieces", [line(704, 65536)[:40000], line(704, 65536)[40000:] + b"\r\n"], 0),
            ("a byte over, \\n", [line(705, 65537) + b"\n"], None),
            ("a byte over, \\r\\n", [line(706, 65537) + b"\r\n"], None),
            ("at the limit, a second \\r", [line(707, 65536) + b"\r\r\n"], None),
            ("a byte over, its \\n later", [line(708, 65537), b"\n"], None),
        ]
        for _, pieces, _ in cases:
            for piece in pieces:
                bot.send_raw(piece)
                time.sleep(0.25)  # the server reads each piece at a step of its own
        replies = self.replies_up_to_a_marker(bot, 800)
        for (what, pieces, rc), rid in zip(cases, range(701, 800)):
            with self.subTest(what):
                self.assertEqual(replies.get(rid), rc)
        bot.close()

    def test_invalid_utf8_is_dropped_whole(self):
        mouth, ear = Bot(server.bridge_port), Bot(server.bridge_port)
        mouth.log_in(server, name="Mouth", events=())
        ear.log_in(server, name="Ear", events=(6,))

        def say(rid, text):
            return b'{"type":"request","id":%d,"op":"say","text":"%s"}' % (rid, text)
        # (what, the line, the text heard, or None when the line is dropped)
        cases = [
            ("a byte that starts nothing", say(901, b"a\xffb"), None),
            ("a stray continuation byte", say(902, b"a\x80b"), None),
            ("an overlong slash", say(903, b"\xc0\xaf"), None),
            ("an overlong three-byte form", say(904, b"\xe0\x80\xaf"), None),
            ("a raw surrogate", say(905, b"\xed\xa0\x80"), None),
            ("beyond U+10FFFF", say(906, b"\xf4\x90\x80\x80"), None),
            ("a sequence cut short", say(907, b"\xe2\x82"), None),
            ("a lone high surrogate escape", say(908, b"\\ud800"), None),
            ("a lone low surrogate escape", say(909, b"\\udc00"), None),
            ("a high surrogate escape before a letter", say(910, b"\\ud800\\u0041"), None),
            ("a bad byte between members", b'{"type":"request","id":911,\xff"op":"say","text":"x"}', None),
            ("a euro sign", say(912, b"\xe2\x82\xac"), "\u20ac"),
            ("an escaped pair", say(913, b"\\ud83d\\ude00"), "\U0001f600"),
            ("the last code point", say(914, b"\xf4\x8f\xbf\xbf"), "\U0010ffff"),
        ]
        for _, line, _ in cases:
            mouth.send_raw(line + b"\n")
        replies = self.replies_up_to_a_marker(mouth, 999)
        for what, line, heard in cases:
            with self.subTest(what):
                rid = int(line.split(b'"id":', 1)[1].split(b",", 1)[0])
                self.assertEqual(replies.get(rid), None if heard is None else 0)
        said = []
        while True:
            m = ear.event("Chat", 0.5, chatSession=mouth.session)
            if not m:
                break
            said.append(m["chatMessage"])
        self.assertEqual(said, [heard for _, _, heard in cases if heard is not None],
                         "only the valid lines are said, never with U+FFFD in them")
        mouth.close()
        ear.close()

    def test_world_and_session_errors(self):
        bot = Bot(server.bridge_port)
        self.assertEqual(login(bot, server.password, name="Errs"), 0)
        self.assertEqual(bot.request("enter", world="elsewhere")["rc"], 30)
        r = bot.request("enter", world="tarnel")
        self.assertEqual(r["rc"], 0)
        self.assertGreaterEqual(r["session"], 1000)
        self.assertEqual(bot.request("whisper", session=99999, text="hi")["rc"], 40)
        self.assertEqual(bot.request("teleport", session=99999, world="", x=0, y=0, z=0, yaw=0,
                                     warp=False)["rc"], 40)
        self.assertEqual(bot.request("teleport", session=99999, world="other", x=0, y=0, z=0, yaw=0,
                                     warp=False)["rc"], 30)
        self.assertEqual(bot.request("login", citizen=1, password=server.password, name="Errs",
                                     application="Q")["rc"], 12, "no second log-in inside the world")


    def test_places_beyond_the_map_edge(self):
        bot, other = Bot(server.bridge_port), Bot(server.bridge_port)
        bot.log_in(server, name="Far")
        other.log_in(server, name="Near", events=(0, 1))
        self.assertEqual(bot.request("state", x=2147483647, y=-2147483648, z=-2147483648, yaw=-2147483648,
                                     avatar=-5)["rc"], 0)
        m = other.event("AvatarAdd", avatarSession=bot.session)
        self.assertEqual((m["avatarX"], m["avatarZ"]), (3090000, -3090000), "held at the map's edge")
        time.sleep(0.5)
        self.assertNotIn("outside maximum range", server.log())
        self.assertEqual(bot.request("state", x=100, y=0, z=0, yaw=0, avatar=2147483647)["rc"], 0)
        m = other.event("AvatarChange", avatarSession=bot.session)
        self.assertEqual((m["avatarX"], m["avatarZ"]), (100, 0))
        bot.close()
        other.close()


class C_Hellos(unittest.TestCase):

    def test_other_version_gets_our_hello_then_closed(self):
        bot = Bot(server.bridge_port, hello=False)
        m = bot.hello(version=2)
        self.assertEqual(m["version"], 1)
        self.assertTrue(bot.wait_closed(3))

    def test_only_pings_may_come_before_the_hello(self):
        def line(obj):
            return json.dumps(obj).encode()
        cases = [
            ("a request", line({"type": "request", "id": 1, "op": "login", "citizen": 1, "password": WRONG,
                                "name": "Early", "application": "Q"})),
            ("a reply", line({"type": "reply", "id": 1, "rc": 0})),
            ("an event", line({"type": "event", "event": "Chat", "chatSession": 1000, "avatarName": "A",
                               "chatMessage": "hi", "chatType": 0})),
            ("a line that is not JSON", b"hello?"),
            ("a line without a type", line({"protocol": "tarnel-universe", "version": 1})),
            ("a hello of another protocol", line({"type": "hello", "protocol": "other-universe", "version": 1})),
            ("a hello without a version", line({"type": "hello", "protocol": "tarnel-universe"})),
        ]
        bots = []
        for what, data in cases:
            bot = Bot(server.bridge_port, hello=False)
            bot.send_raw(data + b"\n")
            bots.append((what, bot))
        # Well before the time to log in runs out.
        deadline = time.monotonic() + 3
        for what, bot in bots:
            with self.subTest(what):
                port = bot.sock.getsockname()[1]
                self.assertTrue(bot.wait_closed(max(0.1, deadline - time.monotonic())), "still open")
                self.assertIsNone(bot.read(lambda m: m.get("type") in ("hello", "reply"), 0.1))
                self.assertIn("connection 127.0.0.1:%d closed: it" % port, server.log())
                bot.close()

    def test_pings_before_the_hello_and_a_second_hello(self):
        bot = Bot(server.bridge_port, hello=False)
        bot.send_raw(b'{"type":"ping"}\n{"type":"ping"}\r\n')
        # The arena refuses empty passwords, so its hello vouches for names.
        self.assertIs(bot.hello().get("vouchesForNames"), True)
        bot.send_raw(b'{"type":"hello","protocol":"tarnel-universe","version":1,"build":65,"application":"Q"}\n')
        self.assertIsNone(bot.read(lambda m: m.get("type") == "hello", 0.5), "the server said hello twice")
        self.assertEqual(login(bot, server.password, name="Twice"), 0, "a second hello is dropped, nothing more")
        bot.close()


class D_TwoBots(unittest.TestCase):

    def test_two_bots_see_hear_and_whisper_each_other(self):
        a, b = Bot(server.bridge_port), Bot(server.bridge_port)
        sa = a.log_in(server, name="Alpha")
        self.assertEqual(login(b, server.password, name="alpha"), 23)
        sb = b.log_in(server, name="Beta")
        self.assertNotEqual(sa, sb)
        b.request("state", x=-250, y=0, z=1200, yaw=900, avatar=3)
        time.sleep(0.2)
        self.assertNotIn("undeclared global", server.log(), "placing an avatar warns of a fault")
        m = a.event("AvatarAdd", avatarSession=sb)
        self.assertEqual((m["avatarName"], m["avatarX"], m["avatarZ"]), ("Beta", -250, 1200))
        b.request("state", x=100, y=0, z=100, yaw=0, avatar=3)
        m = a.event("AvatarChange", avatarSession=sb)
        self.assertEqual((m["avatarX"], m["avatarZ"]), (100, 100))
        b.request("say", text="Open Fire!")
        m = a.event("Chat", chatSession=sb)
        self.assertEqual((m["avatarName"], m["chatMessage"], m["chatType"]), ("Beta", "Open Fire!", 0))
        self.assertIsNone(b.event("Chat", 0.3), "a bot does not hear itself")
        a.request("whisper", session=sb, text="score")
        m = b.event("Chat", chatSession=sa)
        self.assertEqual((m["chatMessage"], m["chatType"]), ("score", 2))
        b.request("exit")
        self.assertIsNotNone(a.event("AvatarDelete", avatarSession=sb))
        b.close()
        # The same name keeps its session for the server's run.
        c = Bot(server.bridge_port)
        self.assertEqual(c.log_in(server, name="Beta"), sb)
        c.request("state", x=0, y=0, z=0, yaw=0, avatar=1)
        self.assertIsNotNone(a.event("AvatarAdd", avatarSession=sb))
        c.close()
        self.assertIsNotNone(a.event("AvatarDelete", avatarSession=sb), "a closed connection takes its avatar out")
        a.close()


    def test_a_text_too_long_for_one_event_goes_in_pieces(self):
        mouth, ear = Bot(server.bridge_port), Bot(server.bridge_port)
        mouth.log_in(server, name="Long-Mouth", events=())
        ear.log_in(server, name="Long-Ear", events=(6,))
        # Each DEL is written as \u007f: six times as long in the event as in the text.
        cases = [
            ("entries", ", ".join(["\x7f" * 50 + ": 3"] * 400), " "),
            ("words", " ".join(["\x7f" * 49] * 400), " "),
            ("no place to cut", "\u20ac\x7f" * 8000, ""),
        ]
        for what, text, glue in cases:
            with self.subTest(what):
                # Written as the bot writes it: a DEL is sent as it is.
                rid = mouth.next_id
                mouth.next_id += 1
                line = json.dumps({"type": "request", "id": rid, "op": "say", "text": text}, ensure_ascii=False)
                self.assertLessEqual(len(line.encode()), 65536)
                mouth.send_raw(line.encode() + b"\n")
                self.assertEqual(mouth.reply(rid)["rc"], 0)
                pieces = []
                while glue.join(pieces) != text:
                    m = ear.event("Chat", 3, chatSession=mouth.session)
                    self.assertIsNotNone(m, "pieces missing")
                    pieces.append(m["chatMessage"])
                self.assertGreater(len(pieces), 1)
                self.assertLessEqual(ear.longest_line, 65536)
                if glue:
                    self.assertFalse([p for p in pieces if p.startswith(" ") or p.endswith(" ")],
                                     "the space at a cut is sent")
        mouth.close()
        ear.close()


class E_Heartbeat(unittest.TestCase):

    def test_pings_and_loss(self):
        bot = Bot(server.bridge_port, heartbeat=False)
        start = time.monotonic()
        m = bot.read(lambda m: m.get("type") == "ping", 3)
        self.assertIsNotNone(m)
        self.assertLess(time.monotonic() - start, 1.6)
        # Silent from here on: the server gives up after four seconds.
        self.assertTrue(bot.wait_closed(7))
        self.assertGreater(time.monotonic() - start, 3.5)

    def test_only_whole_lines_keep_a_peer(self):
        def drips(bot):
            bot.send_raw(b"{")
            time.sleep(1)

        def one_endless_line(bot):
            bot.send_raw(b"x" * 16384)
            time.sleep(0.1)

        def unreadable_lines(bot):
            bot.send_raw(b"not json\n")
            time.sleep(0.5)

        def lines_over_the_limit(bot):
            bot.send_raw(b"y" * 70000 + b"\n")
            time.sleep(0.7)

        def pings(bot):
            bot.send_raw(b'{"type":"ping"}\n')
            time.sleep(1)
        # (what the peer does, whether it is lost)
        cases = [(drips, True), (one_endless_line, True), (unreadable_lines, False),
                 (lines_over_the_limit, False), (pings, False)]
        stop = time.monotonic() + 7

        def run(bot, act):
            while time.monotonic() < stop:
                try:
                    act(bot)
                except OSError:
                    return
        bots = []
        for act, lost in cases:
            bot = Bot(server.bridge_port, heartbeat=False)
            self.assertEqual(login(bot, server.password, name="Peer-" + act.__name__[:20]), 0)
            bot.port = bot.sock.getsockname()[1]
            threading.Thread(target=run, args=(bot, act), daemon=True).start()
            bots.append((act.__name__, lost, bot))
        time.sleep(max(0, stop - time.monotonic()) + 0.5)
        for what, lost, bot in bots:
            with self.subTest(what):
                closed_for_silence = "connection 127.0.0.1:%d closed: nothing received" % bot.port in server.log()
                self.assertEqual(closed_for_silence, lost)
                if not lost:
                    self.assertEqual(bot.request("callback", code=42)["rc"], 0)
                bot.close()

    def test_pings_keep_a_quiet_bot(self):
        bot = Bot(server.bridge_port)
        self.assertEqual(login(bot, server.password, name="Quiet"), 0)
        time.sleep(LOGIN_WAIT + 1)
        self.assertEqual(bot.request("callback", code=42)["rc"], 0, "still connected after %d s" % (LOGIN_WAIT + 1))
        bot.close()


class F_SlowReader(unittest.TestCase):

    def test_bot_that_stops_reading_is_dropped(self):
        slow = Bot(server.bridge_port, rcvbuf=4096)  # its pings keep it from being lost
        slow.log_in(server, name="Sleepy", events=(6,))
        talker = Bot(server.bridge_port)
        talker.log_in(server, name="Talker", events=())
        text = "y" * 60000
        deadline = time.monotonic() + 30
        dropped = False
        while time.monotonic() < deadline and not dropped:
            for _ in range(20):
                talker.send({"type": "request", "id": talker.next_id, "op": "say", "text": text})
                talker.next_id += 1
            talker.request("callback", code=42)
            dropped = "'Sleepy' left world" in server.log()
        self.assertTrue(dropped, "the bot that stopped reading was not dropped")
        self.assertIn("stopped reading", server.log())
        self.assertEqual(talker.request("say", text="still here")["rc"], 0)
        talker.close()
        slow.close()


class F_TeleportCounts(unittest.TestCase):

    def test_reports_count_the_teleports_answered_on_their_connection(self):
        mover, teller, other = Bot(server.bridge_port), Bot(server.bridge_port), Bot(server.bridge_port)
        sm = mover.log_in(server, name="Mover", events=())
        teller.log_in(server, name="Teller", events=(0, 1))
        other.log_in(server, name="Onlooker", events=(0, 1))
        mover.request("state", x=0, y=0, z=0, yaw=0, avatar=1)
        for bot in (teller, other):
            self.assertEqual(bot.event("AvatarAdd", avatarSession=sm)["teleports"], 0)
        # Answered with an error or not, each readable request for the session counts.
        cases = [
            (dict(session=sm, world="", x=0, y=0, z=0, yaw=0, warp=False), 40, 1),
            (dict(session=sm, world="elsewhere", x=0, y=0, z=0, yaw=0, warp=False), 30, 2),
            (dict(session=sm, world="", x=0.5, y=0, z=0, yaw=0, warp=False), 10, 3),
            (dict(session=99999, world="", x=0, y=0, z=0, yaw=0, warp=False), 40, 3),
            (dict(world="", x=0, y=0, z=0, yaw=0, warp=False), 10, 3),
        ]
        for step, (members, rc, count) in enumerate(cases, 1):
            with self.subTest(members=members):
                self.assertEqual(teller.request("teleport", **members)["rc"], rc)
                mover.request("state", x=100 * step, y=0, z=0, yaw=0, avatar=1)
                self.assertEqual(teller.event("AvatarChange", avatarSession=sm)["teleports"], count)
                self.assertEqual(other.event("AvatarChange", avatarSession=sm)["teleports"], 0,
                                 "another connection's teleports do not count")
        # What a late arrival's list of those present says counts them too.
        late = Bot(server.bridge_port)
        late.log_in(server, name="Late", events=())
        late.request("teleport", session=sm, world="", x=0, y=0, z=0, yaw=0, warp=False)
        late.request("events", code=0)
        self.assertEqual(late.event("AvatarAdd", avatarSession=sm)["teleports"], 1)
        for bot in (mover, teller, other, late):
            bot.close()


class G_ServerKilled(unittest.TestCase):

    def test_sessions_survive_a_killed_server(self):
        own = Server().start()
        try:
            first = Bot(own.bridge_port)
            sessions = {"Keeper": first.log_in(own, name="Keeper")}
            other = Bot(own.bridge_port)
            sessions["Other"] = other.log_in(own, name="Other")
            own.kill(signal.SIGKILL)
            self.assertTrue(first.wait_closed(3), "the bot did not see the server go")
            own.start()
            # Back in the other order: each name keeps its number all the same.
            again = {}
            for name in ("Other", "Keeper"):
                again[name] = Bot(own.bridge_port).log_in(own, name=name)
            self.assertEqual(again, sessions)
            self.assertNotIn(Bot(own.bridge_port).log_in(own, name="Newcomer"), sessions.values())
        finally:
            own.cleanup()


class H_Attacks(unittest.TestCase):
    """Local processes trying to keep the owner's bot out."""

    def owner_logs_in(self, name):
        owner = Bot(server.bridge_port)
        self.addCleanup(owner.close)
        start = time.monotonic()
        self.assertEqual(login(owner, server.password, name=name), 0)
        self.assertLess(time.monotonic() - start, 1.0)
        return owner

    def test_a_peer_that_hangs_up_makes_room_before_anyone_is_pushed_out(self):
        # A server of its own: the shared one may still hold other tests' peers.
        own = Server({"tarnel_bridge.max_connections": "4"}).start()
        self.addCleanup(own.cleanup)
        waiter = Bot(own.bridge_port)
        self.addCleanup(waiter.close)
        bots = []
        for i in range(3):
            bot = Bot(own.bridge_port)
            self.addCleanup(bot.close)
            bot.log_in(own, name="Full-%d" % i)
            bots.append(bot)
        # The hang-up and the newcomer reach the server in the same step.
        bots[0].close()
        newcomer = Bot(own.bridge_port)
        self.addCleanup(newcomer.close)
        newcomer.log_in(own, name="Full-new")
        port = waiter.sock.getsockname()[1]
        self.assertNotIn("connection 127.0.0.1:%d closed: room" % port, own.log())
        self.assertFalse(waiter.wait_closed(0.3))

    def test_wrong_passwords_elsewhere_never_hold_up_the_owner(self):
        def one_wrong_try():
            bot = Bot(server.bridge_port)
            self.assertEqual(login(bot, WRONG), 20)
            return [bot]

        def a_process_that_keeps_trying():
            bot = Bot(server.bridge_port)
            rcs = [login(bot, WRONG, citizen=c) for c in (1, 1, 2, 1, 1)]
            self.assertEqual(rcs, [20, 22, 22, 22, 22])
            return [bot]

        def a_fresh_connection_for_each_try():
            bots = [Bot(server.bridge_port) for _ in range(6)]
            self.assertEqual([login(b, WRONG) for b in bots], [20] * 6)
            return bots

        for attack in (one_wrong_try, a_process_that_keeps_trying, a_fresh_connection_for_each_try):
            with self.subTest(attack=attack.__name__):
                attackers = attack()
                self.owner_logs_in("Owner-" + attack.__name__[:12])
                for bot in attackers:
                    bot.close()

    def test_teleports_for_endless_sessions_before_a_log_in_are_not_kept(self):
        bot = Bot(server.bridge_port)
        lines = b"".join(b'{"type":"request","id":%d,"op":"teleport","session":%d,"world":"","x":0,"y":0,'
                         b'"z":0,"yaw":0,"warp":false}\n' % (i, 5000 + i) for i in range(1, 2001))
        bot.send_raw(lines)
        self.assertTrue(bot.wait_closed(5))
        self.assertIn("teleport requests for too many sessions", server.log())
        self.owner_logs_in("Owner-flood")

    def test_connections_that_never_log_in_are_closed_and_make_room(self):
        def hello_and_pings():
            return Bot(server.bridge_port)

        def pings_without_hello():
            return Bot(server.bridge_port, hello=False)

        def an_endless_line():
            bot = Bot(server.bridge_port, heartbeat=False)
            bot.send_raw(b'{"type":"request","id":1,')
            return bot

        def a_refused_log_in():
            bot = Bot(server.bridge_port)
            self.assertEqual(login(bot, WRONG), 20)
            return bot

        kinds = (hello_and_pings, pings_without_hello, an_endless_line, a_refused_log_in)
        # More of them than the server takes connections.
        idle = [(kind.__name__, kind()) for kind in kinds * 5]
        stop = time.monotonic() + LOGIN_WAIT + 3

        def trickle():
            while time.monotonic() < stop:
                for name, bot in idle:
                    if name == "an_endless_line" and not bot.closed:
                        try:
                            bot.send_raw(b" ")
                        except OSError:
                            pass
                time.sleep(0.5)
        import threading
        threading.Thread(target=trickle, daemon=True).start()
        owner = self.owner_logs_in("Owner-idle")
        self.assertIn("room was needed", server.log())
        for name, bot in idle:
            with self.subTest(kind=name):
                self.assertTrue(bot.wait_closed(max(0.1, stop - time.monotonic())),
                                "still open after %d s without a log-in" % (LOGIN_WAIT + 3))
        self.assertIn("not logged in within", server.log())
        self.assertEqual(owner.request("callback", code=42)["rc"], 0, "the owner's bot is kept")
        for _, bot in idle:
            bot.close()


class I_Board(unittest.TestCase):
    """The board the bot sends for the players' screens: asked for in the
    bridge's hello, read whole or not at all."""

    ROW = {"session": 1001, "name": "Ann", "kills": 1, "deaths": 0, "kvd": "1", "inPlay": True}
    STATUS = {"phase": "live", "startsInMs": None, "fragLimit": 5, "timeLimit": None, "fragsLeft": 4,
              "minutesLeft": None, "join": "Walk out of the safe zone to come into play."}

    def test_asked_for_and_read_whole(self):
        bot = Bot(server.bridge_port, hello=False)
        self.assertIs(bot.hello().get("board"), True)
        self.assertEqual(login(bot, server.password, name="Boarder"), 0)
        self.assertEqual(bot.request("board", status=self.STATUS)["rc"], 12, "before entering a world")
        self.assertEqual(bot.request("enter", world="tarnel")["rc"], 0)
        good = dict(reset=True, status=self.STATUS, top=[self.ROW], rows=[self.ROW], removed=[1002],
                    frags=[[1001, 1002]], standings=[])
        self.assertEqual(bot.request("board", **good)["rc"], 0)
        self.assertEqual(bot.request("board", rows=[dict(self.ROW, kills=2)])["rc"], 0, "rows alone")
        row = self.ROW
        bad = [
            ("a phase that is no text", dict(status=dict(self.STATUS, phase=3))),
            ("a limit with a fraction", dict(status=dict(self.STATUS, fragLimit=2.5))),
            ("a status without its join text", dict(status={k: v for k, v in self.STATUS.items() if k != "join"})),
            ("a row without its KVD", dict(rows=[{k: v for k, v in row.items() if k != "kvd"}])),
            ("a row whose inPlay is no bool", dict(rows=[dict(row, inPlay=1)])),
            ("too many leaders", dict(top=[row] * 17)),
            ("rows that are no list", dict(rows="Ann")),
            ("a frag of one session", dict(frags=[[1001]])),
            ("a removed session that is a text", dict(removed=["1001"])),
            ("a reset that is no bool", dict(reset=1)),
            ("a good status beside a bad row", dict(status=self.STATUS, rows=[dict(row, session=None)])),
        ]
        for what, members in bad:
            with self.subTest(what):
                self.assertEqual(bot.request("board", **members)["rc"], 10)
        bot.close()

    def test_a_world_told_not_to_draw_it_does_not_ask(self):
        quiet = Server({"tarnel_bridge.board": "false"}).start()
        try:
            bot = Bot(quiet.bridge_port, hello=False)
            self.assertNotIn("board", bot.hello())
            bot.close()
        finally:
            quiet.cleanup()


if __name__ == "__main__":
    unittest.main(verbosity=2)
