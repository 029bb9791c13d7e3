#!/usr/bin/python3
"""The front panel in a real browser: Debian's chromium through chromium-driver,
driven by python3-selenium. One tool run (`--headless --web=127.0.0.1:0
--serve=127.0.0.1:0`) and one browser session serve most cases; the abuse
cases get a run of their own whose monitor keeps running.

The screens compared pixel for pixel are held still: the simulated
demodulator is switched off through the instrument port, so the boards
withhold their values and nothing on the screen moves between the moment the
canvas is read and the tool's own screenshot (/screen.png) is taken.

Usage: browser_test.py DMT31K_BINARY [unittest names...]
"""
import ctypes
import http.client
import http.server
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

BINARY = None
START_TIMEOUT_S = 60
# The test setting that takes the simulated module's start-up pauses in no
# real time (the clock reads as after them); the guides' runs of --web keep
# a user's start-up.
QUICK_START = {"DMT_TEST_QUICK_START": "1"}
PALETTE = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
           0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF]
W, H = 640, 480
# The menu and what opens beside it, left of the boards (whose values differ
# from run to run).
MENU_BOX = (0, 95, 425, 425)
PICTURES = os.environ.get("DMT_WEB_PICTURES")  # where to keep the page as the browser shows it
ON_TIMEOUT = None  # called with what was waited for, to keep what the screen showed


_LIBC = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _end_with_the_suite():
    """In the tool, before it runs: SIGTERM once this script ends, however it
    ends (the test's timeout kill too)."""
    _LIBC.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def wait_for(what, condition, timeout=30, step=0.05):
    """Polls condition() until it returns something true; fails naming `what`."""
    deadline = time.time() + timeout
    last = None
    while time.time() < deadline:
        last = condition()
        if last:
            return last
        time.sleep(step)
    if ON_TIMEOUT:
        ON_TIMEOUT(what)
    raise AssertionError("timed out waiting for " + what)


