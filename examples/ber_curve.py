#!/usr/bin/python3
"""BER against Es/N0, measured over the instrument port.

Starts `dmt31k --headless --serve` on the simulated module (or uses a running
one with --port), tunes to a carrier, steps the simulated carrier's Es/N0 and
reads the settled SNR and bit-error rate at each step (READ:SNR?, READ:BER?:
averages of passes after the change only), then prints the curve.

  examples/ber_curve.py                        # starts build/dmt31k itself
  examples/ber_curve.py --port 5025            # a tool already serving on 127.0.0.1:5025
  examples/ber_curve.py --from 4 --to 10 --step 0.5 --seconds 2
"""
import argparse
import json
import math
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


class Instrument:
    def __init__(self, port, timeout=60):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf = b""

    def write(self, text):
        self.sock.sendall(text.encode() + b"\n")

    def query(self, text):
        self.write(text)
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the tool closed the connection")
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line.decode()

    def check(self):
        err = self.query("SYST:ERR?")
        if not err.startswith("0,"):
            raise SystemExit("instrument error: " + err)


def start_tool(binary):
    folder = tempfile.mkdtemp(prefix="dmt31k-ber-")
    err_path = os.path.join(folder, "stderr.txt")
    err = open(err_path, "w")
    proc = subprocess.Popen([binary, "--headless", "--serve=127.0.0.1:0"], cwd=folder,
                            stdout=subprocess.DEVNULL, stderr=err)
    deadline = time.time() + 10
    while time.time() < deadline:
        with open(err_path) as f:
            for line in f:
                if "SCPI on 127.0.0.1:" in line:
                    return proc, int(line.rsplit(":", 1)[1])
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    proc.kill()
    raise SystemExit("the tool did not start serving: " + open(err_path).read())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, help="a tool already serving on 127.0.0.1:PORT")
    # The program beside the source tree's examples, or where the install put
    # it (PREFIX/share/dmt31k/examples -> PREFIX/bin), or on PATH.
    binary = next((p for p in (os.path.join(here, "..", "build", "dmt31k"),
                               os.path.join(here, "..", "..", "..", "bin", "dmt31k"))
                   if os.access(p, os.X_OK)), shutil.which("dmt31k") or "dmt31k")
    ap.add_argument("--binary", default=os.path.normpath(binary))
    ap.add_argument("--which", action="store_true", help="print the program it would start, and end")
    ap.add_argument("--freq", default="1500.3", help="carrier frequency, MHz (default 1500.3)")
    ap.add_argument("--srate", default="21.096", help="symbol rate, MBd (default 21.096)")
    ap.add_argument("--from", dest="lo", type=float, default=5.0, help="first Es/N0, dB")
    ap.add_argument("--to", dest="hi", type=float, default=10.0, help="last Es/N0, dB")
    ap.add_argument("--step", type=float, default=0.5, help="Es/N0 step, dB")
    ap.add_argument("--seconds", type=float, default=1.0, help="time per point the lock is watched")
    args = ap.parse_args()
    if args.which:
        print(args.binary)
        return

    proc = None
    port = args.port
    if port is None:
        proc, port = start_tool(args.binary)
    try:
        inst = Instrument(port)
        print("#", inst.query("*IDN?"))
        inst.write(f"FREQ {args.freq};SRAT {args.srate}")
        inst.check()
        print("# Es/N0 [dB]  SNR read [dB]  BER         locked")
        n = int(round((args.hi - args.lo) / args.step))
        for i in range(n + 1):
            esn0 = args.lo + i * args.step
            inst.write(f'SIM "esn0 {esn0:g}"')
            inst.check()
            # READ waits for averages made only of passes after the change; *OPC?
            # ends the line with an answer even when a READ fails.
            answers = inst.query("READ:SNR?;READ:BER?;*OPC?").split(";")
            if len(answers) != 3:
                inst.check()
            snr, ber = (None if a == "NAN" else float(a) for a in answers[:2])
            s = json.loads(inst.query(f"READ:SUMM? {args.seconds:g}"))
            locked = s["locked"] and s["lock_losses"] == 0
            snr_text = f"{snr:13.2f}" if snr is not None else "          nan"
            ber_text = f"{ber:.3e}" if ber is not None else "nan      "
            bar = "" if not ber or ber <= 0 else "#" * max(1, int(round(-math.log10(ber) * 4)))
            print(f"  {esn0:9.2f}  {snr_text}  {ber_text}   {'yes' if locked else 'no '}  {bar}")
    finally:
        if proc:
            proc.terminate()
            proc.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
