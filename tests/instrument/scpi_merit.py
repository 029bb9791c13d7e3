#!/usr/bin/python3
"""The figures of merit over the instrument port as a lab script asks for them:
pyvisa with pyvisa-py reads MEAS:LOCK? and MEAS:CAPT? blocks from a headless
tool on a free loopback port, while a second client's queries are answered
during the figure's waits.

Usage: scpi_merit.py DMT31K_BINARY
"""
import ctypes
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import pyvisa

BINARY = None
START_TIMEOUT_S = 60  # the diagnosis runs on the real clock
# The simulated start-up's screen pauses jumped over, and the clients given the
# whole bus: neither is what these tests are about (the served suites check
# both defaults), and the 4 % share would hold the second figure ~17 s.
TEST_SETTINGS = {"DMT_TEST_QUICK_START": "1", "DMT_TEST_SCPI_BUS_SHARE": "1"}

_LIBC = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _end_with_the_suite():
    """In the child: SIGTERM when this process ends, however it ends."""
    _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def read_block(rx):
    """A definite-length block answer: #<n><length><bytes>, then the newline."""
    head = rx.read_bytes(2)
    assert head[:1] == b"#", head
    length = int(rx.read_bytes(int(head[1:2])))
    body = rx.read_bytes(length)
    assert rx.read_bytes(1) == b"\n"
    return body.decode()


class Figures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="dmt31k-merit-")
        cls.err_path = os.path.join(cls.dir, "stderr.txt")
        cls.err = open(cls.err_path, "w")
        cls.proc = subprocess.Popen([BINARY, "--headless", "--serve=127.0.0.1:0"], cwd=cls.dir,
                                    env=dict(os.environ, **TEST_SETTINGS),
                                    stdout=subprocess.DEVNULL, stderr=cls.err, preexec_fn=_end_with_the_suite)
        cls.port = None
        deadline = time.time() + 10
        while cls.port is None and time.time() < deadline and cls.proc.poll() is None:
            with open(cls.err_path) as f:
                for line in f:
                    if "SCPI on 127.0.0.1:" in line:
                        cls.port = int(line.rsplit(":", 1)[1])
            time.sleep(0.02)
        if cls.port is None:
            cls.stop()
            raise RuntimeError("no SCPI port announced: " + open(cls.err_path).read())
        cls.rm = pyvisa.ResourceManager("@py")
        cls.rx = cls.rm.open_resource(f"TCPIP::127.0.0.1::{cls.port}::SOCKET", read_termination="\n",
                                      write_termination="\n", timeout=START_TIMEOUT_S * 1000)
        assert cls.rx.query("*OPC?") == "1"  # the start-up is over

    @classmethod
    def stop(cls):
        if cls.proc.poll() is None:
            cls.proc.terminate()
        try:
            status = cls.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            cls.proc.kill()
            status = cls.proc.wait()
        cls.err.close()
        return status

    @classmethod
    def tearDownClass(cls):
        cls.rx.close()
        cls.rm.close()
        status = cls.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)
        assert status == 0, status

    def test_lock_tries_while_another_client_is_answered(self):
        freq = self.rx.query("FREQ?")
        raw = socket.create_connection(("127.0.0.1", self.port), timeout=START_TIMEOUT_S)
        try:
            raw.sendall(b"MEAS:LOCK? 5\n")  # some 2 s of tunings and lock waits on the real clock
            self.assertTrue(self.rx.query("*IDN?").startswith("DMT31K,"))
            # Answered during the figure's waits: the figure's answer has not come yet.
            readable, _, _ = select.select([raw], [], [], 0)
            self.assertEqual(readable, [], "the other client waited for the whole figure")
            got = b""
            while not (got.startswith(b"#") and len(got) >= 2 and len(got) >= 2 + int(got[1:2]) and
                       len(got) >= 3 + int(got[1:2]) + int(got[2:2 + int(got[1:2])])):
                chunk = raw.recv(65536)
                self.assertTrue(chunk, "closed before the answer")
                got += chunk
        finally:
            raw.close()
        n = int(got[1:2])
        body = got[2 + n:2 + n + int(got[2:2 + n])].decode()
        rows = body.splitlines()
        self.assertEqual(rows[0], "try,lock_ms,locked")
        self.assertEqual([r.split(",")[0] for r in rows[1:]], [str(i) for i in range(1, 6)])
        for r in rows[1:]:
            _, ms, locked = r.split(",")
            self.assertEqual(locked, "1", r)  # the default carrier is far above its lock threshold
            self.assertGreaterEqual(int(ms), 200, r)  # never before the synthesizer's lock-up wait
        self.assertEqual(self.rx.query("FREQ?"), freq, "the tuning is put back")
        self.assertEqual(self.rx.query("STAT:LOCK?"), "1,1,1")  # a pass after the figure, locked again

    def test_capture_cell_and_the_refusals(self):
        self.rx.write("MEAS:CAPT? 1,100,1,1,1")
        self.assertEqual(read_block(self.rx), "offset_mhz,error_ppm,tries,locked,rate\n0.000,0.0,1,1,1.00\n")
        self.rx.write("MEAS:LOCK? 0;MEAS:LOCK? 3,SIDEWAYS;MEAS:THR? 3/4")
        self.assertEqual(self.rx.query("SYST:ERR:ALL?"),
                         '-222,"Data out of range;1 to 100000 tries",-222,"Data out of range;RETUNE or RESET",'
                         '-102,"Syntax error;expected a frequency and a symbol rate"')


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
