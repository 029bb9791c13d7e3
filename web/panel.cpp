/*
 * Shows the tool's screen in browsers and feeds their keys and clicks back to it. start_panel()
 * adds routes to a shared HTTP server, along with a key source and a service in the wait loop.
 * Each viewer has a copy of what its canvas holds; read_stream() sends the rectangles that differ
 * and suspends the connection when there is nothing to say, and StreamService resumes it when the
 * screen has changed or a keep-alive is due. Posted keys and clicks join the tool's key queue,
 * within a limit. Viewers are freed by the HTTP library and can outlast the panel, so stop_panel()
 * only marks them as closing.
 */
#include "web/panel.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "globals/reading.h"
#include "instrument/actions.h"
#include "merit/figures.h"
#include "metrics/http_library.h"
#include "metrics/server.h"
#include "platform/runtime/clock.h"
#include "platform/runtime/service_loop.h"
#include "platform/screen/graphics.h"
#include "platform/screen/keyboard.h"
#include "platform/screen/keyscript.h"
#include "platform/screen/png.h"
#include "web/assets.h"

namespace web {

using platform::kScreenHeight;
using platform::kScreenWidth;

constexpr int kTile = 16;  // the screen is compared in tiles of this size
constexpr std::size_t kPixels = static_cast<std::size_t>(kScreenWidth) * kScreenHeight;

namespace {

// Codes one row as runs, a count followed by a letter for the colour, with a count of 1 left out:
// 5 5 5 0 becomes "3fa". Only the low four bits of a pixel are used, giving a to p.
void append_runs(std::string& out, const uint8_t* row, int n) {
  int i = 0;
  while (i < n) {
    int j = i + 1;
    while (j < n && row[j] == row[i]) ++j;
    if (j - i > 1) out += std::to_string(j - i);
    out += static_cast<char>('a' + (row[i] & 15));
    i = j;
  }
}

bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower() is defined only for unsigned char values and EOF, hence the casts for bytes
           // above 127.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Returns one line per changed rectangle, "x y w h runs", and brings shown up to date with what it
// returns. Both buffers hold a full screen, and equal screens give an empty text. The caller must
// deliver the result, since a second call no longer reports those pixels.
std::string changed_rects(const uint8_t* now, uint8_t* shown) {
  std::string out;
  for (int ty = 0; ty < kScreenHeight; ty += kTile) {
    const int th = std::min(kTile, kScreenHeight - ty);
    // The extra element covers a part tile at the right edge, should the width not divide evenly.
    bool changed[kScreenWidth / kTile + 1] = {};
    for (int y = ty; y < ty + th; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * kScreenWidth;
      // Most of the work is saved here: a row that is equal throughout needs no comparison by
      // tile.
      if (std::memcmp(now + at, shown + at, kScreenWidth) == 0) continue;
      for (int t = 0; t * kTile < kScreenWidth; ++t)
        if (!changed[t] && std::memcmp(now + at + t * kTile, shown + at + t * kTile, kTile) != 0) changed[t] = true;
    }
    // Neighbouring changed tiles make one rectangle.
    for (int t = 0; t * kTile < kScreenWidth;) {
      if (!changed[t]) {
        ++t;
        continue;
      }
      int e = t;
      while ((e + 1) * kTile < kScreenWidth && changed[e + 1]) ++e;
      // If tiles 2, 3 and 4 changed, t is 2 and e is 4, so x = 32 and w = 5 * 16 - 32 = 48.
      const int x = t * kTile, w = (e + 1) * kTile - x;
      out += std::to_string(x) + ' ' + std::to_string(ty) + ' ' + std::to_string(w) + ' ' + std::to_string(th) + ' ';
      for (int y = ty; y < ty + th; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * kScreenWidth + x;
        // Each row is coded separately, so a run does not cross from one row into the next and the
        // reader can count w pixels a row.
        append_runs(out, now + at, w);
        std::memcpy(shown + at, now + at, w);
      }
      out += '\n';
      t = e + 1;
    }
  }
  return out;
}

// Accepts a numeric address, localhost or this machine's own name, with or without a port. Any
// other name is refused even if it resolves to this machine, so a page loaded under a foreign name
// cannot use the panel.
bool host_served(std::string_view host) {
  std::string name;
  // An IPv6 address stands in brackets because it has colons itself: "[::1]:8080" gives the name
  // "::1" and the rest ":8080".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = std::string(host.substr(1, close - 1));
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    in6_addr a6{};
    return inet_pton(AF_INET6, name.c_str(), &a6) == 1;
  }
  // Without a colon rfind() gives npos, and substr() then takes the whole text.
  name = std::string(host.substr(0, host.rfind(':')));
  if (name.empty()) return false;
  in_addr a4{};
  if (inet_pton(AF_INET, name.c_str(), &a4) == 1) return true;
  if (same_text(name, "localhost")) return true;
  char own[256] = {};
  // The last byte of the zeroed buffer is held back from gethostname(), so the name stays
  // terminated even if it is cut.
  return gethostname(own, sizeof own - 1) == 0 && same_text(name, own);
}

// Sec-Fetch-Site, when sent, must be "same-origin" or "none"; then Origin, when sent, must be the
// very host the request was addressed to, over plain http and with the same port.
bool same_origin(std::string_view origin, std::string_view host, std::string_view fetch_site) {
  if (!fetch_site.empty() && fetch_site != "same-origin" && fetch_site != "none") return false;
  if (origin.empty()) return true;  // not sent by a page of another site: browsers name theirs
  return same_text(origin, "http://" + std::string(host));
}

// Turns a key's name into the bytes the tool reads, or an empty text if it is not a key. A single
// printable character stands for itself.
std::string key_bytes(std::string_view name) {
  if (name.size() == 1 && name[0] >= 0x20 && name[0] <= 0x7E) return std::string(name);
  if (name.empty() || name.size() > 16) return {};
  // The name is spliced into a line of key script below. Letters and digits alone cannot end that
  // line or add another word to it.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) return {};
  std::vector<platform::ScriptCommand> commands;
  std::string error;
  if (!platform::parse_key_script("key " + std::string(name) + "\n", "page", &commands, &error)) return {};
  // Just one command that types keys will do; anything else the script language offers is turned
  // away.
  if (commands.size() != 1 || commands[0].kind != platform::ScriptCommand::Kind::Keys) return {};
  return commands[0].bytes;
}

namespace {

// One viewer's stream: what its canvas holds, and the text being sent.
struct Viewer {
  MHD_Connection* connection = nullptr;
  std::vector<uint8_t> shown = std::vector<uint8_t>(kPixels, 0);
  bool whole = true;  // the next picture is the whole screen
  // Set right before the library suspends the connection and cleared right before it resumes, so
  // resume() does nothing for a viewer that is not waiting.
  bool suspended = false;
  // A closing viewer stays in the list until the library frees it, but live_viewers() no longer
  // counts it.
  bool closing = false;
  uint64_t generation = ~uint64_t{0};  // the framebuffer's, when last compared
  uint64_t last_sent_us = 0;
  std::string out;
  // How much of out has been handed over; once it reaches the size of out, the next text may be
  // built.
  std::size_t sent = 0;
};

// Keys from the page as a key source: counts those not yet read.
class PageKeys final : public platform::KeySource {
 public:
  // Nothing to fetch: the request handlers push keys with offer_key() and offer_click() as they
  // arrive.
  void poll() override {}
  void key_taken() override {
    if (waiting > 0) --waiting;
  }
  std::size_t waiting = 0;
};

struct Panel;

// The panel's turn in the wait loop: hands a changed screen to the viewers
// that wait for one, and a keep-alive to those at rest.
class StreamService final : public platform::Service {
 public:
  explicit StreamService(Panel& panel) : panel_(panel) {}
  void watch(std::vector<pollfd>&) override {}
  uint64_t next_due_us() const override;
  void serve(const pollfd*, std::size_t) override;

