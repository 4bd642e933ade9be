#!/usr/bin/env python3
"""A stand-in MRC hub for the tests of kivrando-mrcd.

It takes each board's greeting and answers HELLO, relays public lines to
the other boards with a user in the room, private lines to the board of
the addressee, answers USERLIST and pushes ROOMTOPIC, and on command from
standard input pings, drops every connection, stalls (reads and writes
nothing), or sends any bytes at all: cut and over-long packets, garbage.

Standard output says what happened, one event a line, flushed at once:
    listening PORT
    connect PEER
    hello BOARD PLATFORM
    line BOARD TEXT          every line a board sent after its greeting
    closed BOARD
Commands, one a line on standard input (BYTES in Python's escapes, \\n etc.):
    ping                     a PING packet to every board
    raw BYTES                the bytes to every board
    flood N BYTES            the bytes N times to every board
    big N                    N bytes without a line end, then "\\n"
    topic ROOM TEXT          the room's topic, pushed to its boards
    users ROOM N             USERLIST answers for ROOM list N made-up names
    userlist ROOM N [PER]    a USERLIST of N made-up names to every board now,
                             in one line, or in lines of PER names each
    echo on|off              public lines also back to their sender
    hello packet|bare        the form of the HELLO answer
    drop [BOARD]             every connection (or that board's) closed
    stall | unstall          read and write nothing, and again
    quit
"""
import argparse
import asyncio
import codecs
import ssl
import sys


def emit(*words):
    sys.stdout.write(" ".join(str(w) for w in words) + "\n")
    sys.stdout.flush()


def text(b):
    return b.decode("latin-1")


class Hub:
    def __init__(self):
        self.boards = []
        self.topics = {}
        self.fake_users = {}
        self.echo = False
        self.hello_form = "packet"
        self.stalled = False

    def in_room(self, room):
        room = room.lower()
        return [b for b in self.boards if b.name and any(r == room for (_, r) in b.users.values())]

    def names_in(self, room):
        if room.lower() in self.fake_users:
            return self.fake_users[room.lower()]
        return [n for b in self.in_room(room) for (n, r) in b.users.values() if r == room.lower()]

    def send_all(self, data):
        for b in list(self.boards):
            b.send(data)


class Board(asyncio.Protocol):
    def __init__(self, hub):
        self.hub = hub
        self.name = None
        self.users = {}          # nick in lower case -> (nick, room in lower case)
        self.buf = b""
        self.transport = None
        self.held = []           # what a stalled hub would have written

    def connection_made(self, transport):
        self.transport = transport
        self.hub.boards.append(self)
        emit("connect", transport.get_extra_info("peername"))
        if self.hub.stalled:
            transport.pause_reading()

    def connection_lost(self, exc):
        if self in self.hub.boards:
            self.hub.boards.remove(self)
        emit("closed", self.name or "-")

    def send(self, data):
        if self.hub.stalled:
            self.held.append(data)
        elif self.transport and not self.transport.is_closing():
            self.transport.write(data)

    def packet(self, *fields):
        self.send(("~".join(fields) + "~\n").encode("latin-1"))

    def data_received(self, data):
        self.buf += data
        while True:
            cut = min([i for i in (self.buf.find(b"\n"), self.buf.find(b"\r")) if i >= 0], default=-1)
            if cut < 0:
                break
            line, self.buf = self.buf[:cut], self.buf[cut + 1:]
            if line:
                self.take(text(line))

    def take(self, line):
        if self.name is None:
            name, _, platform = line.partition("~")
            self.name = name
            emit("hello", name, platform)
            if self.hub.hello_form == "bare":
                self.send(b"HELLO\n")
            else:
                self.packet("SERVER", "", "", self.name, "", "", "HELLO:stand-in hub")
            return
        emit("line", self.name, line)
        f = line.split("~")
        if len(f) != 8 or f[7] != "":
            return
        fu, fs, fr, tu, ts, tr, body = f[:7]
        if tu.upper() == "SERVER":
            self.command(fu, fs, fr, body)
        elif tu and tu.upper() != "NOTME":
            for b in self.hub.boards:
                if tu.lower() in b.users:
                    b.send((line + "\n").encode("latin-1"))
        elif tr:
            for b in self.hub.in_room(tr):
                if b is not self or self.hub.echo:
                    b.send((line + "\n").encode("latin-1"))

    def command(self, user, site, room, body):
        verb, _, rest = body.partition(":")
        if verb == "NEWROOM":
            new = rest.partition(":")[2]
            self.users[user.lower()] = (user, new.lower())
            if new.lower() in self.hub.topics:
                self.packet("SERVER", "", "", user, "", new, "ROOMTOPIC:%s:%s" % (new, self.hub.topics[new.lower()]))
        elif verb == "USERLIST":
            r = self.users.get(user.lower(), (user, room.lower()))[1]
            self.packet("SERVER", "", "", user, "", r, "USERLIST:" + ",".join(self.hub.names_in(r)))
        elif verb == "IAMHERE":
            if user.lower() not in self.users:
                self.users[user.lower()] = (user, room.lower())
        elif verb == "LOGOFF":
            self.users.pop(user.lower(), None)


