"""The bridge with two real Luanti clients, each under its own Xvfb and
driven by xdotool; a protocol client stands in for the bot. What each
player was shown comes from the recorder client mod."""

import os
import signal
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import require, SERVER, CLIENT, Bot, Client, Server, wait_for  # noqa: E402

require(SERVER, CLIENT, "Xvfb", "xdotool", "import")
server = bot = ann = bob = None


def setUpModule():
    global server, bot, ann, bob
    # Runs even when the set-up fails part-way, unlike tearDownModule.
    unittest.addModuleCleanup(stop_everything)
    # Ann is the server's admin, so she may /announce.
    server = Server({"csm_restriction_flags": "0", "name": "Ann"}).start()
    bot = Bot(server.bridge_port)
    bot.log_in(server)
    # The bot's avatar stands aside, out of the line of fire.
    bot.request("state", x=-1000, y=0, z=1000, yaw=0, avatar=2)
    ann = Client(server, "Ann")
    bob = Client(server, "Bob")
    for who in ("Ann", "Bob"):
        if not bot.event("AvatarAdd", 60, avatarName=who):
            raise AssertionError(who + " did not arrive")
    ann.session = bot_session_of("Ann")
    bob.session = bot_session_of("Bob")


sessions = {}


def bot_session_of(name):
    return sessions[name]


_orig_event = Bot.event


def _event(self, name, timeout=5, **match):
    m = _orig_event(self, name, timeout, **match)
    if m and m.get("event") == "AvatarAdd":
        sessions[m["avatarName"]] = m["avatarSession"]
    return m


Bot.event = _event


def stop_everything():
    for c in (ann, bob):
        if c:
            c.stop()
    if bot:
        bot.close()
    if server:
        if os.environ.get("TARNEL_KEEP"):
            print("kept", server.dir)
            server.kill()
        else:
            server.cleanup()


teleports_sent = {}  # session -> the bot's teleport requests for it


def teleport_request(session, x, z, yaw, y=0):
    teleports_sent[session] = teleports_sent.get(session, 0) + 1
    rid = bot.next_id
    bot.next_id += 1
    bot.send({"type": "request", "id": rid, "op": "teleport", "session": session, "world": "", "x": x, "y": y,
              "z": z, "yaw": yaw, "warp": False})
    return rid


def teleport(session, x, z, yaw, y=0):
    assert bot.reply(teleport_request(session, x, z, yaw, y))["rc"] == 0


def drain(session):
    out = []
    while True:
        m = bot.event("AvatarChange", 0.3, avatarSession=session)
        if not m:
            return out
        out.append((m["avatarX"], m["avatarZ"]))


def stand_still(client, timeout=10):
    def still():
        n = len(client.positions())
        time.sleep(0.5)
        return len(client.positions()) == n
    wait_for(still, timeout, client.name + " to stand still")


def shown(client, text, timeout=5):
    return wait_for(lambda: any(text in line for line in client.chat_lines()), timeout,
                    "%s to be shown %r" % (client.name, text))


class A_Positions(unittest.TestCase):

    def test_teleport_and_walking_axes(self):
        # Facing north (yaw 0) and walking: Luanti +z, console z grows.
        teleport(ann.session, 0, -1000, 0)
        wait_for(lambda: ann.positions() and abs(ann.positions()[-1][2] + 10) < 0.01, 5, "Ann at z -10")
        self.assertAlmostEqual(ann.positions()[-1][0], 0, places=2)
        drain(ann.session)
        ann.walk("w", 0.8)
        moves = drain(ann.session)
        self.assertTrue(moves, "no position reports while walking")
        self.assertGreater(moves[-1][1], -1000)
        self.assertEqual(moves[-1][0], 0)
        # Facing west (yaw 90 degrees): Luanti -x, console x grows.
        teleport(ann.session, 0, -1000, 900)
        time.sleep(0.5)
        drain(ann.session)
        ann.walk("w", 0.8)
        moves = drain(ann.session)
        self.assertGreater(moves[-1][0], 50)
        self.assertLess(ann.positions()[-1][0], -0.5, "west is Luanti's -x")


    def test_reports_from_before_a_teleport_of_a_walking_player_carry_the_older_count(self):
        teleport(ann.session, 0, -1000, 0)
        time.sleep(0.5)
        drain(ann.session)
        walker = threading.Thread(target=ann.walk, args=("w", 4.0))
        walker.start()
        self.addCleanup(walker.join)
        time.sleep(0.5)
        for dest in (2000, -2000, 2000, -2000):
            with self.subTest(dest=dest):
                before = teleports_sent.get(ann.session, 0)
                rid = teleport_request(ann.session, dest, -1000, 0)
                # In the order they come: reports, the reply, reports.
                seen, answered = [], None
                deadline = time.monotonic() + 0.6
                while time.monotonic() < deadline or answered is None:
                    m = bot._line(deadline if answered is not None else time.monotonic() + 5)
                    if m is None:
                        if answered is None:
                            self.fail("no reply to the teleport")
                        break
                    if m.get("type") == "reply" and m.get("id") == rid:
                        self.assertEqual(m["rc"], 0)
                        answered = len(seen)
                    elif m.get("event") == "AvatarChange" and m["avatarSession"] == ann.session:
                        seen.append((m["teleports"], m["avatarX"], m["avatarZ"]))
                self.assertEqual({n for n, _, _ in seen[:answered]} | {before}, {before},
                                 "a report before the answer counts the teleport")
                after = seen[answered:]
                self.assertTrue(after, "no report after the teleport")
                self.assertEqual(after[0], (before + 1, dest, -1000), "the first report after it is its landing")
                self.assertEqual([m for m in after if m[0] != before + 1 or abs(m[1] - dest) > 50], [],
                                 "a report with the new count from before the teleport")
                time.sleep(0.2)
        walker.join()
        stand_still(ann)  # for whatever comes next


