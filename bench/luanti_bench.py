#!/usr/bin/env python3
"""Figures of the Luanti bridge, with the real server at its default step.

  python3 bench/luanti_bench.py [--shots N] [--seconds S] [--pump S] [--fps N] [--hold S] [--step S]
                          [--answer-wait MS] [--bot build/default/tools/tarnel-scenario]

1. Punch to teleport as the victim's client sees it: two real clients under
   their own Xvfb; the shooter's mouse goes down (xdotool), the bot answers
   the click with a teleport of the victim; the shooter's client logs the
   moment it fires and the victim's client the moment its own position jumps,
   both on the machine's clock as Luanti reads it.
   The bot is a protocol stand-in that answers at its next 100 ms pump tick,
   as the console's event pump does (--pump 0 answers at once); then the
   same shots with the stand-in answering at once, as a bot that pumps when
   bytes arrive does, so the bridge's wait for the answer (--answer-wait,
   tarnel_bridge.answer_wait) applies the teleport within the shot's own
   server call; with how long that wait held the server. With --bot
   the same shots are then refereed by the real bot as well (tarnelzone's
   console under the scenario runner, a match on the time limit), with the
   same legs: the bot's connection goes through a relay of its own process
   that notes when the click reaches the bot and when its teleport request
   leaves it (the relay's hop, a loopback copy, is in the figures); each
   with the board on the players' screens and with it off (worldBoard).
2. The bridge's share of the server step: the bridge's own time per step
   against the step, from the mod's test-only statistics, with the 2 real
   players, and with 100 simulated sessions (the test-only load mode), the
   latter also with the board updating at its full rate (a stand-in bot
   sends a board change every 100 ms: the phase, the five leaders, ten
   players' rows and two frags); besides it, the time the waits for the
   bot's answers held the server.
"""

import argparse
import json
import os
import select
import socket
import subprocess
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "luanti"))
from harness import Bot, Client, Console, Server, require, wait_for, SERVER, CLIENT  # noqa: E402


def clock_us():
    """The clock Luanti's get_us_time reads."""
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW) // 1000


