#!/usr/bin/python3
"""The instrument port as lab clients speak to it: pyvisa with pyvisa-py, and
a raw socket for the limits and the bad input. Each class runs one tool
(`--headless --serve=127.0.0.1:0`, the port read from stderr) in a folder of
its own.

Usage: scpi_clients.py DMT31K_BINARY [unittest names...]
"""
import atexit
import ctypes
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

BINARY = None
EMU_LIB = None  # the emulated parallel port (tests/emu), for a run on a "real" port
START_TIMEOUT_S = 60  # the diagnosis runs on the real clock (several seconds, more under ASan)
# Test settings of the tool, each off with Tool(...=False): the simulated
# module's start-up without its screen pauses in real time (the clock reads as
# after them), and the clients' bus work unlimited by the 4% share that keeps
# the monitoring passes going under a flood (the suites of the flood keep it).
QUICK_START = {"DMT_TEST_QUICK_START": "1"}
WHOLE_BUS_SHARE = {"DMT_TEST_SCPI_BUS_SHARE": "1"}


_LIBC = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1
_running = set()


def _end_with_the_suite():
    """In the child: SIGTERM when the suite's process ends, however it ends
    (a failed setUpClass, an exception, the test runner's timeout kill)."""
    _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


@atexit.register
def _stop_every_tool():
    for proc in list(_running):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