 private:
  Panel& panel_;
};

struct Panel {
  PanelOptions options;
  metrics::Server* server = nullptr;
  // Holds a reference to this very Panel, so a Panel must stay where it was created; start_panel()
  // makes it on the heap.
  StreamService service{*this};
  PageKeys keys;
  uint64_t woken_generation = ~uint64_t{0};
  uint64_t woken_us = 0;
};

Panel*& the_panel() {
  static Panel* p = nullptr;
  return p;
}

// The viewers outlive the panel until their connections end (the server
// may be shared with the metrics page and stay up).
std::vector<Viewer*>& viewers() {
  static std::vector<Viewer*> v;
  return v;
}

std::size_t live_viewers() {
  std::size_t n = 0;
  for (const Viewer* v : viewers())
    if (!v->closing) ++n;
  return n;
}

void resume(Viewer* v) {
  const metrics::HttpLibrary* mhd = metrics::http_library(nullptr);
  if (v->suspended && mhd) {
    v->suspended = false;
    mhd->resume_connection(v->connection);
  }
}

// The earliest moment serve() has work for a suspended viewer, or UINT64_MAX if none waits. If the
// last wake was at 1000 and the frame gap were 100, a change seen at 1030 is due at 1100 and one
// seen at 1500 at once.
uint64_t StreamService::next_due_us() const {
  uint64_t due = UINT64_MAX;
  const uint64_t now = platform::now_us();
  for (const Viewer* v : viewers()) {
    if (!v->suspended) continue;
    if (v->generation != platform::frame_generation()) due = std::min(due, std::max(now, panel_.woken_us + kFrameGapUs));
    due = std::min(due, v->last_sent_us + kKeepAliveUs);
  }
  return due;
}

void StreamService::serve(const pollfd*, std::size_t) {
  const uint64_t now = platform::now_us();
  const uint64_t g = platform::frame_generation();
  const bool picture_due = g != panel_.woken_generation && now >= panel_.woken_us + kFrameGapUs;
  if (picture_due) {
    // Noted once for all viewers, so the frame gap limits how often the whole group is woken, not
    // each viewer separately.
    panel_.woken_generation = g;
    panel_.woken_us = now;
  }
  for (Viewer* v : viewers()) {
    if (!v->suspended) continue;
    // A viewer whose generation already matches has compared this picture, so only its keep-alive
    // can wake it.
    if ((picture_due && v->generation != g) || now >= v->last_sent_us + kKeepAliveUs) resume(v);
  }
}

// Bytes sent to the viewer that it has not taken yet (the socket's queue).
std::size_t unsent(MHD_Connection* connection) {
  const metrics::HttpLibrary* mhd = metrics::http_library(nullptr);
  const MHD_ConnectionInfo* info = mhd->get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  int queued = 0;
  // A socket that cannot be asked counts as having nothing queued, so the viewer is kept.
  if (!info || ioctl(info->connect_fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

// What the stream sends next: the changed rectangles as one event, a
// keep-alive when due, or nothing (the connection waits suspended). A
// viewer that has stopped reading is let go before it holds a slot for
// good.
ssize_t read_stream(void* cls, uint64_t, char* buf, size_t max) {
  auto* v = static_cast<Viewer*>(cls);
  if (v->closing) return MHD_CONTENT_READER_END_OF_STREAM;
  // A new text is built only after the last one has been handed over in full, since a large event
  // takes several calls.
  if (v->sent >= v->out.size()) {
    // Events are not piled up for a slow reader: past the limit the stream ends with an error, and
    // the slot is free at once because closing is set.
    if (unsent(v->connection) > kMaxUnsent) {
      v->closing = true;
      return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    v->out.clear();
    v->sent = 0;
    const uint64_t now = platform::now_us();
    const uint64_t g = platform::frame_generation();
    if (v->whole) {
      v->whole = false;
      std::fill(v->shown.begin(), v->shown.end(), uint8_t{0xFF});  // differs everywhere
      // Tells the browser's event stream to wait 2000 ms before it reconnects.
      v->out = "retry: 2000\n";
    }
    if (v->generation != g) {
      v->generation = g;
      const std::string rects = changed_rects(platform::framebuffer(), v->shown.data());
      // The generation can move on without a pixel differing from what the viewer holds; then no
      // event is made.
      if (!rects.empty()) {
        v->out += "event: screen\n";
        std::size_t at = 0;
        // Each rectangle goes on its own data line. The browser joins these with newlines into one
        // message, and the empty line after the loop ends the event.
        while (at < rects.size()) {
          const std::size_t nl = rects.find('\n', at);
          v->out += "data: ";
          v->out.append(rects, at, nl - at);
          v->out += '\n';
          at = nl + 1;
        }
        v->out += '\n';
      }
    }
    // A line that starts with a colon is a comment in an event stream: it keeps the connection in
    // use and the page sees no event.
    if (v->out.empty() && now >= v->last_sent_us + kKeepAliveUs) v->out = ":\n\n";
    if (v->out.empty()) {
      // The flag is set first so that resume() knows to wake this viewer. Returning 0 means no
      // bytes yet; without the suspension the library would go on asking.
      v->suspended = true;
      metrics::http_library(nullptr)->suspend_connection(v->connection);
      return 0;
    }
    v->last_sent_us = now;
  }
  // Hands over what fits. With 40000 bytes and a max of 16384, three calls take 16384, 16384 and
  // 7232.
  const std::size_t n = std::min(max, v->out.size() - v->sent);
  std::memcpy(buf, v->out.data() + v->sent, n);
  v->sent += n;
  return static_cast<ssize_t>(n);
}

// The library calls this when it destroys the response. The viewer leaves the list before it is
// deleted, so the service does not meet a dead pointer.
void free_viewer(void* cls) {
  auto* v = static_cast<Viewer*>(cls);
  auto& all = viewers();
  all.erase(std::remove(all.begin(), all.end(), v), all.end());
  delete v;
}

const char kHtml[] = "text/html; charset=utf-8";
// Scripts and styles load only from this server, images also from data: URLs, and no other page
// may put the panel in a frame.
const char kPolicy[] = "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'";

metrics::Reply page_reply(unsigned status, std::string body, const char* type) {
  metrics::Reply r{status, std::move(body), type};
  r.headers["Content-Security-Policy"] = kPolicy;
  r.headers["X-Content-Type-Options"] = "nosniff";
  r.headers["Cache-Control"] = "no-store";
  return r;
}

std::string full_page() {
  return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>dmt31k: viewers</title></head>\n"
         "<body><h1>This front panel has all the viewers it serves</h1>\n<p>" +
         std::to_string(kMaxViewers) +
         " viewers are watching this bench already, the most it serves at once. Close one of them and reload "
         "this page.</p></body></html>\n";
}

std::string json_number(double v, const char* format) {
  // JSON has no way to write NaN or infinity, so a missing or non-finite value becomes null. With
  // "%.2f", 12.5 becomes 12.50.
  if (!reading::has(v) || !std::isfinite(v)) return "null";
  char b[48];
  std::snprintf(b, sizeof b, format, v);
  return b;
}

std::string json_flag(int v) { return v < 0 ? "null" : std::to_string(v); }

// Puts a backslash before quotes and backslashes and drops control characters, which JSON does not
// allow bare in a string.
std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

std::string status_json(const Panel& p) {
  const reading::Reading r = reading::now(static_cast<double>(platform::now_us()) / 1e6);
  std::string idn;
  if (instrument::started_up()) {
    std::string port = p.options.port_name;
    // The identity is a list separated by commas, so a comma in the port name is replaced to keep
    // the number of fields fixed by this part.
    std::replace(port.begin(), port.end(), ',', '/');
    idn = "DMT31K," + instrument::device_identity() + "," + port + "," + p.options.version;
  }
  return "{\"idn\":" + json_text(idn) + ",\"car\":" + json_flag(r.car) + ",\"prf\":" + json_flag(r.prf) +
         ",\"fsync\":" + json_flag(r.fsync) + ",\"snr_db\":" + json_number(r.snr_db, "%.2f") +
         ",\"ber\":" + json_number(r.ber, "%.3e") +
         ",\"margin_db\":" + json_number(merit::link_margin_db(r.snr_db, r.cr, r.fsync), "%.2f") + ",\"passes\":" + std::to_string(reading::passes()) +
         ",\"viewers\":" + std::to_string(live_viewers()) + ",\"log\":" + (p.options.log_path.empty() ? "false" : "true") +
         "}\n";
}

// The refusals every panel request passes first.
std::optional<metrics::Reply> refused(const metrics::Request& r, bool changes) {
  // An empty Host is refused too, as host_served() needs a name. The check on the sending site is
  // added only for requests that pass changes as true.
  const std::string host = r.header("Host");
  if (!host_served(host))
    return page_reply(403, "Forbidden: this server does not serve the name " + host + "\n", "text/plain; charset=utf-8");
  if (changes && !same_origin(r.header("Origin"), host, r.header("Sec-Fetch-Site")))
    return page_reply(403, "Forbidden: a request from another site\n", "text/plain; charset=utf-8");
  return std::nullopt;
}

int open_stream(Panel& p, const metrics::Request& r) {
  // Although it is a GET, a stream takes one of the limited places, so it must pass the
  // same-origin check like a key or a click.
  if (auto no = refused(r, true)) return p.server->send(r, *no);
  if (live_viewers() >= kMaxViewers)
    return p.server->send(r, page_reply(503, full_page(), kHtml));
  const metrics::HttpLibrary& mhd = p.server->library();
  auto* v = new Viewer;
  v->connection = r.connection;
  MHD_Response* response = mhd.create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &read_stream, v, &free_viewer);
  if (!response) {
    // With no response made, free_viewer() will not be called, so the viewer is deleted here. From
    // then on the response owns it.
    delete v;
    return MHD_NO;
  }
  viewers().push_back(v);
  mhd.add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
  mhd.add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  const MHD_Result queued = mhd.queue_response(r.connection, MHD_HTTP_OK, response);
  // Gives up only this function's hold; a queued response lives on until its connection is done,
  // and then free_viewer() runs.
  mhd.destroy_response(response);
  return queued;
}

int take_key(Panel& p, const metrics::Request& r) {
  if (auto no = refused(r, true)) return p.server->send(r, *no);
  if (r.body.size() > kMaxKeyBody) return p.server->send(r, page_reply(413, "Too large: one key a request\n", "text/plain"));
  std::string_view name = r.body;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.remove_suffix(1);
  // Answered here and not passed on, so F12 works even while the tool is not reading keys, and
  // takes no place in the queue.
  if (same_text(name, "F12")) {  // as in the window: a screenshot in the shots folder
    const std::string saved = platform::save_numbered_shot();
    if (saved.empty()) return p.server->send(r, page_reply(500, "The screen could not be saved\n", "text/plain"));
    return p.server->send(r, page_reply(200, "saved " + saved + "\n", "text/plain; charset=utf-8"));
  }
  const std::string bytes = key_bytes(name);
  if (bytes.empty()) return p.server->send(r, page_reply(400, "Not a key: " + std::string(name.substr(0, 32)) + "\n", "text/plain"));
  // A key may be several bytes, and it is taken whole or not at all: half an extended key would
  // leave a 0 that swallows the next byte as its scan code.
  if (p.keys.waiting + bytes.size() > kMaxKeysWaiting)
    return p.server->send(r, page_reply(429, "Too many keys waiting for the tool\n", "text/plain"));
  for (char c : bytes) platform::offer_key(static_cast<uint8_t>(c), &p.keys);
  p.keys.waiting += bytes.size();
  return p.server->send(r, page_reply(204, "", "text/plain"));
}

int take_click(Panel& p, const metrics::Request& r) {
  if (auto no = refused(r, true)) return p.server->send(r, *no);
  if (r.body.size() > kMaxKeyBody) return p.server->send(r, page_reply(413, "Too large: one click a request\n", "text/plain"));
  int x = -1, y = -1;
  char tail = 0;
  const std::string body(r.body);
  // The trailing %c catches anything after the two numbers: "10 20" converts 2 items and passes,
  // "10 20 x" converts 3 and is refused. White space at the end does no harm.
  if (std::sscanf(body.c_str(), "%d %d %c", &x, &y, &tail) != 2 || x < 0 || y < 0 || x >= kScreenWidth ||
      y >= kScreenHeight)
    return p.server->send(r, page_reply(400, "A click is \"X Y\" on the 640x480 screen\n", "text/plain"));
  if (p.keys.waiting + 2 > kMaxKeysWaiting)
    return p.server->send(r, page_reply(429, "Too many keys waiting for the tool\n", "text/plain"));
  platform::offer_click(x, y, &p.keys);
  // A click counts as two bytes, read by the key functions as 0 and then the click code.
  p.keys.waiting += 2;
  return p.server->send(r, page_reply(204, "", "text/plain"));
}

int send_log(Panel& p, const metrics::Request& r) {
  if (auto no = refused(r, false)) return p.server->send(r, *no);
  if (p.options.log_path.empty()) return p.server->send(r, page_reply(404, "This run keeps no --log\n", "text/plain"));
  const int fd = ::open(p.options.log_path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // The checks are made on the opened file, not on its path, so they hold for the very file that
  // is sent. A directory or a pipe is refused.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return p.server->send(r, page_reply(404, "The log cannot be read now\n", "text/plain"));
  }
  const metrics::HttpLibrary& mhd = p.server->library();
  // The length is fixed at the size just measured, so rows added to the log while it is being sent
  // are left out.
  MHD_Response* response = mhd.create_response_from_fd(static_cast<uint64_t>(st.st_size), fd);  // closes fd
  if (!response) {
    ::close(fd);
    return MHD_NO;
  }
  mhd.add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/csv; charset=utf-8");
  mhd.add_response_header(response, "X-Content-Type-Options", "nosniff");
  const MHD_Result queued = mhd.queue_response(r.connection, MHD_HTTP_OK, response);
  mhd.destroy_response(response);
  return queued;
}

// Must name every path start_panel() routes: stop_panel() removes just these, and a handler left
// behind would hold a pointer to a deleted Panel.
const char* const kRoutes[] = {"/", "/panel.js", "/panel.css", "/stream", "/status", "/screen.png", "/key", "/click", "/log.csv"};

}  // namespace

// Only one panel runs at a time, so a running one is stopped first, even if the new one then fails
// to get its server. In that case it returns false.
bool start_panel(const PanelOptions& options, std::string* error) {
  stop_panel();
  auto* p = new Panel;
  p->options = options;
  p->server = metrics::acquire_server(options.address, error);
  if (!p->server) {
    delete p;
    return false;
  }
  metrics::Server& s = *p->server;
  // Makes a handler for a fixed file. It keeps only a view of the text, which works because the
  // page's files are built into the binary and outlive the routes.
  auto asset = [p](const char* type, std::string_view body) {
    return [p, type, body](const metrics::Request& r) {
      if (auto no = refused(r, false)) return p->server->send(r, *no);
      return p->server->send(r, page_reply(200, std::string(body), type));
    };
  };
  s.route("/", "GET, HEAD", [p, page = asset(kHtml, asset_index_html())](const metrics::Request& r) {
    // With all places taken the page itself answers 503, so the user gets an explanation instead
    // of a page whose stream is turned down. A refused request falls through to page(), which
    // sends the refusal.
    if (!refused(r, false) && live_viewers() >= kMaxViewers)
      return p->server->send(r, page_reply(503, full_page(), kHtml));
    return page(r);
  });
  s.route("/panel.js", "GET, HEAD", asset("text/javascript; charset=utf-8", asset_panel_js()));
  s.route("/panel.css", "GET, HEAD", asset("text/css; charset=utf-8", asset_panel_css()));
  s.route("/stream", "GET", [p](const metrics::Request& r) { return open_stream(*p, r); });
  s.route("/status", "GET, HEAD", [p](const metrics::Request& r) {
    if (auto no = refused(r, false)) return p->server->send(r, *no);
    return p->server->send(r, page_reply(200, status_json(*p), "application/json"));
  });
  s.route("/screen.png", "GET, HEAD", [p](const metrics::Request& r) {
    if (auto no = refused(r, false)) return p->server->send(r, *no);
    std::string why;
    const auto png = instrument::screen_png(&why);
    if (!png) return p->server->send(r, page_reply(500, "The screen could not be coded: " + why + "\n", "text/plain"));
    return p->server->send(r, page_reply(200, *png, "image/png"));
  });
  s.route("/key", "POST", [p](const metrics::Request& r) { return take_key(*p, r); });
  s.route("/click", "POST", [p](const metrics::Request& r) { return take_click(*p, r); });
  s.route("/log.csv", "GET, HEAD", [p](const metrics::Request& r) { return send_log(*p, r); });
  platform::attach_key_source(&p->keys);
  platform::add_service(&p->service);
  the_panel() = p;
  std::fprintf(stderr, "dmt31k: front panel at %s/\n", s.base_url().c_str());
  return true;
}

// Does nothing without a running panel. The order matters: the service and the key source go
// first, then the viewers are told to end, then the routes go, and the Panel is deleted last
// because all of these point into it.
void stop_panel() {
  Panel* p = the_panel();
  if (!p) return;
  the_panel() = nullptr;
  platform::remove_service(&p->service);
  platform::detach_key_source(&p->keys);
  for (Viewer* v : viewers()) {
    v->closing = true;  // ended by the reader once resumed
    // A suspended viewer is not asked for data, so it has to be resumed before read_stream() can
    // see closing and end the stream.
    resume(v);
  }
  for (const char* path : kRoutes) p->server->unroute(path);
  metrics::release_server(p->server);
  delete p;
}

std::string panel_url() {
  const Panel* p = the_panel();
  return p ? p->server->base_url() + "/" : "";
}

}  // namespace web
