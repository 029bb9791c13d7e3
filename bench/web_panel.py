#!/usr/bin/python3
"""What the front panel costs, in one run of the tool (--headless --web --serve):

- the monitor's pass rate with one viewer at rest, and with 8 viewers on the
  changing main screen, each against no viewer (phases taken in turn, six times);
- how long a change takes to reach the browser: a key typed in Chromium on the
  register screen (where nothing else moves) until the canvas has the change,
  as the page's own clock measures it (an upper bound: it includes the tool's
  handling of the key);
- the bytes a viewer receives per minute: the main screen monitoring, a screen
  at rest, and while the spectrum screen sweeps.

Usage: web_panel.py DMT31K_BINARY [PHASE_SECONDS]
"""
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import browser_test as panel  # noqa: E402


class Reader(threading.Thread):
    """A viewer that reads the stream and counts its bytes."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.sock.sendall(b"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        self.bytes = 0
        self.stopped = False
        self.start()

    def run(self):
        while not self.stopped:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                return
            if not chunk:
                return
            self.bytes += len(chunk)

    def close(self):
        self.stopped = True
        self.sock.close()


def register_screen(pixels):
    """The register screen's title line, whatever the chip holds."""
    return panel.crop(pixels, (0, 64, 400, 80)) == panel.crop(panel.REFERENCE["f3"], (0, 64, 400, 80))


def pass_rate(tool, seconds):
    a, t0 = tool.status()["passes"], time.time()
    time.sleep(seconds)
    return (tool.status()["passes"] - a) / (time.time() - t0)


def main():
    panel.BINARY = os.path.abspath(sys.argv[1])
    phase = float(sys.argv[2]) if len(sys.argv) > 2 else 5.0
    rounds = 6
    tool = panel.Tool()
    driver = None
    try:
        # Pass rates: none, one viewer at rest (it sends nothing), 8 viewers. The
        # viewers are readers of the stream, as a browser's page is: the
        # browser's own work is left out, as it runs on another machine.
        time.sleep(2)  # past the first lock
        driver = panel.browser()
        driver.get("about:blank")
        rates = {"none": [], "one": [], "eight": []}
        for _ in range(rounds):
            rates["none"].append(pass_rate(tool, phase))
            one = Reader(tool.web)
            rates["one"].append(pass_rate(tool, phase))
            one.close()
            readers = [Reader(tool.web) for _ in range(8)]
            rates["eight"].append(pass_rate(tool, phase))
            main_bytes = sum(r.bytes for r in readers) / len(readers)
            for r in readers:
                r.close()
            panel.wait_for("the readers gone", lambda: tool.status()["viewers"] == 0, 30)
        none = sum(rates["none"]) / rounds
        one = sum(rates["one"]) / rounds
        eight = sum(rates["eight"]) / rounds
        print("passes per second: no viewer %.1f, one viewer at rest %.1f, 8 viewers %.1f" % (none, one, eight))
        print("ratio one viewer at rest / none: %.4f" % (one / none))
        print("ratio 8 viewers on the changing main screen / none: %.4f" % (eight / none))
        print("bytes per minute to a viewer of the main screen while it monitors: %.0f" % (main_bytes / phase * 60))

        # Latency, on the register screen (nothing moves there but the highlight).
        panel.open_panel(driver, tool)
        driver.execute_script("window.dmtPanel.post('/key', 'F3')")
        panel.wait_for("the register screen", lambda: register_screen(tool.screen()))
        samples = []
        for i in range(200):
            samples.append(driver.execute_async_script("""
              const done = arguments[arguments.length - 1];
              const p = window.dmtPanel, before = p.events, t0 = performance.now();
              p.post('/key', arguments[0]);
              (function wait() {
                if (p.events > before) done(p.lastEventAt - t0); else setTimeout(wait, 1);
              })();""", "Down" if i % 2 == 0 else "Up"))
        samples.sort()
        print("key to browser on the register screen, ms: median %.1f, p99 %.1f, max %.1f (%d samples)" %
              (samples[len(samples) // 2], samples[int(len(samples) * 0.99) - 1], samples[-1], len(samples)))

        # Bytes at rest: the register screen, one reader.
        driver.get("about:blank")
        r = Reader(tool.web)
        time.sleep(1)
        start, t0 = r.bytes, time.time()
        time.sleep(2 * phase)
        rest = (r.bytes - start) / (time.time() - t0) * 60
        print("bytes per minute at rest (the register screen): %.0f" % rest)
        # The spectrum screen while it sweeps: from F2 to the sweep's result.
        tool.request("POST", "/key", b"Esc")
        panel.wait_for("the main menu", lambda: not register_screen(tool.screen()))
        start, t0 = r.bytes, time.time()
        tool.request("POST", "/key", b"F2")
        panel.wait_for("the sweep's result", lambda: tool.screen()[640 * 460:] == panel.REFERENCE["f2"][640 * 460:],
                       120, 0.05)
        sweep_s = time.time() - t0
        print("bytes per minute while the spectrum screen sweeps: %.0f (%.0f bytes in %.1f s)" %
              ((r.bytes - start) / sweep_s * 60, r.bytes - start, sweep_s))
        r.close()
    finally:
        if driver:
            panel.close_browser(driver)
        tool.stop()
        tool.cleanup()


if __name__ == "__main__":
    panel.BINARY = os.path.abspath(sys.argv[1])
    panel.make_references()
    main()