class Tool:
    """One dmt31k run serving on a free loopback port; it never outlives the suite."""

    def __init__(self, extra_args=(), keys=None, files=None, env=None, quick_start=True, whole_bus=True):
        self.dir = tempfile.mkdtemp(prefix="dmt31k-scpi-")
        os.makedirs(os.path.join(self.dir, "run"))
        self.cwd = os.path.join(self.dir, "run")
        for name, text in (files or {}).items():
            with open(os.path.join(self.cwd, name), "w") as f:
                f.write(text)
        args = [BINARY, "--headless", "--serve=127.0.0.1:0", "--log=session.csv", *extra_args]
        if keys is not None:
            with open(os.path.join(self.cwd, "script.keys"), "w") as f:
                f.write(keys)
            args.append("--keys=script.keys")
        self.err_path = os.path.join(self.dir, "stderr.txt")
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen(args, cwd=self.cwd, stdout=subprocess.DEVNULL, stderr=self.err,
                                     env={**os.environ, **(QUICK_START if quick_start else {}),
                                          **(WHOLE_BUS_SHARE if whole_bus else {}), **(env or {})},
                                     preexec_fn=_end_with_the_suite)
        _running.add(self.proc)
        self.port = None
        deadline = time.time() + 10
        while time.time() < deadline and self.port is None:
            with open(self.err_path) as f:
                for line in f:
                    if "SCPI on 127.0.0.1:" in line:
                        self.port = int(line.rsplit(":", 1)[1])
            time.sleep(0.02)
        if self.port is None:
            self.stop()
            raise RuntimeError("no SCPI port announced: " + open(self.err_path).read())

    def connect(self, timeout=START_TIMEOUT_S):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        return s

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            status = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        _running.discard(self.proc)
        self.err.close()
        return status

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class Line:
    """A raw client: send lines, read answer lines."""

    def __init__(self, tool, timeout=START_TIMEOUT_S):
        self.sock = tool.connect(timeout)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode() + b"\n")

    def readline(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("connection closed")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()

    def query(self, text):
        self.send(text)
        return self.readline()

    def error(self):
        return self.query("SYST:ERR?")

    def close(self):
        self.sock.close()


def error_code(answer):
    return int(answer.split(",", 1)[0])


def wait_for_lock(client, timeout_s=10):
    deadline = time.time() + timeout_s
    while time.time() < deadline:
        if client.query("STAT:LOCK?") == "1,1,1":
            return True
        time.sleep(0.05)
    return False


def read_log_until(tool, text, timeout_s=5):
    """The session log once it holds text, or once text(log) holds (it is
    flushed once a second)."""
    holds = text if callable(text) else (lambda log: text in log)
    deadline = time.time() + timeout_s
    while True:
        with open(os.path.join(tool.cwd, "session.csv")) as f:
            log = f.read()
        if holds(log) or time.time() > deadline:
            return log
        time.sleep(0.1)


def decode_png(data):
    """Width, height and the raw rows of a PNG, checked chunk by chunk."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG signature"
    pos, idat, ihdr = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        assert zlib.crc32(kind + body) & 0xFFFFFFFF == crc, "bad CRC in " + kind.decode()
        if kind == b"IHDR":
            ihdr = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
        if kind == b"IEND":
            break
    width, height, depth, colour_type = ihdr[:4]
    raw = zlib.decompress(idat)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour_type]
    row = 1 + (width * depth * channels + 7) // 8
    assert len(raw) == row * height, "pixel data of the wrong size"
    return width, height


class WithPyvisa(unittest.TestCase):
    """pyvisa with pyvisa-py over TCPIP::127.0.0.1::PORT::SOCKET."""

    @classmethod
    def setUpClass(cls):
        import pyvisa
        cls.tool = Tool()
        cls.rm = pyvisa.ResourceManager("@py")
        cls.inst = cls.rm.open_resource(f"TCPIP::127.0.0.1::{cls.tool.port}::SOCKET",
                                        read_termination="\n", write_termination="\n",
                                        timeout=START_TIMEOUT_S * 1000)

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()
        cls.rm.close()
        cls.status = cls.tool.stop()
        cls.tool.cleanup()

    def test_identity_has_four_fields(self):
        fields = self.inst.query("*IDN?").split(",")
        self.assertEqual(fields, ["DMT31K", "STV0299 A1+SP5659", "sim", fields[3]])
        self.assertTrue(fields[3])

    def test_tune_lock_and_snr_follow_the_carrier(self):
        for freq, rate, esn0 in (("1500.3MHZ", "21.096E6", None), ("1000.2", "27.5MBD", 6.5)):
            self.inst.write(f"FREQ {freq};SRAT {rate}")
            if esn0 is not None:
                self.inst.write(f'SIM "esn0 {esn0}"')
            self.assertEqual(self.inst.query("*OPC?"), "1")
            self.assertEqual(self.inst.query("SYST:ERR?"), '0,"No error"')
            deadline = time.time() + 10
            while self.inst.query("STAT:LOCK?") != "1,1,1" and time.time() < deadline:
                time.sleep(0.05)
            self.assertEqual(self.inst.query("STAT:LOCK?"), "1,1,1")
            time.sleep(0.3)  # a few passes on the new carrier
            expected = 9.0 if esn0 is None else esn0  # the default 1500.3 MHz carrier is 9 dB
            self.assertAlmostEqual(float(self.inst.query("FETC:SNR?")), expected, delta=1.0)
            # Both carriers are 3/4: the margin is the SNR less 6.91 dB.
            self.assertAlmostEqual(float(self.inst.query("FETC:MARG?")), expected - 6.91, delta=1.0)
            self.assertAlmostEqual(float(self.inst.query("FREQ?")), float(freq.rstrip("MHZ")), places=3)

    def test_an_error_is_read_back_from_the_queue(self):
        self.inst.write("*CLS")
        self.inst.write("FREQ 5000")
        self.inst.write("FREQuency:NONSENSE 1")
        self.assertEqual(error_code(self.inst.query("SYST:ERR?")), -222)
        self.assertEqual(error_code(self.inst.query("SYSTem:ERRor?")), -113)
        self.assertEqual(self.inst.query("syst:err?"), '0,"No error"')

    def test_the_screen_comes_as_a_png_block(self):
        data = self.inst.query_binary_values("HCOP:DATA?", datatype="B", container=bytes)
        self.assertEqual(decode_png(data), (640, 480))


class DeadModule(unittest.TestCase):
    """pyvisa against a module whose devices stop answering: what the module
    did not take is an execution error naming what failed, never a silent
    success."""

    @classmethod
    def setUpClass(cls):
        import pyvisa
        cls.tool = Tool()
        cls.rm = pyvisa.ResourceManager("@py")
        cls.inst = cls.rm.open_resource(f"TCPIP::127.0.0.1::{cls.tool.port}::SOCKET",
                                        read_termination="\n", write_termination="\n",
                                        timeout=START_TIMEOUT_S * 1000, encoding="utf-8")
        assert cls.inst.query("*IDN?;*OPC?").startswith("DMT31K,")  # past the start-up

    @classmethod
    def tearDownClass(cls):
        cls.inst.close()
        cls.rm.close()
        cls.tool.stop()
        cls.tool.cleanup()

    def tearDown(self):
        self.inst.write('SIM "tuner on";SIM "demod on"')
        self.inst.write("*CLS")

    def test_settings_the_module_did_not_take(self):
        self.inst.write("*CLS")
        for device, command, failed in (("tuner", "FREQ 1000.2", "tuner"), ("demod", "SRAT 5", "demodulator"),
                                        ("demod", "*RST", "demodulator"), ("tuner", 'CONF:LOAD "bench2"', "tuner")):
            if command.startswith("CONF:LOAD"):
                self.inst.write('SIM "tuner on";CONF:SAVE "bench2"')
                self.assertEqual(self.inst.query("SYST:ERR?"), '0,"No error"')
            self.inst.write(f'SIM "{device} off"')
            self.inst.write(command)
            err = self.inst.query("SYST:ERR?")
            self.assertEqual(error_code(err), -200, command)
            self.assertIn(failed, err, command)
            self.assertEqual(self.inst.query("SYST:ERR?"), '0,"No error"')
            self.inst.write(f'SIM "{device} on"')

    def test_a_sweep_whose_rows_all_failed(self):
        self.inst.write('SIM "tuner off"')
        for query in ("SWE? 1490,1500,2", "SCAN? 1490,1500,2"):
            self.inst.write(query)
            err = self.inst.query("SYST:ERR?")  # the sweep answered nothing before it
            self.assertEqual(error_code(err), -200, query)
            self.assertIn("tuner", err, query)

    def test_out_of_range_and_read_only_registers_are_not_written(self):
        for command in ("REG 4294967308,0x33", "REG 0x10000000C,0x33", "REG 0x1C,0x33", "REG 0x23,0x33",
                        "REG 0x0A,0x33"):
            self.inst.write(command)
            self.assertEqual(error_code(self.inst.query("SYST:ERR?")), -222, command)
        self.assertEqual(self.inst.query("REG? 0x0C"), "51")
        freq = self.inst.query("FREQ?")
        self.inst.write("FREQ 1234.5")  # a mark in the log after the refusals
        self.inst.write(f"FREQ {freq}")
        log = read_log_until(self.tool, ",tune 1234.500,\n")
        self.assertIn(",tune 1234.500,\n", log)
        self.assertNotIn(",reg ", log)

    def test_self_test_and_the_device_failure_bit(self):
        self.assertEqual(self.inst.query("*TST?"), "0")
        self.inst.write("*CLS;STAT:QUES:ENAB 2048;*SRE 8")
        self.inst.write('SIM "demod off"')
        self.assertEqual(self.inst.query("*TST?"), "2")  # the lines pass, the identity does not
        deadline = time.time() + 10
        while not int(self.inst.query("*STB?")) & 64 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(int(self.inst.query("*STB?")) & (64 | 8), 64 | 8)
        self.assertEqual(int(self.inst.query("STAT:QUES:COND?")) & 2048, 2048)
        self.inst.write('SIM "demod on"')
        deadline = time.time() + 10
        while int(self.inst.query("STAT:QUES:COND?")) & 2048 and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(int(self.inst.query("STAT:QUES:COND?")) & 2048, 0)
        self.assertEqual(int(self.inst.query("STAT:QUES?")) & 2048, 2048)  # latched until read
        self.assertEqual(int(self.inst.query("STAT:QUES?")) & 2048, 0)

    def test_a_failed_demodulator_withholds_its_readings(self):
        """While the demodulator does not answer, the instrument shows no lock
        and repeats no figure from before, as the boards and the page do."""
        deadline = time.time() + 10
        while self.inst.query("STAT:LOCK?") != "1,1,1" and time.time() < deadline:
            time.sleep(0.05)
        self.assertNotEqual(self.inst.query("FETC:SNR?"), "NAN")
        self.inst.write('SIM "demod off"')
        deadline = time.time() + 10
        while self.inst.query("STAT:LOCK?") != "NAN,NAN,NAN" and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.inst.query("STAT:LOCK?"), "NAN,NAN,NAN")
        self.assertEqual(self.inst.query("FETC:SNR?"), "NAN")
        fields = self.inst.query("FETC?").split(",")
        self.assertEqual(fields[3:], ["NAN"] * 11)  # the code rate onwards; rx and sr are settings
        self.inst.write('SIM "demod on"')
        deadline = time.time() + 10
        while self.inst.query("STAT:LOCK?") != "1,1,1" and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.inst.query("STAT:LOCK?"), "1,1,1")

    def test_parameters_a_command_does_not_take(self):
        freq = self.inst.query("FREQ?")
        self.inst.write("*RST 1;FREQ 1200")  # the reset refused, the tuning done
        self.assertEqual(self.inst.query("SYST:ERR?"), '-108,"Parameter not allowed;takes no parameters"')
        self.assertEqual(self.inst.query("FREQ?"), "1200")
        self.inst.write(f"FREQ {freq}")
        self.inst.write('FREQ? x;*OPC? "\u00e9";SYST:ERR?;SYST:ERR?')
        refused = '-108,"Parameter not allowed;takes no parameters"'
        self.assertEqual(self.inst.read(), refused + ";" + refused)  # and neither query answered


class Settled(unittest.TestCase):
    """pyvisa: a query after a setting answers from a pass that began after
    it, whichever client made it; READ...? waits for averages made only of
    such passes."""

    SETTLE_FLOOR_S = 2  # the least a settled answer waits, shortened from ten seconds for the test

    @classmethod
    def setUpClass(cls):
        import pyvisa
        cls.tool = Tool(env={"DMT_TEST_SETTLE_FLOOR_S": str(cls.SETTLE_FLOOR_S)})
        cls.rm = pyvisa.ResourceManager("@py")
        cls.inst = [cls.rm.open_resource(f"TCPIP::127.0.0.1::{cls.tool.port}::SOCKET", read_termination="\n",
                                         write_termination="\n", timeout=START_TIMEOUT_S * 1000) for _ in range(2)]
        assert cls.inst[0].query("*IDN?;*OPC?").startswith("DMT31K,")  # past the start-up

    @classmethod
    def tearDownClass(cls):
        for i in cls.inst:
            i.close()
        cls.rm.close()
        cls.tool.stop()
        cls.tool.cleanup()

    def setUp(self):
        self.rx = self.inst[0]
        self.rx.write('SIM "carrier on";FREQ 1500.3;SRAT 21.096;*CLS')
        deadline = time.time() + 10
        while self.rx.query("STAT:LOCK?") != "1,1,1" and time.time() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.rx.query("STAT:LOCK?"), "1,1,1")

    def test_a_query_after_a_setting_answers_from_after_it(self):
        # The readings give the tuned frequency (the synthesizer's step), which
        # their offset is measured from.
        self.assertEqual(self.rx.query("FREQ 2000.1;FETC?").split(",")[0], "2000.125")
        # A rate the carrier does not have: the next pass shows no lock, never the old one.
        self.assertNotEqual(self.rx.query("SRAT 5;*OPC?;STAT:LOCK?"), "1;1,1,1")
        self.assertEqual(self.rx.query("SYST:ERR?"), '0,"No error"')

    def test_a_setting_on_another_client_holds_the_queries_too(self):
        other = self.inst[1]
        other.write("FREQ 1000.2")
        self.assertEqual(other.query("SYST:ERR?"), '0,"No error"')  # the tuning is done
        self.assertEqual(self.rx.query("FETC?").split(",")[0], "1000.25")

    def test_read_answers_averages_of_passes_after_the_setting(self):
        self.rx.write("FREQ 2000.1")  # the 13 dB carrier, after the 9 dB one
        self.assertAlmostEqual(float(self.rx.query("READ:SNR?")), 13.0, delta=0.7)
        fields = self.rx.query("READ?").split(",")
        self.assertEqual((len(fields), fields[0], fields[8:11]), (14, "2000.125", ["1", "1", "1"]))
        self.assertGreaterEqual(float(self.rx.query("READ:BER?")), 0)
        self.assertLess(abs(float(self.rx.query("READ:OFFS?"))), 5)
        self.assertEqual(self.rx.query("SYST:ERR?"), '0,"No error"')

    def test_an_average_that_cannot_fill_times_out(self):
        self.rx.write('SIM "carrier off";READ:BER?')
        start = time.time()
        self.assertEqual(error_code(self.rx.query("SYST:ERR?")), -200)  # and READ:BER? answered nothing
        self.assertGreaterEqual(time.time() - start, self.SETTLE_FLOOR_S)


class Limits(unittest.TestCase):
    """A raw socket client for every limit and bad input; the tool keeps answering."""

    @classmethod
    def setUpClass(cls):
        cls.tool = Tool()
        cls.main = Line(cls.tool)
        assert cls.main.query("*IDN?;*OPC?").startswith("DMT31K,")  # past the start-up

    @classmethod
    def tearDownClass(cls):
        cls.main.close()
        cls.status = cls.tool.stop()
        cls.tool.cleanup()
        if cls.status != 0:
            raise AssertionError(f"the tool ended with status {cls.status}: {cls.tool.stderr()}")

    def setUp(self):
        self.main.send("*CLS")

    def assertStillAnswers(self):
        self.assertTrue(self.main.query("FREQ?"))
        self.assertEqual(self.main.query("*OPC?"), "1")

    def test_an_overlong_line_is_a_syntax_error_and_the_rest_of_it_is_dropped(self):
        c = Line(self.tool)
        c.send(b"FETC?;" * 700 + b"*IDN?\n")  # 4206 bytes
        self.assertEqual(error_code(c.error()), -102)
        self.assertEqual(c.error(), '0,"No error"')  # nothing of the line was carried out
        c.send(b"X" * 4096 + b"\n")  # exactly the limit: an ordinary (unknown) command
        self.assertEqual(error_code(c.error()), -113)
        c.close()

    def test_binary_and_invalid_utf8_are_command_errors(self):
        c = Line(self.tool)
        for bad in (b"\x00\x01\x02\xff\n", b"FREQ? \xc3\x28\n", b"*IDN?\xed\xa0\x80\n", b"\xf8\x88\x80\x80\x80\n"):
            c.send(bad)
            self.assertEqual(error_code(c.error()), -100, bad)
        self.assertEqual(c.query("SYST:ERR?"), '0,"No error"')
        self.assertEqual(c.query('FREQ?;*OPC?').split(";")[1], "1")
        self.assertEqual(c.query('CONF:CAT?;*OPC?').split(";")[-1], "1")  # UTF-8 text is fine
        c.close()

    def test_an_unterminated_line_waits_while_others_are_answered(self):
        c = Line(self.tool)
        c.send(b"*OPC?")
        self.assertStillAnswers()
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.readline()
        c.sock.settimeout(START_TIMEOUT_S)
        c.send(b"\n")
        self.assertEqual(c.readline(), "1")
        c.close()

    def test_a_semicolon_storm_is_harmless(self):
        c = Line(self.tool)
        c.send(b";" * 4000 + b"\n")
        c.send(b"FETC:SNR?;" * 400 + b"\n")
        self.assertEqual(len(c.readline().split(";")), 400)
        self.assertEqual(c.query("SYST:ERR?"), '0,"No error"')
        c.close()

    def test_the_error_queue_holds_sixteen_and_then_overflows(self):
        c = Line(self.tool)
        c.send(";".join(["NOPE"] * 20))
        codes = [error_code(c.error()) for _ in range(17)]
        self.assertEqual(codes, [-113] * 15 + [-350, 0])
        c.close()

    def test_a_client_that_sends_nothing_does_not_hold_up_the_others(self):
        silent = Line(self.tool)
        self.assertStillAnswers()
        silent.close()

    def test_the_ninth_client_is_closed_at_once(self):
        clients = []
        deadline = time.time() + 10
        while len(clients) < 7:  # with the main one: eight
            c = Line(self.tool)
            try:
                self.assertEqual(c.query("*OPC?"), "1")
                clients.append(c)
            except EOFError:  # the tool has not yet seen an earlier test's client leave
                c.close()
                self.assertLess(time.time(), deadline, "no room for eight clients")
                time.sleep(0.1)
        ninth = self.tool.connect()
        self.assertEqual(ninth.recv(16), b"")
        ninth.close()
        for c in clients:
            c.close()
        time.sleep(0.2)
        again = Line(self.tool)  # room again once they left
        self.assertEqual(again.query("*OPC?"), "1")
        again.close()

    def test_a_client_that_never_reads_is_closed_past_one_mib(self):
        c = self.tool.connect()
        c.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        request = b"HCOP:DATA?\n" * 40
        closed = False
        deadline = time.time() + 30
        try:
            while time.time() < deadline:
                c.sendall(request)  # answers pile up unread on the tool's side
                self.assertStillAnswers()
        except (BrokenPipeError, ConnectionResetError):
            closed = True
        self.assertTrue(closed, "the tool kept a client that reads nothing")
        c.close()
        self.assertStillAnswers()

    def test_a_client_gone_half_way_through_a_block(self):
        for _ in range(5):
            c = self.tool.connect()
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            c.sendall(b"HCOP:DATA?\n")
            c.recv(100)  # the start of the block
            c.close()  # reset with the rest unread
        self.assertStillAnswers()

    def test_set_up_names_are_never_paths(self):
        c = Line(self.tool)
        for name in ("../x", "/tmp/x", "a/b", "", "toolongname", "last", "DEFAULT", "x.cnf"):
            c.send(f'CONF:SAVE "{name}"')
            self.assertEqual(error_code(c.error()), -222, name)
        c.send("CONF:SAVE 'bench1'")
        self.assertEqual(c.error(), '0,"No error"')
        self.assertIn('"bench1"', c.query("CONF:CAT?"))
        c.send('CONF:LOAD "bench1"')
        self.assertEqual(c.error(), '0,"No error"')
        c.close()
        outside = sorted(os.listdir(self.tool.dir))
        self.assertEqual(outside, ["run", "stderr.txt"])
        self.assertIn("bench1.cnf", os.listdir(self.tool.cwd))

    def test_numbers_units_and_headers(self):
        c = Line(self.tool)
        cases = [("FREQ 1.5003GHZ", "FREQ?", "1500.3"), ("frequency 1750000KHZ", "FREQ?", "1750"),
                 ("FREQ 1000.2E6", "FREQ?", "1000.2"), ("SRAT 5000KBD", "SRAT?", "5"),
                 ("srate 27.5msps", "SRATE?", "27.5"), (":SRAT 21.096E6", "SRAT?", "21.096"),
                 ("FREQ 1500.3", "FREQUENCY?", "1500.3")]
        for command, query, expected in cases:
            self.assertEqual(c.query(f"{command};{query}"), expected, command)
        for bad, code in (("FREQ 1500 PARSECS", -102), ("FREQ", -102), ("FREQ 949", -222), ("SRAT 60", -222),
                          ("REG 0,1", -222), ("REG 0x35,1", -222), ("REG 1,256", -222), ("FREQU?", -113),
                          ("FETC:SNR:X?", -113), ('SIM "warp on"', -222), ('CONF:SAVE "a', -102)):
            c.send(bad)
            self.assertEqual(error_code(c.error()), code, bad)
        c.close()

    def test_registers_through_the_shadow_and_from_the_chip(self):
        c = Line(self.tool)
        shadow = c.query("REG:SHAD?").split(",")
        chip = c.query("REG:DUMP?").split(",")
        self.assertEqual((len(shadow), len(chip), chip[0]), (53, 53, "a1"))
        self.assertEqual(shadow[0x0C], "51")
        c.send("REG #H0C,#H5A")
        self.assertEqual(c.query("REG? 12"), "5a")  # the chip has it
        self.assertEqual(c.query("REG:SHAD?").split(",")[0x0B:0x0E], shadow[0x0B:0x0C] + ["5a"] + shadow[0x0D:0x0E])
        c.send("REG 0x0c,81")
        self.assertEqual(c.query("REG? 0x0C"), "51")
        self.assertEqual(c.error(), '0,"No error"')
        self.assertIn(",reg 0x0c=0x5a,\n", read_log_until(self.tool, ",reg 0x0c=0x51,\n"))
        c.close()

    def test_sweep_and_scan_answer_definite_length_blocks(self):
        c = Line(self.tool)
        before = c.query("FREQ?;SRAT?")
        for query, header in (("SWE? 1490,1510,2", "mhz,agc1,agc2,power_db,pll_lock"),
                              ("SCAN? 1480,1520,2", "mhz,sr_msps,cr,snr_db,locked,lock_ms")):
            c.send(query)
            while len(c.buf) < 2:
                c.buf += c.sock.recv(65536)
            digits = int(c.buf[1:2])
            while len(c.buf) < 2 + digits:
                c.buf += c.sock.recv(65536)
            length = int(c.buf[2:2 + digits])
            while len(c.buf) < 2 + digits + length + 1:
                c.buf += c.sock.recv(65536)
            body = c.buf[2 + digits:2 + digits + length].decode()
            self.assertEqual(c.buf[2 + digits + length:2 + digits + length + 1], b"\n")
            c.buf = c.buf[2 + digits + length + 1:]
            rows = body.strip().split("\n")
            self.assertEqual(rows[0], header)
            if query.startswith("SWE"):
                self.assertEqual(len(rows), 1 + 11)
            else:
                found = [r.split(",") for r in rows[1:]]
                self.assertTrue(any(abs(float(r[0]) - 1500.3) < 0.1 and r[4] == "1" for r in found), body)
        self.assertEqual(c.query("FREQ?;SRAT?"), before)  # put back as the spectrum screen's Esc does
        c.close()

    def test_reset_returns_to_the_start_up_settings_with_a_hard_reset(self):
        c = Line(self.tool)
        c.send("FREQ 1111.1;SRAT 27.5;REG 0x0c,0x5a")  # a frequency no other test uses
        self.assertEqual(c.query("FREQ?;SRAT?;REG? 0x0c"), "1111.1;27.5;5a")
        c.send("*RST")
        self.assertEqual(c.query("FREQ?;SRAT?;REG? 0x0c;SYST:ERR?"), '1500;21.096;51;0,"No error"')
        self.assertTrue(wait_for_lock(c), "no lock after *RST")
        c.close()
        # This test's own rows: from its tuning to 1111.1 MHz on.
        after = lambda log: log[log.find(",tune 1111.100,\n"):] if ",tune 1111.100,\n" in log else ""
        log = after(read_log_until(self.tool, lambda log: ",sr 21.096000,\n" in after(log)))
        for row in (",reg 0x0c=0x5a,\n", ",hard-reset,\n", ",tune 1500.000,\n", ",sr 21.096000,\n"):
            self.assertIn(row, log)
        self.assertLess(log.index(",reg 0x0c=0x5a,\n"), log.index(",hard-reset,\n"))
        c.close()

    def test_read_summary_answers_the_measure_json_after_its_seconds(self):
        c = Line(self.tool)
        other = Line(self.tool)
        start = time.time()
        c.send("READ:SUMM? 1.5")
        self.assertStillAnswers()  # the others are served meanwhile
        self.assertEqual(other.query("*OPC?"), "1")
        import json
        summary = json.loads(c.readline())
        took = time.time() - start
        self.assertGreaterEqual(took, 1.5)
        self.assertGreater(summary["passes"], 0)
        for key in ("locked", "lock_ms", "seconds", "rx_mhz", "snr_db", "agc1", "lock_losses", "faults"):
            self.assertIn(key, summary)
        other.close()
        c.close()


class FrontPanel(unittest.TestCase):
    """While a form is open, settings answer -221 and queries still answer."""

    def test_settings_conflict_while_a_form_is_open(self):
        # Past the diagnosis, then into the Symb Rate form (second item) and left there.
        keys = "wait 100\nkey Space\nwait 500\nkey Down\nwait 300\nkey Right\nwait 600000\n"
        tool = Tool(keys=keys)
        try:
            c = Line(tool)
            time.sleep(0.5)
            deadline = time.time() + START_TIMEOUT_S
            while time.time() < deadline:
                c.send("SRAT 27.5")
                if error_code(c.error()) == -221:
                    break
                time.sleep(0.2)
            self.assertEqual(error_code(c.error()), 0)
            self.assertNotEqual(c.query("FREQ?"), "1000.2")  # refused, not carried out
            c.send("FREQ 1000.2")
            self.assertEqual(c.error(), '-221,"Settings conflict;the front panel is in use"')
            for q in ("FETC?", "FREQ?", "REG? 0", "STAT:LOCK?", "CONF:CAT?"):
                self.assertTrue(c.query(q), q)
            c.close()
        finally:
            tool.stop()
            tool.cleanup()


class StartUp(unittest.TestCase):
    """Queries answered during the start-up and while a key script runs."""

    def test_the_diagnosis_key_wait_answers_queries(self):
        # The script's key comes long after the diagnosis has read the chip.
        tool = Tool(keys="wait 600000\nkey Space\n")
        try:
            c = Line(tool)
            self.assertTrue(c.query("*IDN?").startswith("DMT31K,STV0299 A1+"))
            self.assertEqual(c.query("STAT:LOCK?"), "NAN,NAN,NAN")  # no pass yet
            # Still in the key wait: nothing tuned, no set-up in the shadow.
            c.send("FREQ?;REG:SHAD?")
            self.assertEqual(c.error(), '-221,"Settings conflict;the start-up has not tuned yet"')
            self.assertEqual(error_code(c.error()), -221)
            c.close()
        finally:
            tool.stop()
            tool.cleanup()

    def test_a_key_script_in_a_form_answers_a_client_that_comes_later(self):
        keys = "key Space\nwait 500\nkey Down\nwait 300\nkey Right\nwait 300\nshot form.png\nwait 600000\n"
        tool = Tool(keys=keys)
        try:
            shot = os.path.join(tool.cwd, "form.png")
            deadline = time.time() + START_TIMEOUT_S
            while not os.path.exists(shot) and time.time() < deadline:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(shot), "the script did not reach its form")
            c = Line(tool, timeout=20)  # the script itself waits ten minutes more
            self.assertTrue(c.query("*IDN?").startswith("DMT31K,"))
            self.assertEqual(c.query("*OPC?;FREQ?"), "1;1500")
            c.send("SRAT 27.5")
            self.assertEqual(c.error(), '-221,"Settings conflict;the front panel is in use"')
            c.close()
        finally:
            tool.stop()
            tool.cleanup()


class Daemon(unittest.TestCase):
    """--headless --serve: serves until a signal, which ends it as a closed window does."""

    def test_sigint_and_sigterm_end_with_status_zero_and_no_last_cnf(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            tool = Tool()
            try:
                c = Line(tool)
                c.send("FREQ 1000.2")
                self.assertEqual(c.query("*OPC?"), "1")
                time.sleep(0.3)
                status = tool.stop(sig)
                self.assertEqual(status, 0, tool.stderr())
                self.assertFalse(os.path.exists(os.path.join(tool.cwd, "last.cnf")))
                with open(os.path.join(tool.cwd, "session.csv")) as f:
                    log = f.read()
                self.assertIn(",tune 1000.200", log)  # the command's change, as from the menus
                self.assertGreater(log.count("\n"), 3)  # monitoring rows up to the end
                c.close()
            finally:
                tool.cleanup()

    def test_a_port_in_use_is_one_line_and_status_two(self):
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        folder = tempfile.mkdtemp(prefix="dmt31k-scpi-")
        try:
            r = subprocess.run([BINARY, "--headless", f"--serve=127.0.0.1:{port}"], cwd=folder,
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stderr.count("\n"), 1, r.stderr)
            self.assertIn(f"127.0.0.1:{port}", r.stderr)
        finally:
            holder.close()
            shutil.rmtree(folder, ignore_errors=True)


class Soak(unittest.TestCase):
    """A bounded mix of good and bad clients; the run ends cleanly (under the
    sanitizer build a leak or a fault makes its status non-zero)."""

    def test_mixed_clients_for_a_few_seconds(self):
        import random
        rng = random.Random(7)
        tool = Tool()
        try:
            main = Line(tool)
            self.assertTrue(main.query("*IDN?;*OPC?").startswith("DMT31K,"))  # past the start-up
            inputs = [b"FETC?\n", b"FETC:SNR?;STAT:LOCK?\n", b"HCOP:DATA?\n", b"REG:DUMP?\n", b";;;;\n",
                      b"\xff\xfe\x00\n", b"X" * 5000 + b"\n", b"SYST:ERR?\n", b"FREQ 1500.3;SRAT 21.096\n",
                      b"NOPE;NOPE;NOPE\n", b"READ:SUMM? 0.2\n", b"*OPC?", b'CONF:SAVE "../../x"\n']
            deadline = time.time() + 4
            rounds = 0
            while time.time() < deadline:
                socks = []
                for _ in range(rng.randint(1, 7)):
                    c = tool.connect()
                    try:
                        for _ in range(rng.randint(1, 5)):
                            c.sendall(rng.choice(inputs))
                    except (BrokenPipeError, ConnectionResetError):
                        pass  # one past the eighth, closed at once
                    if rng.random() < 0.5:
                        c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    socks.append(c)
                time.sleep(0.05)
                for c in socks:
                    if rng.random() < 0.5:
                        c.settimeout(0.05)
                        try:
                            c.recv(4096)
                        except (socket.timeout, ConnectionResetError):
                            pass
                    c.close()
                self.assertEqual(main.query("*OPC?"), "1")
                rounds += 1
            self.assertGreater(rounds, 3)
            main.close()
            self.assertEqual(tool.stop(), 0, tool.stderr())
            self.assertEqual(sorted(os.listdir(tool.dir)), ["run", "stderr.txt"])
        finally:
            tool.stop()
            tool.cleanup()


class RealPort(unittest.TestCase):
    """On a real port (the emulated /dev/parport0): the port in *IDN?, no SIM."""

    def test_identity_names_the_port_and_sim_is_refused(self):
        if not EMU_LIB:
            self.skipTest("no emulation library given")
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = {"LD_PRELOAD": EMU_LIB, "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}
        tool = Tool(extra_args=["i0", "--port=/dev/parport0"], env=env)
        try:
            c = Line(tool)
            self.assertEqual(c.query("*IDN?").split(",")[2], "/dev/parport0")
            c.send('SIM "carrier off"')
            self.assertEqual(c.error(), '-221,"Settings conflict;not on a real port"')
            self.assertEqual(c.query("REG? 0"), "a1")  # the bus itself works
            c.close()
            self.assertEqual(tool.stop(), 0, tool.stderr())
        finally:
            tool.stop()
            tool.cleanup()


    def test_served_on_each_adapter_profile(self):
        """--serve on kernel adapters with the limits of real drivers: the
        register reads and the lock come through each."""
        if not EMU_LIB:
            self.skipTest("no emulation library given")
        asan = os.environ.get("ASAN_OPTIONS", "")
        for kind in ("cp2112", "cp2112-v1", "ft260", "bcm2835"):
            with self.subTest(kind=kind):
                env = {"LD_PRELOAD": EMU_LIB, "DMT_EMU_I2C_KIND": kind,
                       "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}
                tool = Tool(extra_args=["--port=i2c:0"], env=env)
                try:
                    c = Line(tool)
                    self.assertEqual(c.query("*IDN?").split(",")[2], "i2c:0")
                    self.assertEqual(c.query("REG? 0"), "a1")
                    self.assertTrue(wait_for_lock(c, 20), kind)
                    c.close()
                    self.assertEqual(tool.stop(), 0, tool.stderr())
                finally:
                    tool.stop()
                    tool.cleanup()


class Example(unittest.TestCase):
    """examples/ber_curve.py as the README runs it: BER falls as Es/N0 rises."""

    def test_the_ber_curve_falls_with_es_n0(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "ber_curve.py")
        # In a process group of its own, ended with the test whatever happens:
        # the example's tool is its child, which the example ends only if it
        # gets to.
        proc = subprocess.Popen([sys.executable, script, "--binary", BINARY, "--from", "5", "--to", "9", "--step",
                                 "2", "--seconds", "0.5"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env={**os.environ, **QUICK_START, **WHOLE_BUS_SHARE},  # the tool it starts takes them
                                start_new_session=True, preexec_fn=_end_with_the_suite)
        try:
            out, err = proc.communicate(timeout=120)
        finally:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        self.assertEqual(proc.returncode, 0, err)
        rows = [line.split() for line in out.splitlines() if not line.startswith("#")]
        self.assertEqual([float(row[0]) for row in rows], [5.0, 7.0, 9.0])
        for esn0, snr, ber, locked, *_ in rows:
            self.assertAlmostEqual(float(snr), float(esn0), delta=1.0)
            self.assertEqual(locked, "yes")
        bers = [float(row[2]) for row in rows]
        self.assertTrue(bers[0] > bers[1] > bers[2] > 0, bers)


class _SetUpFails(unittest.TestCase):
    """Run only by Orphans: a suite whose set-up fails after starting its tool."""

    @classmethod
    def setUpClass(cls):
        tool = Tool()
        with open(os.environ["DMT_TEST_PID_FILE"], "w") as f:
            f.write(str(tool.proc.pid))
        raise RuntimeError("this set-up fails on purpose")

    def test_never_runs(self):
        self.fail("the set-up failed")


def _alive(pid):
    """Whether pid is a process that has not ended (a zombie has)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class Orphans(unittest.TestCase):
    """A suite whose setUpClass fails (so tearDownClass never runs) leaves no tool behind."""

    def test_a_failed_set_up_leaves_no_process(self):
        d = tempfile.mkdtemp(prefix="dmt31k-orphans-")
        try:
            pid_file = os.path.join(d, "pid")
            r = subprocess.run([sys.executable, os.path.abspath(__file__), BINARY, "_SetUpFails"],
                               env=dict(os.environ, DMT_TEST_PID_FILE=pid_file), capture_output=True, text=True,
                               timeout=120)
            self.assertNotEqual(r.returncode, 0, r.stderr)
            self.assertIn("this set-up fails on purpose", r.stderr)
            with open(pid_file) as f:
                pid = int(f.read())
            deadline = time.time() + 60
            while _alive(pid) and time.time() < deadline:
                time.sleep(0.05)
            self.assertFalse(_alive(pid), f"the tool {pid} outlived its suite")
        finally:
            shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv[1])
    rest = sys.argv[2:]
    if rest and rest[0].startswith("--emu="):
        EMU_LIB = os.path.abspath(rest.pop(0)[len("--emu="):])
    unittest.main(argv=[sys.argv[0], "-v", *rest])
