#!/usr/bin/python3
"""The instrument port against hostile and departing clients and a module
that stops answering: one client's flood or long command holds up no other,
a client that has gone holds no place, a refused register write changes
nothing, and a set-up save never replaces what is not a regular file.

Usage: scpi_hostile.py DMT31K_BINARY [unittest names...]
"""
import os
import select
import socket
import stat
import sys
import threading
import time
import unittest

import scpi_clients
from scpi_clients import Line, Tool, error_code, read_log_until

DEADLINE_S = 120  # for a condition to come about, not a figure of speed


def has_data(sock):
    return bool(select.select([sock], [], [], 0)[0])


class Flood(unittest.TestCase):
    """One tool; each test's flooding client is reset at its end."""

    @classmethod
    def setUpClass(cls):
        cls.tool = Tool(whole_bus=False)  # the clients' share of the bus is what these test
        cls.main = Line(cls.tool)
        assert cls.main.query("*OPC?") == "1"  # past the start-up

    @classmethod
    def tearDownClass(cls):
        cls.main.close()
        status = cls.tool.stop()
        cls.tool.cleanup()
        if status != 0:
            raise AssertionError(f"the tool ended with status {status}: {cls.tool.stderr()}")

    def flooder(self, lines):
        """A client that sends lines as fast as the tool takes them; reset by close_hard."""
        c = self.tool.connect()
        burst = "".join(line + "\n" for line in lines).encode()

        def send():
            try:
                c.sendall(burst)
            except OSError:
                pass  # reset by the test
        t = threading.Thread(target=send, daemon=True)
        t.start()
        return c, t

    def close_hard(self, c, t):
        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        try:
            c.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        t.join()
        c.close()

    def test_the_others_are_answered_while_a_sweep_runs(self):
        # The whole band: hundreds of tunings, and no monitoring pass until it
        # ends. Another client's bus-free queries are answered in its waits:
        # many answers in a row show the same boards (no pass came between
        # them) before the sweep's block comes.
        sweeper, t = self.flooder(["SWE?"])
        other = Line(self.tool)
        run = longest = 0
        last = None
        deadline = time.time() + DEADLINE_S
        while not has_data(sweeper):
            self.assertLess(time.time(), deadline, "no sweep came back")
            a = other.query("FETC?")
            run = run + 1 if a == last else 1
            longest = max(longest, run)
            last = a
        self.assertGreaterEqual(longest, 200, "the other client waited behind the sweep")
        other.close()
        self.close_hard(sweeper, t)

    def test_a_flood_of_bus_queries_leaves_room_for_the_others(self):
        flood, t = self.flooder(["REG:DUMP?"] * 20000)
        other = Line(self.tool)
        for _ in range(30):
            self.assertEqual(other.query("REG? 0"), "a1")  # a bus query too, taken in turn
            self.assertEqual(other.query("FETC:SNR?;*OPC?").split(";")[1], "1")
        other.close()
        got = b""
        while has_data(flood):
            chunk = flood.recv(1 << 20)
            if not chunk:
                break
            got += chunk
        self.assertLess(got.count(b"\n"), 20000, "the flood was carried out whole first")
        self.assertTrue(all(row.startswith("a1,") and len(row.split(",")) == 53
                            for row in got.decode().split("\n")[:-1]), "answers of the flood in order")
        self.close_hard(flood, t)
        self.assertEqual(self.main.query("*OPC?"), "1")

    def test_clients_that_sent_a_long_wait_and_closed_hold_no_place(self):
        for _ in range(8):
            c = self.tool.connect()
            c.sendall(b"READ:SUMM? 86400\n")
            c.close()
        # Eight later clients (with the main one, nine connections): each is
        # taken once the tool has seen the others go.
        later = []
        deadline = time.time() + DEADLINE_S
        while len(later) < 7:
            c = Line(self.tool)
            try:
                self.assertEqual(c.query("*OPC?"), "1")
                later.append(c)
            except (EOFError, ConnectionResetError):
                c.close()
                self.assertLess(time.time(), deadline, "later clients are locked out")
                time.sleep(0.1)
        for c in later:
            c.close()
        self.assertEqual(self.main.query("*OPC?"), "1")

    def test_a_half_closed_client_still_gets_its_answers(self):
        # As `printf ... | nc -N` does: the answers of what it sent come back.
        c = self.tool.connect()
        c.sendall(b"*IDN?\nREAD:SUMM? 0.2\nREG? 0;*OPC?\n")
        c.shutdown(socket.SHUT_WR)
        got = b""
        while True:
            chunk = c.recv(65536)
            if not chunk:
                break
            got += chunk
        c.close()
        rows = got.decode().split("\n")
        self.assertEqual(len(rows), 4, got)
        self.assertTrue(rows[0].startswith("DMT31K,"))
        self.assertIn('"passes"', rows[1])
        self.assertEqual(rows[2], "a1;1")