class B_Shots(unittest.TestCase):

    def test_punch_is_a_click_and_does_no_harm(self):
        teleport(ann.session, 0, -600, 0)
        teleport(bob.session, 0, 600, 1800)
        wait_for(lambda: bob.positions() and abs(bob.positions()[-1][2] - 6) < 0.01, 5, "Bob in place")
        time.sleep(0.5)
        ann.click()
        m = bot.event("AvatarClick", 5)
        self.assertIsNotNone(m, "the shot was not reported")
        self.assertEqual((m["avatarSession"], m["clickedSession"]), (ann.session, bob.session))
        time.sleep(0.5)
        self.assertEqual(bob.positions()[-1][3], 20, "paint does no damage")

    def test_the_bots_avatar_can_be_shot(self):
        teleport(ann.session, -1000, 400, 0)
        time.sleep(0.8)
        ann.click()
        m = bot.event("AvatarClick", 5)
        self.assertIsNotNone(m)
        self.assertEqual((m["avatarSession"], m["clickedSession"]), (ann.session, bot.session))


class C_Chat(unittest.TestCase):

    def test_public_chat_both_ways(self):
        ann.say("hello all")
        m = bot.event("Chat", 5, chatSession=ann.session)
        self.assertEqual((m["avatarName"], m["chatMessage"], m["chatType"]), ("Ann", "hello all", 0))
        shown(bob, "<Ann> hello all")
        bot.request("say", text="Open Fire!")
        shown(ann, "<Ref> Open Fire!")
        shown(bob, "<Ref> Open Fire!")

    def test_whispers_stay_private(self):
        ann.say("/msg Ref score")
        m = bot.event("Chat", 5, chatSession=ann.session)
        self.assertEqual((m["chatMessage"], m["chatType"]), ("score", 2))
        shown(ann, "Message sent.")
        self.assertEqual(bot.request("whisper", session=bob.session, text="You have been fragged")["rc"], 0)
        shown(bob, "DM from Ref: You have been fragged")
        time.sleep(0.5)
        self.assertFalse([line for line in bob.chat_lines() if "score" in line], "Bob saw Ann's whisper")
        self.assertFalse([line for line in ann.chat_lines() if "fragged" in line], "Ann saw Bob's whisper")

    def test_announce_is_a_console_message(self):
        ann.say("/announce #ff8000 Arena closes soon")
        m = bot.event("ConsoleMessage", 5)
        self.assertEqual((m["consoleMessage"], m["consoleRed"], m["consoleGreen"], m["consoleBlue"]),
                         ("Arena closes soon", 255, 128, 0))
        shown(bob, "Arena closes soon")
        bob.say("/announce Not allowed")
        shown(bob, "You don't have permission")
        self.assertIsNone(bot.event("ConsoleMessage", 1))


class D_Triggers(unittest.TestCase):

    def test_walking_through_the_sign_up_ring(self):
        teleport(ann.session, 0, 0, 0)
        time.sleep(0.5)
        ann.walk("w", 1.5)
        m = bot.event("SignUpTrigger", 5, avatarSession=ann.session)
        self.assertIsNotNone(m, "no sign-up trigger")
        self.assertEqual((m["avatarName"], m["signUpText"]), ("Ann", "create name start"))
        self.assertIsNone(bot.event("SignUpTrigger", 0.5), "one ring, one trigger")

    def test_a_client_that_reports_seldom_still_walks_through_the_ring(self):
        # At 2 frames a second the client tells its position every half
        # second, a node or two apart: the ring lies between two reports.
        cai = Client(server, "Cai", fps=2)
        self.addCleanup(cai.stop)
        m = bot.event("AvatarAdd", 60, avatarName="Cai")
        self.assertIsNotNone(m, "Cai did not arrive")
        teleport(m["avatarSession"], 0, 0, 0)
        time.sleep(1.5)
        cai.walk("w", 2.5)
        m = bot.event("SignUpTrigger", 5, avatarName="Cai")
        self.assertIsNotNone(m, "the ring was passed between two reports and not seen")


class E_Departure(unittest.TestCase):

    def test_a_player_who_quits_and_comes_back(self):
        global bob
        bob.stop(signal.SIGTERM)
        m = bot.event("AvatarDelete", 15, avatarSession=bob.session)
        self.assertIsNotNone(m)
        self.assertEqual(bot.request("whisper", session=bob.session, text="gone?")["rc"], 40)
        # Back again, under the number the bot knows.
        session = bob.session
        bob = Client(server, "Bob")
        m = bot.event("AvatarAdd", 60, avatarName="Bob")
        self.assertIsNotNone(m, "Bob did not come back")
        self.assertEqual(m["avatarSession"], session)


if __name__ == "__main__":
    unittest.main(verbosity=2)