def decode_png(data):
    """Palette indices of a 640x480 PNG in the tool's colours (palette or RGB, 8-bit or less)."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, plte = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"PLTE":
            plte = [(body[i] << 16) | (body[i + 1] << 8) | body[i + 2] for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    channels = 3 if colour == 2 else 1
    bpp = max(1, channels * depth // 8)
    stride = (width * channels * depth + 7) // 8
    rows, prev, at = [], bytearray(stride), 0
    for _ in range(height):
        f, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    out = bytearray()
    for line in rows:
        if colour == 2:
            for x in range(width):
                out.append(PALETTE.index((line[3 * x] << 16) | (line[3 * x + 1] << 8) | line[3 * x + 2]))
        else:
            per = 8 // depth
            for x in range(width):
                v = (line[x // per] >> (8 - depth * (x % per + 1))) & ((1 << depth) - 1)
                out.append(PALETTE.index(plte[v]))
    assert (width, height) == (W, H)
    return bytes(out)


def crop(pixels, box):
    x0, y0, x1, y1 = box
    return b"".join(pixels[y * W + x0:y * W + x1] for y in range(y0, y1))


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return "first difference at (%d, %d): %d against %d" % (i % W, i // W, x, y)
    return "sizes %d and %d" % (len(a), len(b))


class Tool:
    """One dmt31k run with the front panel and the instrument port on free loopback ports."""

    def __init__(self, extra_args=(), web="127.0.0.1:0"):
        self.dir = tempfile.mkdtemp(prefix="dmt31k-web-")
        self.err_path = os.path.join(self.dir, "stderr.txt")
        self.err = open(self.err_path, "w")
        args = [BINARY, "--headless", "--web=" + web, "--serve=127.0.0.1:0", "--log=session.csv", *extra_args]
        self.proc = subprocess.Popen(args, cwd=self.dir, stdout=subprocess.DEVNULL, stderr=self.err,
                                     env={**os.environ, **QUICK_START}, preexec_fn=_end_with_the_suite)
        self.web = self.scpi = None

        def announced():
            with open(self.err_path) as f:
                for line in f:
                    if "front panel at http://127.0.0.1:" in line:
                        self.web = int(line.rsplit(":", 1)[1].strip().rstrip("/"))
                    if "SCPI on 127.0.0.1:" in line:
                        self.scpi = int(line.rsplit(":", 1)[1])
            return self.web and self.scpi or self.proc.poll() is not None
        try:
            wait_for("the ports announced", announced, 10)
            if not (self.web and self.scpi):
                raise RuntimeError("no ports announced: " + open(self.err_path).read())
            self.url = "http://127.0.0.1:%d/" % self.web
            # Started up: the identity is known once the main menu stands.
            wait_for("the main menu", lambda: b"DMT31K" in self.get("/status")[1], START_TIMEOUT_S)
        except BaseException:
            self.stop()
            raise

    def request(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", self.web, timeout=30)
        try:
            c.request(method, path, body=body, headers=headers or {})
            r = c.getresponse()
            return r.status, r.read()
        finally:
            c.close()

    def get(self, path, headers=None):
        return self.request("GET", path, headers=headers)

    def status(self):
        import json
        return json.loads(self.get("/status")[1])

    def screen(self):
        status, data = self.get("/screen.png")
        assert status == 200, status
        return decode_png(data)

    def scpi_command(self, line):
        with socket.create_connection(("127.0.0.1", self.scpi), timeout=30) as s:
            s.sendall((line + "\n*OPC?\n").encode())
            got = b""
            while not got.endswith(b"1\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                got += chunk

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            status = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        self.err.close()
        return status

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def new_browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
              "--window-size=1600,1200", "--force-device-scale-factor=1", "--no-first-run",
              "--disable-background-networking", "--disable-extensions"):
        options.add_argument(a)
    service = Service("/usr/bin/chromedriver", log_output=subprocess.DEVNULL) if "log_output" in \
        Service.__init__.__code__.co_varnames else Service("/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_script_timeout(30)
    return driver


BROWSERS = []


def browser():
    d = new_browser()
    BROWSERS.append(d)
    return d


def close_browser(d):
    try:
        d.quit()
    finally:
        if d in BROWSERS:
            BROWSERS.remove(d)


# The canvas as palette indices, one character per pixel ('a' + index).
CANVAS_JS = """
const c = document.getElementById('screen');
const d = c.getContext('2d').getImageData(0, 0, 640, 480).data;
const pal = %s;
const map = new Map(pal.map((v, i) => [v, i]));
const out = new Array(640 * 480);
for (let i = 0; i < out.length; i++) {
  const v = (d[4 * i] << 16) | (d[4 * i + 1] << 8) | d[4 * i + 2];
  const k = map.get(v);
  out[i] = String.fromCharCode(97 + (k === undefined ? 16 : k));
}
return out.join('');
""" % PALETTE


def canvas(driver):
    return bytes(ord(ch) - 97 for ch in driver.execute_script(CANVAS_JS))


def open_panel(driver, tool):
    driver.get(tool.url)
    wait_for("the stream's first picture", lambda: driver.execute_script(
        "return window.dmtPanel && window.dmtPanel.events > 0"))


def canvas_matches_screen(driver, tool):
    """Waits until the canvas equals the tool's own screenshot; returns the pixels."""
    state = {}

    def same():
        shot = tool.screen()
        seen = canvas(driver)
        state["why"] = first_difference(seen, shot)
        return seen == shot and shot
    try:
        return wait_for("the canvas to equal the screenshot", same, 20, 0.2)
    except AssertionError:
        raise AssertionError("the canvas never equals the screenshot: " + state.get("why", ""))