class DeadModule(unittest.TestCase):
    """A register write the chip refuses, and set-up saves over every kind of file."""

    @classmethod
    def setUpClass(cls):
        cls.tool = Tool()
        cls.c = Line(cls.tool)
        assert cls.c.query("*OPC?") == "1"  # past the start-up

    @classmethod
    def tearDownClass(cls):
        cls.c.close()
        cls.tool.stop()
        cls.tool.cleanup()

    def test_a_refused_register_write_changes_nothing(self):
        c = self.c
        c.send("*CLS")
        before = c.query("REG:SHAD?").split(",")[0x0C]
        c.send('SIM "demod off"')
        c.send("REG 0x0c,0x33")
        code = c.error()
        self.assertEqual(error_code(code), -200, code)
        self.assertEqual(c.query("REG:SHAD?").split(",")[0x0C], before, "the shadow kept a byte the chip refused")
        c.send('SIM "demod on"')
        # The recovery writes every register again from the shadow.
        deadline = time.time() + DEADLINE_S
        while c.query("REG? 0x0c;*OPC?").split(";")[0] != before:
            self.assertLess(time.time(), deadline)
            time.sleep(0.05)
        c.send("FREQ 1111.1")  # a row after the write in the log, to wait for
        log = read_log_until(self.tool, ",tune 1111.100,\n", timeout_s=DEADLINE_S)
        self.assertIn(",tune 1111.100,\n", log)
        self.assertNotIn("reg 0x0c=0x33", log, "a refused write logged as done")

    def test_a_save_replaces_only_a_regular_file(self):
        c = self.c
        cwd = self.tool.cwd
        os.makedirs(os.path.join(cwd, "kept"))
        with open(os.path.join(cwd, "kept", "real.cnf"), "w") as f:
            f.write("old\n")
        os.mkfifo(os.path.join(cwd, "kept", "pipe"))
        os.makedirs(os.path.join(cwd, "folder.cnf"))
        os.symlink("kept/real.cnf", os.path.join(cwd, "tofile.cnf"))
        os.symlink("kept/pipe", os.path.join(cwd, "topipe.cnf"))
        os.symlink("kept", os.path.join(cwd, "todir.cnf"))
        c.send("*CLS")
        for name, code in (("tofile", 0), ("topipe", -200), ("folder", -200), ("todir", -200)):
            c.send(f'CONF:SAVE "{name}"')
            self.assertEqual(error_code(c.error()), code, name)
        with open(os.path.join(cwd, "kept", "real.cnf")) as f:
            self.assertTrue(f.read().startswith("#IIC_MODE\t"), "the file the link names is replaced")
        for link in ("tofile.cnf", "topipe.cnf", "todir.cnf"):
            self.assertTrue(os.path.islink(os.path.join(cwd, link)), link)
        self.assertTrue(stat.S_ISFIFO(os.stat(os.path.join(cwd, "kept", "pipe")).st_mode))
        self.assertTrue(os.path.isdir(os.path.join(cwd, "folder.cnf")))
        self.assertEqual(sorted(os.listdir(os.path.join(cwd, "kept"))), ["pipe", "real.cnf"])


if __name__ == "__main__":
    scpi_clients.BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
