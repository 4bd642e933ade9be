#!/usr/bin/env python3
"""The soak: many real doors on one fixture BBS for a while, then checks.

40 CB channels with 4 instances each (instances 5 to 164) and the four
instances 1 to 4 in four-way chat, all real door processes in their own
pseudo-terminals, sharing one data and one chat directory. The run goes in
rounds: first some callers change channel, quit and come back, or hang up
in the middle of a line and call again; when every door has settled, the
callers type lines and act out verbs at random for a while; when every
screen has been quiet long enough for every door to poll, the round is
checked: every line was shown exactly once to every instance that was on
its channel, and to nobody else. The four-way callers type all along; at
the end each window must show its writer's keys in order, on every screen.

Afterwards: no chat file is left, every status record is back to location
12, sub-location 0 (or the host's, for an instance never started), every
door ended with exit code 0 and no process is left. Prints the figures and
exits 1 on any failure. Everything it made is removed, also on failure.

Usage: scripts/soak.py DOOR [SECONDS] [SOURCE_DIR]
"""
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

CHANNELS = 40
PER_CHANNEL = 4
FIRST_CB = 5                      # instances 1 to 4 are the four-way chat
LAST = FIRST_CB + CHANNELS * PER_CHANNEL - 1
CB_DELAY = 5                      # tenths of a second: the CB poll interval
QUIET_S = 2.5                     # a screen quiet this long has polled
SETTLE_S = 60.0                   # generous: the machine may be loaded
INSTANCEREC = 100
LOC_KIVRANDO, LOC_WAITING = 12, 65535
VERBS = ["HUG", "WAVE", "HI", "BYE", "LAUGH", "GIGGLE"]


class Failure(Exception):
    pass


def name_of(n):
    return "USER%03d" % n


class Door:
    """One caller: a door process in a pseudo-terminal, and all it wrote."""

    def __init__(self, soak, n):
        self.soak, self.n = soak, n
        self.out = bytearray()
        self.pid, self.fd = -1, -1
        self.chnl = 0                 # the channel this caller is on, 0: none
        self.action = False
        self.exits = []

    def start(self):
        pid, fd = os.forkpty()
        if pid == 0:
            try:
                os.chdir(self.soak.node_dir(self.n))
                os.environ["WWIV_INSTANCE"] = str(self.n)
                os.execv(self.soak.door, [self.soak.door])
            finally:
                os._exit(127)
        # Not inherited by the doors started later: a door holding another's
        # master would keep that door's terminal from hanging up.
        os.set_inheritable(fd, False)
        os.set_blocking(fd, False)
        self.pid, self.fd = pid, fd
        self.out = bytearray()
        self.chnl, self.action = 0, False
        self.soak.by_fd[fd] = self

    def read(self):
        try:
            b = os.read(self.fd, 65536)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            b = b""
        if b:
            self.out += b
        else:
            self.soak.by_fd.pop(self.fd, None)

    def send(self, keys):
        data = keys.encode("latin-1")
        while data:
            try:
                k = os.write(self.fd, data)
                data = data[k:]
            except BlockingIOError:
                self.soak.pump(0.01)

    def state(self):
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                st = f.read().split()[2]
            with open("/proc/%d/wchan" % self.pid) as f:
                st += " in " + f.read()
            with open("/proc/%d/cmdline" % self.pid) as f:
                st += " " + f.read()
            with open("/proc/%d/syscall" % self.pid) as f:
                st += " " + f.read()
            st += " fds " + " ".join("%s>%s" % (x, os.readlink("/proc/%d/fd/%s" % (self.pid, x))) for x in os.listdir("/proc/%d/fd" % self.pid))
            return st
        except OSError:
            return "gone"

    def hang_up(self):
        """Closes the terminal: the caller is gone. Waits for the exit."""
        self.soak.by_fd.pop(self.fd, None)
        os.close(self.fd)
        self.fd = -1
        self.reap()

    def reap(self, timeout=SETTLE_S):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, st = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.exits.append(os.waitstatus_to_exitcode(st))
                self.pid = -1
                return
            self.soak.pump(0.02)
        raise Failure("instance %d did not end after its hang-up" % self.n)

    def wait_for(self, pattern, start):
        """Pumps until pattern appears in the output after offset start."""
        end = time.monotonic() + SETTLE_S
        while True:
            at = self.out.find(pattern.encode("latin-1"), start)
            if at >= 0:
                return at + len(pattern)
            if time.monotonic() > end:
                raise Failure("instance %d (pid %d, %s, fd %d %s): no %r in %r" % (
                    self.n, self.pid, self.state(), self.fd, self.soak.by_fd.get(self.fd) is self,
                    pattern, bytes(self.out[start:])[-300:]))
            self.soak.pump(0.02)