class Panel(unittest.TestCase):
    """One run and one browser; the demodulator is switched off once the sweep of F2 is seen."""

    @classmethod
    def setUpClass(cls):
        # The browser starts while the tool runs its diagnosis.
        started = {}

        def start_browser():
            try:
                started["driver"] = browser()
            except BaseException as e:
                started["error"] = e
        starting = threading.Thread(target=start_browser)
        starting.start()
        try:
            cls.tool = Tool()
        except BaseException:
            starting.join()
            if "driver" in started:
                close_browser(started["driver"])
            raise
        starting.join()
        cls.driver = started.get("driver")
        try:
            if "error" in started:
                raise started["error"]
            open_panel(cls.driver, cls.tool)
            global ON_TIMEOUT
            ON_TIMEOUT = cls.keep_screens
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def keep_screens(cls, what):
        """The tool's screen and the page when a wait failed, for the log and PICTURES."""
        name = "".join(c if c.isalnum() else "-" for c in what)
        sys.stderr.write("waiting for %s: the screen is kept as timeout-%s.png\n" % (what, name))
        if PICTURES:
            with open(os.path.join(PICTURES, "timeout-%s.png" % name), "wb") as f:
                f.write(cls.tool.get("/screen.png")[1])
            cls.driver.save_screenshot(os.path.join(PICTURES, "timeout-%s-page.png" % name))

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "driver", None):
            close_browser(cls.driver)
        cls.tool.stop()
        cls.tool.cleanup()

    def key(self, name):
        from selenium.webdriver.common.keys import Keys
        el = self.driver.find_element("id", "screen")
        el.send_keys(getattr(Keys, name) if hasattr(Keys, name) else name)

    def soft(self, name):
        self.driver.find_element("css selector", '#keys button[data-key="%s"]' % name).click()

    def hold_still(self):
        """The demodulator off: the boards withhold their values, the screen holds still."""
        self.tool.scpi_command('SIM "demod off"')
        wait_for("the boards to hold still", lambda: crop(self.tool.screen(), MENU_BOX) == crop(REFERENCE["main"], MENU_BOX))

    def test_0_the_canvas_takes_whole_factors_of_the_window(self):
        width = "return document.getElementById('screen').getBoundingClientRect().width"
        self.assertEqual(self.driver.execute_script(width), 2 * W)
        self.driver.set_window_size(1000, 700)
        try:
            wait_for("scale 1", lambda: self.driver.execute_script(width) == W, 10)
            if PICTURES:  # the picture of the guide
                wait_for("the strip filled", lambda: self.driver.find_element("id", "margin").text.endswith("dB") and
                         self.driver.find_element("id", "viewers").text == "1")
                self.driver.save_screenshot(os.path.join(PICTURES, "web.png"))
        finally:
            self.driver.set_window_size(1600, 1200)
        wait_for("scale 2 again", lambda: self.driver.execute_script(width) == 2 * W, 10)

    def test_1_canvas_is_the_screenshot_on_each_screen(self):
        # F2 from its soft button: the spectrum screen, once its sweep is drawn
        # (the sweep needs the demodulator; the monitor stands still meanwhile).
        self.soft("F2")
        wait_for("the sweep's result", lambda: self.tool.screen()[W * 460:] == REFERENCE["f2"][W * 460:], 60, 0.2)
        spectrum = canvas_matches_screen(self.driver, self.tool)
        self.assertEqual(spectrum[:W * 16], REFERENCE["f2"][:W * 16], "the title line of the spectrum screen")
        self.soft("Esc")
        self.hold_still()
        main = canvas_matches_screen(self.driver, self.tool)
        self.assertEqual(crop(main, MENU_BOX), crop(REFERENCE["main"], MENU_BOX), "not the main menu")
        # A form: Symb Rate's entry, a digit typed in it.
        self.key("DOWN")
        self.key("ARROW_RIGHT")
        self.key("2")
        form = wait_for("the form", lambda: (lambda s: crop(s, MENU_BOX) != crop(REFERENCE["down1"], MENU_BOX) and
                                             crop(s, MENU_BOX) != crop(main, MENU_BOX) and s)(self.tool.screen()))
        self.assertTrue(form)
        canvas_matches_screen(self.driver, self.tool)
        # Out of the form: the digit deleted, Esc, back up to File.
        self.key("BACKSPACE")
        self.key("ESCAPE")
        wait_for("the form closed", lambda: crop(self.tool.screen(), MENU_BOX) == crop(REFERENCE["down1"], MENU_BOX))
        self.key("UP")
        wait_for("the main menu again", lambda: crop(self.tool.screen(), MENU_BOX) == crop(main, MENU_BOX))
        # F3: the register screen.
        self.key("F3")
        regs = wait_for("the register screen", lambda: (lambda s: s[:W * 80] == REFERENCE["f3"][:W * 80] and s)(
            self.tool.screen()))
        self.assertTrue(regs)
        canvas_matches_screen(self.driver, self.tool)
        self.soft("Esc")
        wait_for("the main menu again", lambda: crop(self.tool.screen(), MENU_BOX) == crop(main, MENU_BOX))

    def test_2_keys_move_the_menu_as_a_key_script_does(self):
        self.hold_still()
        self.key("DOWN")
        self.key("DOWN")
        moved = wait_for("the menu moved twice", lambda: (lambda s: crop(s, MENU_BOX) == crop(REFERENCE["down2"], MENU_BOX)
                                                          and s)(canvas(self.driver)), 10)
        self.assertTrue(moved)
        self.key("UP")
        self.key("UP")
        wait_for("the menu back at File", lambda: crop(canvas(self.driver), MENU_BOX) == crop(REFERENCE["main"], MENU_BOX))

    def test_3_a_click_opens_tuner(self):
        self.hold_still()
        from selenium.webdriver.common.action_chains import ActionChains
        el = self.driver.find_element("id", "screen")
        scale = self.driver.execute_script("return document.getElementById('screen').clientWidth") / W
        # From the canvas's centre to the Tuner item at (78, 254) of the screen.
        ActionChains(self.driver).move_to_element_with_offset(el, int((78 - W / 2) * scale), int((254 - H / 2) * scale)) \
            .click().perform()
        wait_for("Tuner open as the key script's click opens it",
                 lambda: crop(canvas(self.driver), MENU_BOX) == crop(REFERENCE["tuner"], MENU_BOX), 10)
        # Back to File: out of Tuner's column, five items up.
        self.soft("Esc")
        for _ in range(5):
            self.key("UP")
        wait_for("the main menu again", lambda: crop(self.tool.screen(), MENU_BOX) == crop(REFERENCE["main"], MENU_BOX))

    def test_4_f12_saves_a_screenshot_in_the_shots_folder(self):
        self.hold_still()
        self.soft("F12")
        path = os.path.join(self.tool.dir, "screen-001.png")
        wait_for("the screenshot file", lambda: os.path.exists(path), 10)
        wait_for("the page to say so", lambda: "saved screen-001.png" in
                 self.driver.find_element("id", "said").text, 10)
        with open(path, "rb") as f:
            self.assertEqual(decode_png(f.read()), self.tool.screen())

    def test_5_status_strip_and_log_link(self):
        wait_for("the identity in the strip", lambda: self.driver.find_element("id", "idn").text.startswith(
            "DMT31K,STV0299 A1+SP5659,sim,"))
        link = wait_for("the log link", lambda: (lambda e: e.is_displayed() and e)(
            self.driver.find_element("css selector", "#log-link a")))
        self.assertEqual(link.get_attribute("href"), self.tool.url + "log.csv")
        status, body = self.tool.get("/log.csv")
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"t_s,") or b"," in body.split(b"\n")[0], body[:80])

    def test_6_two_browsers_see_the_same_changes(self):
        self.hold_still()
        other = browser()
        try:
            open_panel(other, self.tool)
            self.key("DOWN")
            moved = wait_for("the change in the first", lambda: (lambda s: crop(s, MENU_BOX) == crop(
                REFERENCE["down1"], MENU_BOX) and s)(canvas_matches_screen(self.driver, self.tool)))
            self.assertEqual(canvas(other), moved, "the second browser shows another screen")
            wait_for("the status strip to count both", lambda: self.tool.status()["viewers"] == 2, 10)
        finally:
            close_browser(other)
        # The first one goes on.
        before = self.driver.execute_script("return window.dmtPanel.events")
        self.key("UP")
        wait_for("the first browser to follow", lambda: self.driver.execute_script(
            "return window.dmtPanel.events") > before)
        back = canvas_matches_screen(self.driver, self.tool)
        self.assertEqual(crop(back, MENU_BOX), crop(REFERENCE["main"], MENU_BOX))

    def test_7_another_origin_can_neither_watch_nor_drive(self):
        self.hold_still()
        before = self.tool.screen()
        page = ("<!doctype html><script>"
                "window.result = {};"
                "const s = new EventSource('%sstream');"
                "s.onopen = () => window.result.opened = true;"
                "s.onerror = () => { window.result.error = true; s.close(); };"
                "fetch('%skey', {method: 'POST', body: 'Down', mode: 'no-cors'})"
                ".then(() => window.result.sent = true).catch(() => window.result.sent = 'failed');"
                "</script>") % (self.tool.url, self.tool.url)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = page.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *a):
                pass
        other_site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=other_site.serve_forever, daemon=True)
        thread.start()
        try:
            self.driver.get("http://127.0.0.1:%d/" % other_site.server_address[1])
            wait_for("the other site's requests to end", lambda: self.driver.execute_script(
                "return window.result.error && window.result.sent"), 10)
            self.assertFalse(self.driver.execute_script("return window.result.opened === true"))
            # The bench is as it was: the key was refused, not queued.
            self.assertEqual(self.tool.screen(), before)
            # No viewer stays: the panel's own, left behind, is gone once its
            # stream is sent something, here the boards' values with the
            # demodulator back on (a stream at rest: by its keep-alive, as
            # the eight closed viewers of the next case).
            self.tool.scpi_command('SIM "demod on"')
            wait_for("no viewer", lambda: self.tool.status()["viewers"] == 0, 20, 0.2)
        finally:
            other_site.shutdown()
            other_site.server_close()
            self.hold_still()
            open_panel(self.driver, self.tool)
        before = self.tool.screen()
        # Straight requests with another site's Origin, or a forged Host.
        for headers in ({"Origin": "http://evil.example"}, {"Origin": "null"}, {"Sec-Fetch-Site": "cross-site"},
                        {"Host": "evil.example:%d" % self.tool.web}):
            self.assertEqual(self.tool.request("POST", "/key", b"Down", headers)[0], 403, headers)
            self.assertEqual(self.tool.request("POST", "/click", b"78 254", headers)[0], 403, headers)
            self.assertEqual(self.tool.get("/stream", headers)[0], 403, headers)
        for path in ("/", "/status", "/screen.png", "/log.csv"):
            self.assertEqual(self.tool.get(path, {"Host": "rebound.example"})[0], 403, path)
        self.assertEqual(self.tool.screen(), before)

    def test_8_a_ninth_viewer_is_told_there_are_eight(self):
        self.hold_still()
        before_streams = self.tool.screen()
        streams = []
        try:
            while self.tool.status()["viewers"] < 8:
                s = socket.create_connection(("127.0.0.1", self.tool.web), timeout=10)
                s.sendall(b"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                self.assertIn(b"200 OK", s.recv(4096))
                streams.append(s)
                self.assertLessEqual(len(streams), 8)
            status, body = self.tool.get("/")
            self.assertEqual(status, 503)
            self.assertIn(b"8 viewers are watching this bench already", body)
            self.assertEqual(self.tool.get("/stream")[0], 503)
            other = browser()
            try:
                other.get(self.tool.url)
                self.assertIn("8 viewers are watching this bench already", other.page_source)
            finally:
                close_browser(other)
        finally:
            for s in streams:
                s.close()
        # The screen at rest (the demodulator off): the closed ones are let go
        # by their keep-alive.
        self.assertEqual(self.tool.screen(), before_streams)
        wait_for("the closed viewers to leave", lambda: self.tool.get("/")[0] == 200, 20)
        open_panel(self.driver, self.tool)


class Abuse(unittest.TestCase):
    """Bad clients against a run whose monitor runs: its passes go on, the page stays served."""

    @classmethod
    def setUpClass(cls):
        cls.tool = Tool()

    @classmethod
    def tearDownClass(cls):
        cls.tool.stop()
        cls.tool.cleanup()

    def assert_still_serving(self, passes_before):
        wait_for("monitoring passes to go on", lambda: self.tool.status()["passes"] > passes_before + 20)
        status, body = self.tool.get("/")
        self.assertEqual(status, 200)
        self.assertIn(b"<canvas", body)

    def test_bad_and_oversized_messages(self):
        passes = self.tool.status()["passes"]
        cases = [
            ("/key", b"x" * 100, 413), ("/key", b"NoSuchKey", 400), ("/key", b"\xff\xfe", 400), ("/key", b"", 400),
            ("/key", b"Up Down", 400), ("/click", b"a b", 400), ("/click", b"700 10", 400), ("/click", b"-1 3", 400),
            ("/click", b"1 2 3", 400), ("/key", b"k" * 100000, 413),
        ]
        for path, body, expected in cases:
            self.assertEqual(self.tool.request("POST", path, body)[0], expected, (path, body[:20]))
        for method, path, expected in (("GET", "/key", 405), ("POST", "/", 405), ("GET", "/../etc/passwd", 404),
                                       ("GET", "/panel.js/", 404), ("GET", "//panel.js", 404),
                                       ("GET", "/web/page/panel.js", 404), ("GET", "/metrics", 404)):
            self.assertEqual(self.tool.request(method, path)[0], expected, path)
        # A header block over the request limit, and raw garbage.
        with socket.create_connection(("127.0.0.1", self.tool.web), timeout=10) as s:
            s.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * 70000 + b"\r\n\r\n")
            self.assertNotIn(b"200 OK", s.recv(4096))
        with socket.create_connection(("127.0.0.1", self.tool.web), timeout=10) as s:
            s.sendall(bytes(range(256)) * 8)
            try:
                s.recv(4096)
            except ConnectionError:
                pass
        # Keys faster than the tool reads them: refused once 64 wait.
        codes = set()
        for _ in range(40):
            codes.add(self.tool.request("POST", "/key", b"Right")[0])
        self.assertTrue(codes <= {204, 429}, codes)
        self.assert_still_serving(passes)

    def test_many_connections_and_a_viewer_that_never_reads(self):
        passes = self.tool.status()["passes"]
        idle = []
        try:
            for _ in range(150):
                idle.append(socket.create_connection(("127.0.0.1", self.tool.web), timeout=10))
            stalled = socket.socket()
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stalled.connect(("127.0.0.1", self.tool.web))
            stalled.sendall(b"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            idle.append(stalled)
            self.assert_still_serving(passes)
            self.assertGreaterEqual(self.tool.status()["viewers"], 1, "the stalled viewer is not counted")
            # A viewer that reads still gets the changes meanwhile.
            with socket.create_connection(("127.0.0.1", self.tool.web), timeout=10) as s:
                s.sendall(b"GET /stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                got = b""
                while got.count(b"event: screen") < 3:
                    chunk = s.recv(65536)
                    self.assertTrue(chunk, "the stream ended")
                    got += chunk
            self.assert_still_serving(self.tool.status()["passes"])
            # The one that never reads is let go once far behind. The boards
            # alone change little with each pass; whole screens, the register
            # screen and back, put it that far behind within a few pictures.
            keys = iter(["F3", "Esc"] * 1000)

            def let_go():
                if self.tool.status()["viewers"] == 0:
                    return True
                self.assertIn(self.tool.request("POST", "/key", next(keys).encode())[0], (204, 429))
                return False
            wait_for("the stalled viewer let go", let_go, 60, 0.1)
            self.assert_still_serving(self.tool.status()["passes"])
        finally:
            for s in idle:
                s.close()


class SharedWithMetrics(unittest.TestCase):
    """--metrics and --web on one address: one server answers the panel and the page."""

    def test_one_server_answers_both(self):
        with socket.socket() as s:  # a free port, given to both
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        address = "127.0.0.1:%d" % port
        tool = Tool(["--metrics=" + address], web=address)
        try:
            self.assertEqual(tool.web, port)
            self.assertIn("metrics at http://%s/metrics" % address, open(tool.err_path).read())
            status, page = tool.get("/")
            self.assertEqual(status, 200)
            self.assertIn(b"<canvas", page)
            status, metrics = tool.get("/metrics")
            self.assertEqual(status, 200)
            self.assertIn(b"dmt31k_monitor_passes_total", metrics)
            # The strip's margin: the SNR less the QEF threshold of 3/4 (Es/N0 6.91 dB), once locked.
            live = wait_for("frame lock", lambda: (lambda st: st["fsync"] == 1 and st["margin_db"] is not None and st)(
                tool.status()))
            self.assertAlmostEqual(live["margin_db"], live["snr_db"] - 6.91, delta=0.02)
            for path in ("/metrics/", "/metricsx", "/index.html", "/stream/x"):
                self.assertEqual(tool.get(path)[0], 404, path)
        finally:
            tool.stop()
            tool.cleanup()


REFERENCE = {}


def make_references():
    """The key script's own shots of the screens the browser is compared with."""
    d = tempfile.mkdtemp(prefix="dmt31k-web-ref-")
    try:
        with open(os.path.join(d, "ref.keys"), "w") as f:
            f.write("wait 12000\nkey Enter\nwait 1000\nkey F2\nwait 20000\nshot f2.png\nkey Esc\nwait 500\n"
                    "sim demod off\nwait 500\nshot main.png\n"
                    "key Down\nwait 200\nshot down1.png\nkey Down\nwait 200\nshot down2.png\nkey Up Up\nwait 200\n"
                    "click 78 254\nwait 500\nshot tuner.png\nkey Esc Esc\nwait 200\n"
                    "key F3\nwait 500\nshot f3.png\n")
        subprocess.run([BINARY, "--headless", "--keys=ref.keys"], cwd=d, check=True, timeout=120,
                       stdout=subprocess.DEVNULL)
        for name in ("main", "down1", "down2", "tuner", "f2", "f3"):
            with open(os.path.join(d, name + ".png"), "rb") as f:
                REFERENCE[name] = decode_png(f.read())
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    global BINARY
    BINARY = os.path.abspath(sys.argv[1])
    make_references()
    # Whatever happens, every browser ends (chromedriver takes its chromium along).
    signal.signal(signal.SIGTERM, lambda *a: sys.exit(1))
    try:
        unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
    finally:
        for d in list(BROWSERS):
            close_browser(d)


if __name__ == "__main__":
    main()
