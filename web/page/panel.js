// The front panel: the screen from the stream, the keys and clicks back to
// the tool, the status strip once a second. No libraries: the page must run
// on a bench with no way out to the network.
"use strict";

const W = 640, H = 480;
const PALETTE = [0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF];

const canvas = document.getElementById("screen");
const context = canvas.getContext("2d");
const image = context.createImageData(W, H);
const pixels = new Uint32Array(image.data.buffer);
// ImageData is RGBA in memory: as a little-endian word, 0xAABBGGRR.
const WORDS = PALETTE.map(c => (0xFF000000 | ((c & 0xFF) << 16) | (c & 0xFF00) | (c >> 16)) >>> 0);

// For the tests and the benchmark: how many screen events were drawn, and when.
window.dmtPanel = { events: 0, lastEventAt: 0, connected: false };

// One line: "X Y W H RUNS", RUNS a letter a..p per colour, a count before a repeat.
function applyRect(line) {
  const parts = line.split(" ");
  if (parts.length !== 5) return;
  const x = +parts[0], y = +parts[1], w = +parts[2], h = +parts[3], runs = parts[4];
  if (!(w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= W && y + h <= H)) return;
  let i = 0, count = 0, row = 0, col = 0;
  for (let k = 0; k < runs.length && row < h; k++) {
    const c = runs.charCodeAt(k);
    if (c >= 48 && c <= 57) { count = count * 10 + (c - 48); continue; }
    const word = WORDS[(c - 97) & 15];
    let n = count || 1;
    count = 0;
    while (n-- > 0 && row < h) {
      pixels[(y + row) * W + x + col] = word;
      if (++col === w) { col = 0; row++; }
    }
    i++;
  }
}

function fitScale() {
  // Whole factors only, so that every screen pixel is a square of k x k.
  const wide = document.documentElement.clientWidth - 320, high = window.innerHeight - 24;
  const k = Math.max(1, Math.min(Math.floor(wide / W), Math.floor(high / H)));
  canvas.style.width = (W * k) + "px";
  canvas.style.height = (H * k) + "px";
}
window.addEventListener("resize", fitScale);
fitScale();

const note = document.getElementById("note");
function showNote(text) {
  note.textContent = text;
  note.hidden = !text;
}

function connect() {
  const stream = new EventSource("/stream");
  stream.addEventListener("open", () => { window.dmtPanel.connected = true; showNote(""); });
  stream.addEventListener("screen", e => {
    for (const line of e.data.split("\n")) applyRect(line);
    context.putImageData(image, 0, 0);
    window.dmtPanel.events++;
    window.dmtPanel.lastEventAt = performance.now();
  });
  stream.addEventListener("error", () => {
    window.dmtPanel.connected = false;
    if (stream.readyState === EventSource.CLOSED) {
      showNote("Not connected to the bench (it has ended, or has all the viewers it serves). Reload to try again.");
    } else {
      showNote("Connection lost; trying again");
    }
  });
}

// Keys go out one at a time, in the order typed.
let queue = Promise.resolve();
const said = document.getElementById("said");
function post(path, body) {
  queue = queue.then(() => fetch(path, { method: "POST", body: body, headers: { "Content-Type": "text/plain" } })
    .then(r => r.text().then(t => { if (r.status !== 204) said.textContent = t.trim(); }))
    .catch(() => { said.textContent = "not sent: the bench does not answer"; }));
  return queue;
}
window.dmtPanel.post = post;

const NAMES = { ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right", Enter: "Enter",
                Escape: "Esc", Backspace: "Backspace", Tab: "Tab", Home: "Home", End: "End", PageUp: "PgUp",
                PageDown: "PgDn", Insert: "Ins", Delete: "Del", " ": "Space" };
for (let f = 1; f <= 11; f++) NAMES["F" + f] = "F" + f;

canvas.addEventListener("keydown", e => {
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  let name = NAMES[e.key];
  if (!name && e.key.length === 1 && e.key >= " " && e.key <= "~") name = e.key;
  if (!name) return;
  e.preventDefault();
  post("/key", name);
});

canvas.addEventListener("click", e => {
  canvas.focus();
  const r = canvas.getBoundingClientRect();
  const x = Math.floor((e.clientX - r.left) * W / r.width), y = Math.floor((e.clientY - r.top) * H / r.height);
  if (x >= 0 && y >= 0 && x < W && y < H) post("/click", x + " " + y);
});

for (const b of document.querySelectorAll("#keys button")) {
  b.addEventListener("click", () => { post("/key", b.dataset.key); canvas.focus(); });
}

function text(id, value) { document.getElementById(id).textContent = value; }
function flag(v) { return v === null ? "-" : String(v); }
function status() {
  fetch("/status").then(r => r.json()).then(s => {
    text("idn", s.idn || "starting");
    text("lock", "car " + flag(s.car) + "  prf " + flag(s.prf) + "  fsync " + flag(s.fsync));
    text("snr", s.snr_db === null ? "----" : s.snr_db.toFixed(1) + " dB");
    text("ber", s.ber === null ? "----" : s.ber.toExponential(2));
    text("margin", s.margin_db === null ? "----" : s.margin_db.toFixed(1) + " dB");
    text("passes", String(s.passes));
    text("viewers", String(s.viewers));
    document.getElementById("log-link").hidden = !s.log;
  }).catch(() => {});
}
status();
setInterval(status, 1000);
connect();
canvas.focus();