class Soak:
    def __init__(self, door, seconds, source):
        self.door, self.seconds, self.source = door, seconds, source
        self.rng = random.Random(int(os.environ.get("SOAK_SEED", time.time())))
        self.root = tempfile.mkdtemp(prefix="kivsoak.")
        self.data, self.chat = self.root + "/data/", self.root + "/chat/"
        self.by_fd = {}
        self.doors = {}
        self.figures = dict(rounds=0, lines=0, line_checks=0, absent_checks=0, verbs=0, verb_checks=0, partial=0,
                            channel_changes=0, requits=0, hangups=0, fourway_keys=0, fourway_checks=0)

    # ---- the fixture BBS
    def node_dir(self, n):
        return "%s/node%d" % (self.root, n)

    def lay_out(self):
        """The data, chat and node directories by the fixture writer (the
        kivrando-fixture built beside the door); the chain files here."""
        fixture = os.path.join(os.path.dirname(os.path.abspath(self.door)), "kivrando-fixture")
        args = [fixture, self.root, "--nodes", str(LAST), "--cb-delay", str(CB_DELAY)]
        for n in range(1, LAST + 1):
            args += ["--user", name_of(n)]
        if subprocess.call(args) != 0:
            raise Failure("%s could not lay out the fixture BBS" % fixture)
        for n in range(1, LAST + 1):
            lines = ["0"] * 32
            lines[0], lines[1], lines[13], lines[17] = str(n), name_of(n), "1" if n < FIRST_CB else "0", self.data
            chain = "CHAIN.TXT" if n == 1 else "CHAIN.%03d" % n
            with open(self.node_dir(n) + "/" + chain, "w") as f:
                f.write("\n".join(lines) + "\n")

    # ---- the event loop
    def pump(self, timeout):
        fds = list(self.by_fd)
        if not fds:
            time.sleep(timeout)
            return
        r, _, _ = select.select(fds, [], [], timeout)
        for fd in r:
            d = self.by_fd.get(fd)
            if d:
                d.read()

    def pump_for(self, secs):
        end = time.monotonic() + secs
        while time.monotonic() < end:
            self.pump(max(0.0, end - time.monotonic()))

    def quiet(self):
        """Pumps until no screen has changed for QUIET_S."""
        end = time.monotonic() + SETTLE_S * 2
        sizes, since = None, time.monotonic()
        while time.monotonic() < end:
            self.pump(0.05)
            now = [len(d.out) for d in self.doors.values()]
            if now != sizes:
                sizes, since = now, time.monotonic()
            elif time.monotonic() - since >= QUIET_S:
                return
        raise Failure("the screens never went quiet")

    # ---- CB callers
    def enter_cb(self, d, chnl, since=0):
        """From the menu (whose prompt comes after offset since) into CB
        chat; returns once the caller is on it."""
        at = d.wait_for("Chat: ", since)
        d.send("c")
        at = d.wait_for("Select Channel", at)
        d.send("%d\r" % chnl)
        at = d.wait_for("(/H for Help)", at)
        d.wait_for(":", at)
        d.chnl = chnl
        if self.rng.random() < 0.5:
            self.action_mode(d)

    def action_mode(self, d):
        at = len(d.out)
        d.send("/a\r")
        d.wait_for(" ACTION Mode On!", at)
        d.action = True

    def membership(self):
        """Some callers move: /C to another channel, /Q and back in, or a
        hang-up in mid-line and a new call. Every mover settles before the
        round's typing starts."""
        cb = [d for d in self.doors.values() if d.n >= FIRST_CB]
        for d in self.rng.sample(cb, max(1, len(cb) // 8)):
            what = self.rng.random()
            target = self.rng.randrange(1, CHANNELS + 1)
            if what < 0.4 and target != d.chnl:
                at = len(d.out)
                d.send("/c\r")
                at = d.wait_for("Select Channel", at)
                d.send("%d\r" % target)
                at = d.wait_for("%d\r" % target, at)
                d.wait_for(":", at)
                d.chnl = target
                self.figures["channel_changes"] += 1
            elif what < 0.7:
                at = len(d.out)
                d.send("/q\r")
                d.chnl = 0
                d.action = False
                self.enter_cb(d, target, at)
                self.figures["requits"] += 1
            else:
                if self.rng.random() < 0.5:
                    d.send("%%%d.%d%%" % (d.n, self.rng.randrange(10 ** 6)))   # a line never finished
                    self.figures["partial"] += 1
                d.hang_up()
                d.start()
                self.enter_cb(d, target)
                self.figures["hangups"] += 1

    def typing(self, secs):
        """Lines and verbs at random for secs; returns what was sent."""
        sent = []                                        # (kind, sender, channel, text)
        cb = [d for d in self.doors.values() if d.n >= FIRST_CB]
        end = time.monotonic() + secs
        seq = 0
        while time.monotonic() < end:
            for d in self.rng.sample(cb, 6):
                seq += 1
                if d.action and self.rng.random() < 0.3:
                    verb = self.rng.choice(VERBS)
                    d.send(verb.lower() + "\r")
                    sent.append(("verb", d, d.chnl, verb))
                else:
                    tag = "#%d.%d#" % (d.n, seq)
                    d.send(tag + "\r")
                    sent.append(("line", d, d.chnl, tag))
            self.fourway_keys()
            self.pump_for(0.1)
        return sent

    def check_round(self, sent, starts):
        """Every line exactly once on every other screen of its channel and
        on no other; every verb's text for the others likewise."""
        cb = [d for d in self.doors.values() if d.n >= FIRST_CB]
        shown = {d.n: bytes(d.out[starts[d.n]:]).decode("latin-1") for d in cb}
        verb_texts = {}
        for kind, s, chnl, text in sent:
            if kind == "line":
                self.figures["lines"] += 1
                for d in cb:
                    if d is s:
                        continue
                    want = 1 if d.chnl == chnl else 0
                    got = shown[d.n].count(text)
                    if got != want:
                        raise Failure("line %s of instance %d (channel %d) shown %d times to instance %d "
                                      "(channel %d)" % (text, s.n, chnl, got, d.n, d.chnl))
                    self.figures["line_checks" if want else "absent_checks"] += 1
            else:
                self.figures["verbs"] += 1
                key = (s.n, text)
                verb_texts[key] = verb_texts.get(key, 0) + 1
        others = {"HUG": "%s opens both arms wide for a big warm hug \r", "WAVE": "%s waves hello \r",
                  "HI": "%s says hi \r", "BYE": "%s waves goodbye \r", "LAUGH": "%s laughs out loud \r",
                  "GIGGLE": "%s giggles \r"}
        for (sn, verb), count in verb_texts.items():
            s = self.doors[sn]
            text = others[verb] % name_of(sn)
            for d in cb:
                if d is s:
                    continue
                want = count if d.chnl == s.chnl else 0
                got = shown[d.n].count(text)
                if got != want:
                    raise Failure("verb %s of instance %d shown %d times to instance %d, not %d"
                                  % (verb, sn, got, d.n, want))
                if want:
                    self.figures["verb_checks"] += want
        for d in cb:
            partial = re.findall(r"%\d+\.\d+%", shown[d.n])
            if len(partial) != len(set(partial)):
                raise Failure("a partial line shown twice to instance %d" % d.n)

    # ---- four-way callers
    def fourway_keys(self):
        for d in (self.doors[n] for n in range(1, FIRST_CB)):
            if self.rng.random() < 0.5:
                c = self.rng.choice("abcdefghijklmnopqrstuvwxyz")
                d.typed.append(c)
                d.send(c)
                self.figures["fourway_keys"] += 1

    def check_fourway(self):
        """Every screen shows each writer's keys in its window, in order."""
        cell = re.compile(r"\x1b\[(\d+);(\d+)H([a-z])")
        for d in (self.doors[n] for n in range(1, FIRST_CB)):
            seen = {w: [] for w in range(1, 5)}
            for m in cell.finditer(bytes(d.out).decode("latin-1")):
                row = int(m.group(1))
                if 2 <= row <= 20 and (row - 2) % 5 != 4:
                    seen[(row + 3) // 5].append(m.group(3))
            for w in range(1, 5):
                want = self.doors[w].typed
                if seen[w] != want:
                    raise Failure("four-way screen of instance %d: window %d shows %d keys, %d typed"
                                  % (d.n, w, len(seen[w]), len(want)))
                self.figures["fourway_checks"] += len(want)

    # ---- the whole run
    def run(self):
        self.lay_out()
        for n in range(1, LAST + 1):
            d = Door(self, n)
            d.typed = []
            self.doors[n] = d
            d.start()
        for n in range(1, FIRST_CB):
            d = self.doors[n]
            d.wait_for("Chat: ", 0)
            d.send("4")
            d.wait_for("Four-Way Chat", 0)
        for n in range(FIRST_CB, LAST + 1):
            self.enter_cb(self.doors[n], (n - FIRST_CB) // PER_CHANNEL + 1)
        self.quiet()
        end = time.monotonic() + self.seconds
        while time.monotonic() < end:
            self.figures["rounds"] += 1
            self.membership()
            self.quiet()
            starts = {d.n: len(d.out) for d in self.doors.values()}
            sent = self.typing(3.0)
            self.quiet()
            self.check_round(sent, starts)
        self.check_fourway()
        self.leave_all()
        self.check_after()

    def leave_all(self):
        """Half the callers quit, the other half hang up."""
        for d in self.doors.values():
            at = len(d.out)
            if self.rng.random() < 0.5:
                d.hang_up()
                continue
            d.send("\033" if d.n < FIRST_CB else "/q\r")
            d.wait_for("Chat: ", at)
            d.send("q")
            d.reap()

    def check_after(self):
        left = os.listdir(self.chat)
        if left:
            raise Failure("chat files left: %s" % " ".join(sorted(left)))
        with open(self.data + "INSTANCE.DAT", "rb") as f:
            inst = f.read()
        for n in range(1, LAST + 1):
            _, _, _, loc, subloc, _ = struct.unpack_from("<hhHHHI", inst, n * INSTANCEREC)
            if (loc, subloc) != (LOC_KIVRANDO, 0):
                raise Failure("instance %d left at location %d, %d" % (n, loc, subloc))
        for d in self.doors.values():
            if any(code != 0 for code in d.exits):
                raise Failure("instance %d ended with exit codes %s" % (d.n, d.exits))
        for p in os.listdir("/proc"):
            try:
                if p.isdigit() and os.readlink("/proc/%s/cwd" % p).startswith(self.root):
                    raise Failure("process %s left running in the soak's directory" % p)
            except OSError:
                pass

    def cleanup(self):
        for d in self.doors.values():
            if d.pid > 0:
                try:
                    os.kill(d.pid, signal.SIGKILL)
                    os.waitpid(d.pid, 0)
                except OSError:
                    pass
            if d.fd >= 0:
                os.close(d.fd)
        shutil.rmtree(self.root, ignore_errors=True)


def main():
    door = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 120
    source = sys.argv[3] if len(sys.argv) > 3 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    soak = Soak(door, seconds, source)
    t0 = time.monotonic()
    ok = True
    try:
        soak.run()
    except Failure as e:
        print("SOAK FAILED:", e)
        ok = False
    finally:
        soak.cleanup()
    f = soak.figures
    print("soak: %d s, %d instances (%d channels x %d, four-way 1 to 4), %d rounds" %
          (time.monotonic() - t0, LAST, CHANNELS, PER_CHANNEL, f["rounds"]))
    print("  lines sent %d: shown exactly once on %d screens of their channel, on none of %d others" %
          (f["lines"], f["line_checks"], f["absent_checks"]))
    print("  verbs acted out %d: shown %d times, each as often as sent; lines left unfinished at a hang-up %d" %
          (f["verbs"], f["verb_checks"], f["partial"]))
    print("  channel changes %d, quit and re-enter %d, hang-ups in mid-chat %d" %
          (f["channel_changes"], f["requits"], f["hangups"]))
    print("  four-way keys %d, checked on every screen: %d" % (f["fourway_keys"], f["fourway_checks"]))
    print("soak:", "passed" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
