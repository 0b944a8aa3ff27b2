"""A whole refereed match in a real Luanti world, in each edition: the real
server with the bridge, the real bot (the edition's console, driven by the
scenario runner against the network world) and two real clients under
their own Xvfb, driven by xdotool. What each player was shown comes from
the recorder mod.

  bot_match_test.py RUNNER [Match.test_tarnelzone ...]   (RUNNER: tarnel-scenario)

A second protocol connection, the marshal, puts the players on their marks
(two bots on one server). In tarnelzone a player comes into play by walking
out of the safe zone, and mid-match the server is killed and started again:
the players come back, the bot logs in again and the match goes on. In
tarnelfast a player comes into play by walking through the ring of sign-up
blocks around the centre of the arena. A match of its own shoots victims
while they walk: the reports of the walk still on their way when the bot
teleports the victim must not put it back in play.
The board on each player's screen is read back on the server (the
hud_reader mod) through the match: waiting, live, a frag's marks, paused and
the final standings. With TARNEL_SCREENSHOTS=DIR it saves a player's view
(live, paused and the end of the match) and the console."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (require, SERVER, CLIENT, Bot, Client, Console, Display, Server,  # noqa: E402
                     wait_for)

require(SERVER, CLIENT, "Xvfb", "xdotool", "import")
RUNNER = sys.argv.pop(1) if len(sys.argv) > 1 else os.environ.get("TARNEL_SCENARIO", "")
if not os.access(RUNNER, os.X_OK):
    print("usage: bot_match_test.py RUNNER (the tarnel-scenario program)")
    sys.exit(2)
SHOTS = os.environ.get("TARNEL_SCREENSHOTS")


def say(text):
    return "<Ref> " + text


def dm(text):
    return "DM from Ref: " + text


class Edition:
    """What differs between the editions, as the players and the operator meet it."""

    def __init__(self, program, shots, mark, come_in, score_reply, arrivals_heard, through_restart, join_hint):
        self.program = program
        self.shots = shots                  # screenshot names begin so
        self.mark = mark                    # the players' marks, this far north and south (units)
        self.come_in = come_in              # the whisper on coming into play
        self.score_reply = score_reply      # standings -> the whispers answering "score"
        self.arrivals_heard = arrivals_heard  # the bot is told of arrivals (AvatarAdd)
        self.through_restart = through_restart
        self.join_hint = join_hint          # what a player not in play is told on screen


EDITIONS = (
    # Marks inside the safe zone (lines at ±15 nodes): walking back crosses a line.
    Edition("tarnelzone", "luanti", 1300, dm("You have left the safe zone."),
            lambda standings: [dm("The current scores are: " + standings), dm("Current game type: Frag Limit.")],
            arrivals_heard=True, through_restart=True,
            join_hint="Not in play: walk out over the white line to come into play"),
    # Marks inside the ring of sign-up blocks (±3 nodes): walking back goes through it.
    Edition("tarnelfast", "luanti-fast", 200, dm("You are leaving the safe zone."),
            lambda standings: [dm(standings)],
            arrivals_heard=False, through_restart=False,
            join_hint="Not in play: walk through the green ring to come into play"),
)


class Match(unittest.TestCase):

    def setUp(self):
        self.started = []
        self.clients = {}
        # Runs even when setUp itself fails part-way, unlike tearDown.
        self.addCleanup(self.stop_everything)
        self.server = Server({"csm_restriction_flags": "0", "tarnel_bridge.standings_seconds": "120"})
        mods = os.path.join(self.server.world, "worldmods", "tarnel_hud_reader")
        shutil.copytree(os.path.join(os.path.dirname(os.path.abspath(__file__)), "hud_reader"), mods)
        self.server.start()
        self.started.append(self.server.cleanup)
        self.screen = None
        if SHOTS:
            self.screen = Display("1024x768x24")
            self.started.append(self.screen.stop)
        self.console = None

    def open_console(self, edition):
        self.edition = edition
        self.console = Console(RUNNER, "127.0.0.1:%d" % self.server.bridge_port, program=edition.program,
                               display=self.screen, workdir=self.server.dir)
        self.started.append(self.console.stop)

    def stop_everything(self):
        for c in self.clients.values():
            c.stop()
        for stop in reversed(self.started):
            stop()

    def dump(self):
        if not self.console:
            return
        noise = ("> advance ", "> show caption", "caption = ")
        lines = [line for line in self.console.lines if not line.startswith(noise)]
        print("--- the console's transcript, last lines:")
        print("\n".join(lines[-80:]))
        print("--- its errors:", "\n".join(self.console.errors))
        for name, client in self.clients.items():
            print("--- %s was shown, last lines:" % name)
            print("\n".join(client.chat_lines()[-15:]))
            print("--- and stood at (x, y, z, hp, us), last:", client.positions()[-8:])

    # --- steps ---------------------------------------------------------------

    def log_in(self):
        c = self.console
        for line in ('click mnuLogIn', 'type frmLogIn.txtCit "1"',
                     'type frmLogIn.txtPPW "%s"' % self.server.password, 'type frmLogIn.txtBot "Ref"',
                     'type frmLogIn.txtWorld "tarnel"', 'type frmLogIn.txtZ "0"', 'type frmLogIn.txtX "0.5"',
                     'type frmLogIn.txtY "0"', 'type frmLogIn.txtYaw "270"', 'click frmLogIn.cmdLogin'):
            c.send(line)
        caption = c.show("caption")
        self.assertIn("logged in tarnel", caption)
        return int(caption.split("session:", 1)[1].split()[0])

    def join(self, *names):
        since = self.console.mark()
        for name in names:
            self.clients[name] = Client(self.server, name)
        if not self.edition.arrivals_heard:
            # Nobody tells this bot: the players are in once their clients report positions.
            self.console.run_until(lambda: all(self.clients[n].positions() for n in names), 60,
                                   "the players to arrive")
            return None

        def arrived():
            found = {}
            for attrs in self.console.events("AvatarAdd", since):
                m = re.match(r'206=(\d+) 207="([^"]*)"', attrs)
                if m and m.group(2) in names:
                    found[m.group(2)] = int(m.group(1))
            return found if len(found) == len(names) else None
        sessions = self.console.run_until(arrived, 60, "the players to arrive")
        board = self.console.show("txtNames")
        for name in names:
            self.assertIn(name, board)
        return sessions

    def chat(self, name, text):
        """The player types a chat line; typing that the client missed (a
        key pressed before its chat box opened) is typed again."""
        for _ in range(3):
            since = self.console.mark()
            self.clients[name].say(text)
            try:
                return self.console.run_until(
                    lambda: any('207="%s"' % name in e for e in self.console.events("Chat", since)), 5,
                    "the bot to hear " + name)
            except AssertionError:
                continue
        self.fail("the bot never heard %s say %r" % (name, text))

    def row(self, session):
        fields = self.console.show("row %d" % session)
        return dict(f.split("=", 1) for f in fields.split())

    def shown(self, name, text, timeout=15):
        """Waits, with the console running, until that player was shown the line."""
        client = self.clients[name]
        return self.console.run_until(lambda: any(text in line for line in client.new_chat()), timeout,
                                      "%s to be shown %r" % (name, text))

    def place(self, marshal, name, z, yaw):
        """The marshal puts a player on a mark inside the safe zone, facing
        along the arena's north-south line."""
        session = self.sessions[name]
        self.assertEqual(marshal.request("teleport", session=session, world="", x=0, y=0, z=z, yaw=yaw,
                                         warp=False)["rc"], 0)
        client = self.clients[name]
        self.console.run_until(lambda: client.positions() and abs(client.positions()[-1][2] - z / 100) < 0.05,
                               10, name + " on the mark")

    def walk_out(self, *names):
        """Each player walks backwards, out of the safe zone or through the
        sign-up ring, into play."""
        for n in names:
            self.clients[n].mark()
        walkers = [threading.Thread(target=self.clients[n].walk, args=("s", 1.3)) for n in names]
        for w in walkers:
            w.start()
        self.console.send("advance 1500")
        for w in walkers:
            w.join()
        for n in names:
            self.shown(n, self.edition.come_in)

    def shoot(self, shooter):
        for client in self.clients.values():
            client.mark()
        finger = threading.Thread(target=self.clients[shooter].click)
        finger.start()
        self.console.send("advance 500")
        finger.join()

    def standings(self, kills, deaths):
        """The standings text: players with a kill or a death, by session."""
        return "".join("%s: %d, " % (n, kills[n]) for n in sorted(kills, key=self.sessions.get)
                       if kills[n] or deaths[n])

    def hud(self, name):
        """The texts of that player's HUD, as the server holds them."""
        try:
            with open(os.path.join(self.server.world, "tarnel_hud.json")) as f:
                return (json.load(f) or {}).get(name) or []
        except (OSError, ValueError):
            return []

    def on_screen(self, name, *texts, timeout=15):
        """Waits, with the console running, until each text is in one of the
        player's HUD elements; gives them."""
        def holds():
            hud = self.hud(name)
            return hud if all(any(t in e for e in hud) for t in texts) else None
        try:
            return self.console.run_until(holds, timeout, "%s's screen to show %r" % (name, texts))
        except AssertionError:
            print("--- %s's screen holds:" % name, self.hud(name))
            raise

    def screenshot(self, name, path):
        if SHOTS:
            self.clients[name].screenshot(os.path.join(SHOTS, path))

    # --- the match -----------------------------------------------------------

    def play(self, edition):
        self.open_console(edition)
        try:
            self.match()
        except BaseException:
            self.dump()
            raise

    def match(self):
        c, edition = self.console, self.edition
        ref = self.log_in()
        self.join("Ann", "Bob")
        # The board is up at once; the screen, not the ring, says what this
        # edition goes by, and only to players not in play.
        for name in ("Ann", "Bob"):
            self.on_screen(name, "Waiting for the match", edition.join_hint)
            client = self.clients[name]
            c.run_until(lambda: client.labels() and client.labels()[-1] == "", 15,
                        "%s to see the ring say nothing (seen: %r)" % (name, client.labels()))
        marshal = Bot(self.server.bridge_port)
        marshal.log_in(self.server, name="Marshal", events=(0,))
        self.sessions = {}
        for name in ("Ann", "Bob"):
            m = marshal.event("AvatarAdd", 10, avatarName=name)
            self.assertIsNotNone(m, name + " unknown to the marshal")
            self.sessions[name] = m["avatarSession"]
        ann, bob = self.sessions["Ann"], self.sessions["Bob"]
        self.assertNotIn(ref, (ann, bob))
        self.assertNotIn("Marshal", c.show("txtNames"), "a bot with no avatar is nobody on the field")

        self.chat("Ann", "good luck, Bob!")
        self.shown("Bob", "<Ann> good luck, Bob!")
        # The registration edition learns names only from chat.
        self.chat("Bob", "thanks, Ann")
        self.shown("Ann", "<Bob> thanks, Ann")
        board = c.show("txtNames")
        for name in ("Ann", "Bob"):
            self.assertIn(name, board)
        c.send('type txtFrag "2"')
        c.send("click cmdStart")
        c.run_until(lambda: "Open Fire!" in c.said(), 15, "Open Fire!")
        for name in ("Ann", "Bob"):
            self.shown(name, say("Open Fire!"))
            self.on_screen(name, "Live  |  Frag limit 2: 2 frags to go", edition.join_hint)

        # Ann at the south end facing north, Bob at the north end facing south.
        self.place(marshal, "Ann", -edition.mark, 0)
        self.place(marshal, "Bob", edition.mark, 1800)
        self.walk_out("Ann", "Bob")
        self.assertEqual((self.row(ann)["inPlay"], self.row(bob)["inPlay"]), ("-1", "-1"))

        self.shoot("Ann")
        self.shown("Bob", dm("You were just fragged by Ann. Your current score is 0 kills and 1 deaths."))
        self.shown("Ann", dm("You just fragged Bob. Your current score is 1 kills, 0 deaths."))
        for name in ("Ann", "Bob"):
            self.shown(name, say("Ann fragged Bob."))
        self.on_screen("Ann", "You fragged Bob", "Frag limit 2: 1 frag to go", "You are in play")
        self.on_screen("Bob", "Fragged by Ann")
        rows = [e for e in self.hud("Ann") if "Player" in e][0].split("\n")
        self.assertRegex(rows[1], r"^>1 Ann +1 +0 +1\.00  in  $")
        self.assertRegex(rows[2], r"^ 2 Bob +0 +1 +0\.00  out $")
        self.assertEqual(len(set(map(len, rows))), 1, "the columns line up")
        if SHOTS:
            self.screenshot("Ann", edition.shots + "-board-live.png")
        # Back at the respawn point, the centre of the arena.
        c.run_until(lambda: abs(self.clients["Bob"].positions()[-1][2]) < 0.5, 10, "Bob at the respawn point")
        self.assertEqual(self.clients["Bob"].positions()[-1][3], 20, "paint does no harm")

        self.chat("Bob", "/msg Ref score")
        reply = edition.score_reply(self.standings({"Ann": 1, "Bob": 0}, {"Ann": 0, "Bob": 1}).rstrip())
        for line in reply:
            self.shown("Bob", line)
        self.assertFalse([line for line in self.clients["Ann"].new_chat() if any(r in line for r in reply)],
                         "Ann saw the whisper to Bob")
        if SHOTS:
            self.screenshot("Ann", edition.shots + "-match.png")
            self.screen_console(os.path.join(SHOTS, edition.shots + "-console.png"))

        # Paused: every screen says so, and so does a player's who arrives now.
        c.send("click cmdPause")
        for name in ("Ann", "Bob"):
            self.on_screen(name, "Paused  |  Frag limit 2: 1 frag to go")
        if SHOTS:
            self.screenshot("Bob", edition.shots + "-board-paused.png")
        self.clients["Cid"] = Client(self.server, "Cid")
        self.on_screen("Cid", "Paused  |  Frag limit 2: 1 frag to go", edition.join_hint, timeout=60)
        self.clients.pop("Cid").stop()
        c.send("click cmdResume")
        for name in ("Ann", "Bob"):
            self.on_screen(name, "Live  |  ", timeout=20)

        if edition.through_restart:
            marshal = self.through_a_killed_server(ref, marshal)
            for name in ("Ann", "Bob"):
                self.on_screen(name, "Frag limit 2: 1 frag to go")
        self.place(marshal, "Ann", -edition.mark, 0)
        self.place(marshal, "Bob", edition.mark, 1800)
        self.walk_out("Ann", "Bob")
        self.shoot("Ann")
        for name in ("Ann", "Bob"):
            self.shown(name, say("Game Over. Ann has won the match."))
            self.shown(name, say("The scores are: " +
                                 self.standings({"Ann": 2, "Bob": 0}, {"Ann": 0, "Bob": 2}).rstrip()))
        self.assertEqual(self.row(ann)["kills"], "2")
        self.assertEqual(self.row(bob)["deaths"], "2")
        for name in ("Ann", "Bob"):
            hud = self.on_screen(name, "Match over", "Final standings")
            final = [e for e in hud if "Final standings" in e][0].split("\n")
            self.assertRegex(final[1], r"^ 1\. Ann +2 kills +0 deaths$")
            self.assertRegex(final[2], r"^ 2\. Bob +0 kills +2 deaths$")
            self.assertFalse([e for e in hud if "Not in play" in e], "told how to come into play after the match")
        if SHOTS:
            self.screenshot("Ann", edition.shots + "-board-end.png")
        marshal.close()

    def through_a_killed_server(self, ref, marshal):
        """The server dies under everyone; the console stays up and says so.
        Back up, the players return under their numbers, the bot logs in
        again, and the match goes on from 1 : 0. Gives the new marshal."""
        c = self.console
        ann, bob = self.sessions["Ann"], self.sessions["Bob"]
        self.server.kill(signal.SIGKILL)
        c.run_until(lambda: "Lost the connection" in c.show("txtChatF"), 15, "the operator to be told")
        self.assertEqual(c.show("caption"), '"Currently Logged Out"')
        c.send('type txtMain "still here"')
        c.send("key txtMain 13")
        self.assertIn("[Ref]:    still here", c.show("txtChatF"))
        for client in self.clients.values():
            client.stop()
        marshal.close()

        self.server.start()
        c.send("advance 500")
        self.assertEqual(self.log_in(), ref)
        self.assertEqual(self.join("Ann", "Bob"), self.sessions, "back under their numbers")
        self.assertEqual((self.row(ann)["kills"], self.row(bob)["deaths"]), ("1", "1"))
        marshal = Bot(self.server.bridge_port)
        marshal.log_in(self.server, name="Marshal", events=())
        return marshal

    def test_tarnelzone_a_match_to_two_frags_through_a_killed_server(self):
        self.play(EDITIONS[0])

    def test_tarnelzone_victims_shot_while_walking_stay_out_of_play(self):
        """Reports of the victim's walk that were on their way when the bot
        teleported it must not put it back in play: it is told nothing of
        the safe zone until it walks out again."""
        self.open_console(EDITIONS[0])
        try:
            self.walking_victims(rounds=5)
        except BaseException:
            self.dump()
            raise

    def walking_victims(self, rounds):
        c = self.console
        self.log_in()
        self.sessions = self.join("Ann", "Bob")
        marshal = Bot(self.server.bridge_port)
        self.addCleanup(marshal.close)
        marshal.log_in(self.server, name="Marshal", events=())
        bob = self.sessions["Bob"]
        c.send('type txtFrag "%d"' % (rounds + 1))
        c.send("click cmdStart")
        c.run_until(lambda: "Open Fire!" in c.said(), 15, "Open Fire!")
        left, entered = dm("You have left the safe zone."), dm("You have entered the safe zone.")
        for n in range(1, rounds + 1):
            with self.subTest(round=n):
                self.place(marshal, "Ann", -1300, 0)
                self.place(marshal, "Bob", 1300, 1800)
                self.walk_out("Ann", "Bob")
                # Ann, in play, steps to just behind Bob (about 18 nodes north)
                # and faces him; he walks on northward, backwards, as she fires.
                self.place(marshal, "Ann", 1600, 0)
                self.assertEqual(self.row(bob)["inPlay"], "-1")
                for client in self.clients.values():
                    client.mark()
                walker = threading.Thread(target=self.clients["Bob"].walk, args=("s", 1.2))
                walker.start()
                time.sleep(0.3)
                self.clients["Ann"].click()
                c.send("advance 500")
                walker.join()
                fragged = dm("You were just fragged by Ann. Your current score is 0 kills and %d deaths." % n)
                self.shown("Bob", fragged)
                # Long enough for every report of the walk to arrive.
                c.send("advance 1500")
                c.show("caption")
                chat = self.clients["Bob"].new_chat()
                after = chat[next(i for i, line in enumerate(chat) if fragged in line):]
                self.assertEqual([line for line in after if left in line or entered in line], [],
                                 "a report from before the respawn counted")
                self.assertEqual(self.row(bob)["inPlay"], "0", "the victim is back in play at the respawn spot")

    def test_tarnelfast_a_match_to_two_frags_signed_up_through_the_ring(self):
        self.play(EDITIONS[1])

    def screen_console(self, path):
        self.console.show("caption")  # drawn up to here
        subprocess.run(["import", "-window", "root", "-display", self.screen.name, path], check=True, timeout=30)
        # Just the window: the screen around it is black.
        subprocess.run(["convert", path, "-bordercolor", "black", "-border", "1", "-trim", "+repage", path],
                       check=True, timeout=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