def pct(values, p):
    values = sorted(values)
    k = (len(values) - 1) * p / 100
    lo = int(k)
    hi = min(lo + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def stats_lines(server):
    out = []
    for line in server.log().splitlines():
        if "[tarnel_bridge] stats:" in line:
            fields = dict(f.split("=") for f in line.split("stats: ", 1)[1].split())
            out.append({k: float(v.rstrip("%")) for k, v in fields.items()})
    return out


def answer_waits(server, since=0, until=None):
    """The bridge's waits for the bot's answer to a shot, from its test-only log."""
    out = []
    for line in server.log()[since:until].splitlines():
        if "[tarnel_bridge] answer wait:" in line:
            out.append({k: int(v) for k, v in (f.split("=") for f in line.split("answer wait: ", 1)[1].split())})
    return out


def proc_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        parts = f.read().rsplit(")", 1)[1].split()
    return (int(parts[11]) + int(parts[12])) / os.sysconf("SC_CLK_TCK")


def share_report(server, since, label, cpu):
    lines = stats_lines(server)[since:]
    if not lines:
        print("  %s: no statistics" % label)
        return
    share = statistics.mean(l["share"] for l in lines)
    bridge_us = statistics.mean(l["bridge_us"] for l in lines)
    step_ms = statistics.mean(l["step_ms"] for l in lines)
    print("  %s: bridge %.1f us per step of %.1f ms = %.3f %% of the step (%d windows)"
          % (label, bridge_us, step_ms, share, len(lines)))
    # The same time against what the whole server process used meanwhile.
    bridge_cpu = bridge_us / 1e6 / (step_ms / 1000)
    print("    server process %.1f %% of a core, of which the bridge's step %.0f %%"
          % (cpu * 100, 100 * bridge_cpu / cpu if cpu else 0))
    return share


def relay(target_port):
    """Copies the bot's connection to the bridge both ways at once; prints
    `click US LINE` for each AvatarClick to the bot and `teleport US LINE` for
    each teleport request from it, US on the clock Luanti reads."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    print("port %d" % listener.getsockname()[1], flush=True)
    peer = {}     # socket -> the other end
    rest = {}     # socket -> bytes after its last whole line
    to_bot = set()  # the sockets whose bytes go to the bot
    while True:
        ready, _, _ = select.select([listener] + list(peer), [], [])
        now = clock_us()
        for s in ready:
            if s is listener:
                bot, _ = listener.accept()
                bridge = socket.create_connection(("127.0.0.1", target_port))
                for end in (bot, bridge):
                    end.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    rest[end] = b""
                peer[bot], peer[bridge] = bridge, bot
                to_bot.add(bridge)
                continue
            if s not in peer:
                continue  # closed with its other end in this round
            try:
                data = s.recv(65536)
            except OSError:
                data = b""
            other = peer.get(s)
            if not data:
                for end in (s, other):
                    peer.pop(end, None)
                    to_bot.discard(end)
                    end.close()
                continue
            try:
                other.sendall(data)
            except OSError:
                pass  # its end is gone; select tells it next
            lines = (rest[s] + data).split(b"\n")
            rest[s] = lines.pop()
            mark = b"AvatarClick" if s in to_bot else b"teleport"
            for line in lines:
                if mark in line:
                    print("%s %d %s" % ("click" if s in to_bot else "teleport", now, line.decode()), flush=True)


class Relay:
    """The relay in a process of its own, so the bench's threads never hold
    up the bytes it copies."""

    def __init__(self, target_port):
        self.proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--relay", str(target_port)],
                                     stdout=subprocess.PIPE, text=True, bufsize=1)
        head = self.proc.stdout.readline().split()
        assert head and head[0] == "port", "the relay did not start"
        self.port = int(head[1])
        self.notes = {"click": [], "teleport": []}
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            kind, us, text = line.rstrip("\n").split(" ", 2)
            message = json.loads(text)
            if kind == "teleport" and message.get("op") != "teleport":
                continue
            with self.lock:
                self.notes[kind].append((int(us), message))

    def count(self, kind):
        with self.lock:
            return len(self.notes[kind])

    def first(self, kind, since, **match):
        with self.lock:
            for us, m in self.notes[kind][since:]:
                if all(m.get(k) == v for k, v in match.items()):
                    return us

    def stop(self):
        self.proc.kill()
        self.proc.wait(5)


def real_bot_shots(args, server, marshal, shooter, victim, sessions, board):
    """The same shots refereed by the real bot: tarnelzone's console under the
    scenario runner, a match with no frag limit, the victim put back outside
    the safe zone before each shot (the stand-in bot places the players)."""
    timing = Relay(server.bridge_port)
    try:
        console = Console(args.bot, "127.0.0.1:%d" % timing.port, workdir=server.dir,
                          settings=() if board else (("worldBoard", "off"),))
    except BaseException:
        timing.stop()
        raise
    legs = []  # shot to the bot, the bot's answer, teleport to seen
    try:
        for line in ('click mnuLogIn', 'type frmLogIn.txtCit "1"', 'type frmLogIn.txtPPW "%s"' % server.password,
                     'type frmLogIn.txtBot "Referee"', 'type frmLogIn.txtWorld "tarnel"', 'type frmLogIn.txtZ "0"',
                     'type frmLogIn.txtX "0.5"', 'type frmLogIn.txtY "0"', 'type frmLogIn.txtYaw "270"',
                     'click frmLogIn.cmdLogin', 'click optTime', 'type txtTime "60"', 'click cmdStart'):
            console.send(line)
        console.run_until(lambda: "Open Fire!" in console.said(), 15, "Open Fire!")
        ann, bob = sessions["Ann"], sessions["Bob"]
        # Through the safe zone and out, so this bot sees the shooter come into play
        # wherever an earlier run left her.
        marshal.request("teleport", session=ann, world="", x=0, y=0, z=0, yaw=0, warp=False)
        console.send("advance 500")
        marshal.request("teleport", session=ann, world="", x=0, y=0, z=-1800, yaw=0, warp=False)
        latencies = []
        misses = 0
        for shot in range(args.shots):
            marshal.request("teleport", session=bob, world="", x=0, y=0, z=1800, yaw=1800, warp=False)
            console.run_until(lambda: "inPlay=-1" in console.show("row %d" % bob) and
                              "inPlay=-1" in console.show("row %d" % ann), 10, "both in play")
            seen = len(victim.positions())
            fired = len(shooter.uses())
            clicks, teleports = timing.count("click"), timing.count("teleport")
            finger = threading.Thread(target=shooter.click, args=(args.hold,))
            finger.start()
            console.send("advance 800")

            def jumped():
                for p in victim.positions()[seen:]:
                    if abs(p[0]) < 0.01 and abs(p[2]) < 0.01:
                        return p
            try:
                p = console.run_until(jumped, 5, "the victim's teleport")
            except AssertionError:
                finger.join()
                misses += 1
                continue
            use = wait_for(lambda: shooter.uses()[fired:], 5, "the shooter's shot in its log")[0]
            finger.join()
            latencies.append((p[4] - use) / 1000)
            clicked = wait_for(lambda: timing.first("click", clicks, avatarSession=ann, clickedSession=bob),
                               5, "the click at the relay")
            asked = wait_for(lambda: timing.first("teleport", teleports, session=bob), 5, "the teleport at the relay")
            legs.append(((clicked - use) / 1000, (asked - clicked) / 1000, (p[4] - asked) / 1000))
        print("Punch to teleport, %d shots refereed by the real bot (%s), the board %s:"
              % (args.shots, os.path.basename(args.bot), "on" if board else "off"))
        print("  shots %d (missed %d): median %.0f ms, p95 %.0f ms, min %.0f, max %.0f"
              % (len(latencies), misses, statistics.median(latencies), pct(latencies, 95),
                 min(latencies), max(latencies)))
        for k, what in enumerate(("shot to the bot", "the bot's answer (click to its teleport request)",
                                  "teleport request to the victim's client")):
            part = [leg[k] for leg in legs]
            print("    %s: median %.1f ms, p95 %.1f ms" % (what, statistics.median(part), pct(part, 95)))
        print("    (the bot's connection runs through the timing relay)")
    finally:
        console.stop()
        timing.stop()


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--relay":
        relay(int(sys.argv[2]))
        return
    ap = argparse.ArgumentParser()
    ap.add_argument("--shots", type=int, default=60)
    ap.add_argument("--pump", type=float, default=0.1, help="the stand-in bot's pump period, s")
    ap.add_argument("--seconds", type=float, default=20, help="each load window, s")
    ap.add_argument("--fps", type=int, default=60, help="the clients' frame-rate cap")
    ap.add_argument("--hold", type=float, default=0.1, help="how long the mouse button is held, s")
    ap.add_argument("--bot", help="also referee the shots with the real bot: the tarnel-scenario program")
    ap.add_argument("--step", type=float, default=0, help="dedicated_server_step, s (0: the default)")
    ap.add_argument("--answer-wait", type=float, help="tarnel_bridge.answer_wait, ms (default: the bridge's own)")
    args = ap.parse_args()
    require(SERVER, CLIENT, "Xvfb", "xdotool")

    step = {"dedicated_server_step": str(args.step)} if args.step else {}
    if args.answer_wait is not None:
        step["tarnel_bridge.answer_wait"] = str(args.answer_wait)
    wait_ms = args.answer_wait if args.answer_wait is not None else 5
    server = Server(dict(step, **{"csm_restriction_flags": "0", "tarnel_bridge.stats_interval": "5"})).start()
    clients = []
    try:
        bot = Bot(server.bridge_port)
        bot.log_in(server)
        bot.request("state", x=-1000, y=0, z=1000, yaw=0, avatar=2)
        shooter, victim = Client(server, "Ann", fps=args.fps), Client(server, "Bob", fps=args.fps)
        clients += [shooter, victim]
        sessions = {}
        for who in ("Ann", "Bob"):
            m = bot.event("AvatarAdd", 60, avatarName=who)
            assert m, who + " did not arrive"
            sessions[who] = m["avatarSession"]
        shooter.focus()
        victim.focus()

        def place():
            bot.request("teleport", session=sessions["Ann"], world="", x=0, y=0, z=-600, yaw=0, warp=False)
            bot.request("teleport", session=sessions["Bob"], world="", x=0, y=0, z=600, yaw=1800, warp=False)
            wait_for(lambda: victim.positions() and abs(victim.positions()[-1][2] - 6) < 0.01, 5, "Bob placed")

        def shots(pump):
            latencies = []
            legs = []  # shot to the bot, the bot's wait for its tick, teleport to seen
            misses = 0
            for shot in range(args.shots):
                place()
                time.sleep(0.4)
                seen = len(victim.positions())
                fired = len(shooter.uses())
                # The bot listens while the button is still down, as the console would.
                finger = threading.Thread(target=shooter.click, args=(args.hold,))
                finger.start()
                m = bot.event("AvatarClick", 3, avatarSession=sessions["Ann"])
                if not m:
                    finger.join()
                    misses += 1
                    continue
                heard = clock_us()
                if pump > 0:
                    # The console acts on events at its next pump tick.
                    now = time.monotonic()
                    time.sleep(pump - (now % pump))
                asked = clock_us()
                bot.request("teleport", session=m["clickedSession"], world="", x=0, y=0, z=0, yaw=0, warp=False)

                def jumped():
                    for p in victim.positions()[seen:]:
                        if abs(p[0]) < 0.01 and abs(p[2]) < 0.01:
                            return p
                p = wait_for(jumped, 5, "the victim's teleport")
                use = wait_for(lambda: shooter.uses()[fired:], 5, "the shooter's shot in its log")[0]
                finger.join()
                latencies.append((p[4] - use) / 1000)
                legs.append(((heard - use) / 1000, (asked - heard) / 1000, (p[4] - asked) / 1000))
            print("  shots %d (missed %d): median %.0f ms, p95 %.0f ms, min %.0f, max %.0f"
                  % (len(latencies), misses, statistics.median(latencies), pct(latencies, 95),
                     min(latencies), max(latencies)))
            return legs

        print("Punch to teleport, %d shots (stand-in bot, pump %.0f ms, clients at %d fps):"
              % (args.shots, args.pump * 1000, args.fps))
        legs = shots(args.pump)
        for k, what in enumerate(("shot to the bot", "the bot's wait for its pump tick",
                                  "teleport request to the victim's client")):
            part = [leg[k] for leg in legs]
            print("    %s: median %.0f ms, p95 %.0f ms" % (what, statistics.median(part), pct(part, 95)))

        # The same shots answered at once, as a bot that pumps when bytes
        # arrive does: the bridge's wait applies the teleport in the shot's
        # own server call.
        since = len(server.log())
        print("Punch to teleport, %d shots (stand-in bot answering at once, the bridge's answer wait %g ms):"
              % (args.shots, wait_ms))
        legs = shots(0)
        for k, what in enumerate(("shot to the bot", "the bot's answer",
                                  "teleport request to the victim's client")):
            part = [leg[k] for leg in legs]
            print("    %s: median %.1f ms, p95 %.1f ms" % (what, statistics.median(part), pct(part, 95)))
        waits = answer_waits(server, since)
        held = [w["held_us"] for w in waits]
        if held:
            applied = sum(1 for w in waits if w["lines"] > 0)
            print("    the server held by the wait: median %.2f ms, p95 %.2f ms, max %.2f ms; "
                  "answer applied within it %d of %d"
                  % (statistics.median(held) / 1000, pct(held, 95) / 1000, max(held) / 1000, applied, len(held)))

        if args.bot:
            for board in (True, False):
                real_bot_shots(args, server, bot, shooter, victim, sessions, board)

        print("Bridge's share of the server step (stats over %d s windows):" % 5)
        before = len(stats_lines(server))
        window_start = len(server.log())
        cpu0, t0 = proc_cpu_seconds(server.proc.pid), time.monotonic()
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            shooter.walk("w", 0.5)
            victim.walk("s", 0.5)
            shooter.click()
        window_log = len(server.log())
        cpu = (proc_cpu_seconds(server.proc.pid) - cpu0) / (time.monotonic() - t0)
        window = time.monotonic() - t0
        wait_for(lambda: len(stats_lines(server)) > before + 1, 15, "statistics")
        share_report(server, before + 1, "2 real players", cpu)
        held = [w["held_us"] for w in answer_waits(server, window_start, window_log)]
        print("    besides: %d waits for the bot's answer to a shot held the server %.1f ms in all, %.3f %% of %.0f s"
              % (len(held), sum(held) / 1000, sum(held) / 1e6 / window * 100, window))
    finally:
        for c in clients:
            c.stop()
        server.cleanup()

    for board in (False, True):
        simulated_sessions(args, board)


def board_changes(bot, sessions, stop):
    """A board change every 100 ms, as the bot sends at its full rate."""
    rows = {s: {"session": s, "name": "load%d" % (s - sessions[0] + 1), "kills": 0, "deaths": 0,
                "kvd": "0", "inPlay": True} for s in sessions}
    bot.send(dict(type="request", id=10**6, op="board", reset=True, rows=list(rows.values()), top=[],
                  status={"phase": "live", "startsInMs": None, "fragLimit": 1000, "timeLimit": None,
                          "fragsLeft": 1000, "minutesLeft": None, "join": "Walk out of the safe zone."}))
    n, rid = 0, 10**6
    while not stop.wait(0.1):
        n += 1
        rid += 1
        changed = [sessions[(n * 10 + k) % len(sessions)] for k in range(10)]
        for k, s in enumerate(changed):
            rows[s]["kills" if k % 2 == 0 else "deaths"] += 1
            rows[s]["kvd"] = "%g" % (rows[s]["kills"] / max(1, rows[s]["deaths"]))
        top = sorted(rows.values(), key=lambda r: (-r["kills"], r["deaths"], r["session"]))[:5]
        leader = top[0]["kills"]
        bot.send(dict(type="request", id=rid, op="board", rows=[rows[s] for s in changed], top=top,
                      frags=[[changed[0], changed[1]], [changed[2], changed[3]]],
                      status={"phase": "live", "startsInMs": None, "fragLimit": 1000, "timeLimit": None,
                              "fragsLeft": 1000 - leader, "minutesLeft": None,
                              "join": "Walk out of the safe zone."}))
    return n


def simulated_sessions(args, board):
    server = Server({"tarnel_bridge.stats_interval": "5", "tarnel_bridge.load_sessions": "100"}).start()
    try:
        bot = Bot(server.bridge_port)
        bot.log_in(server)
        sessions = sorted({m["avatarSession"] for m in bot.events if m.get("event") == "AvatarAdd"})
        stop, sent = threading.Event(), []
        if board:
            wait_for(lambda: bot.read(lambda m: False, 0.2) is None and len(
                {m["avatarSession"] for m in bot.events if m.get("event") == "AvatarAdd"}) >= 100, 10,
                "the simulated sessions")
            sessions = sorted({m["avatarSession"] for m in bot.events if m.get("event") == "AvatarAdd"})
            sender = threading.Thread(target=lambda: sent.append(board_changes(bot, sessions, stop)))
            sender.start()
        before = len(stats_lines(server))
        cpu0, t0 = proc_cpu_seconds(server.proc.pid), time.monotonic()
        end = time.monotonic() + args.seconds + 6
        events, refused = 0, []
        while time.monotonic() < end:
            m = bot.read(lambda m: m.get("type") == "reply" and m.get("rc") != 0, 0.5)
            if m is None:
                events = len(bot.events)
            else:
                refused.append(m)
        cpu = (proc_cpu_seconds(server.proc.pid) - cpu0) / (time.monotonic() - t0)
        stop.set()
        if board:
            sender.join()
        share_report(server, before + 1, "100 simulated sessions" +
                     (", the board at its full rate" if board else ""), cpu)
        print("    the bot received %d events in %.0f s" % (events, args.seconds + 6) +
              ("; it sent %d board changes" % sent[0] if board else ""))
        assert not refused, "the bridge refused a board: %r" % refused[:1]
    finally:
        server.cleanup()


if __name__ == "__main__":
    main()