async def commands(hub, stop):
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader(limit=1 << 24)
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        raw = await reader.readline()
        if not raw:
            break
        cmd, _, arg = raw.decode("latin-1").rstrip("\n").partition(" ")
        if cmd == "quit":
            break
        elif cmd == "ping":
            for b in list(hub.boards):
                b.packet("SERVER", "", "", "", "", "", "PING")
        elif cmd == "raw":
            hub.send_all(codecs.escape_decode(arg.encode("latin-1"))[0])
        elif cmd == "flood":
            n, _, data = arg.partition(" ")
            hub.send_all(codecs.escape_decode(data.encode("latin-1"))[0] * int(n))
        elif cmd == "big":
            hub.send_all(b"x" * int(arg) + b"\n")
        elif cmd == "topic":
            room, _, t = arg.partition(" ")
            hub.topics[room.lower()] = codecs.escape_decode(t.encode("latin-1"))[0].decode("latin-1")
            for b in hub.in_room(room):
                b.packet("SERVER", "", "", "", "", room, "ROOMTOPIC:%s:%s" % (room, hub.topics[room.lower()]))
        elif cmd == "users":
            room, _, n = arg.partition(" ")
            hub.fake_users[room.lower()] = ["user%d" % i for i in range(int(n))]
        elif cmd == "userlist":
            words = arg.split()
            room, n = words[0], int(words[1])
            per = int(words[2]) if len(words) > 2 else n
            names = ["user%d" % i for i in range(n)]
            for at in range(0, n, per):
                for b in list(hub.boards):
                    b.packet("SERVER", "", "", "", "", room, "USERLIST:" + ",".join(names[at:at + per]))
        elif cmd == "echo":
            hub.echo = arg == "on"
        elif cmd == "hello":
            hub.hello_form = arg
        elif cmd == "drop":
            for b in list(hub.boards):
                if not arg or b.name == arg:
                    b.transport.abort()
        elif cmd == "stall":
            hub.stalled = True
            for b in hub.boards:
                b.transport.pause_reading()
        elif cmd == "unstall":
            hub.stalled = False
            for b in list(hub.boards):
                b.transport.resume_reading()
                for data in b.held:
                    b.send(data)
                b.held = []
        emit("done", cmd)
    stop.set_result(None)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()
    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
    hub = Hub()
    loop = asyncio.get_running_loop()
    server = await loop.create_server(lambda: Board(hub), "127.0.0.1", args.port, ssl=ctx)
    emit("listening", server.sockets[0].getsockname()[1])
    stop = loop.create_future()
    asyncio.ensure_future(commands(hub, stop))
    await stop
    server.close()
    for b in list(hub.boards):
        b.transport.abort()


if __name__ == "__main__":
    asyncio.run(main())
