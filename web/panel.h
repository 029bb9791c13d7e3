// --web: the front panel in a browser. The page (web/page/, built into the
// binary) shows the screen in a canvas, fed by one server-sent-event stream
// per viewer that carries only the rectangles that changed, palette-indexed
// and run-length coded, with the whole screen first. Keys and clicks come
// back as small POSTs and join the keyboard's stream in order with the
// window's and the key script's. A status strip reads /status each second.
//
// Served by the run's HTTP server (metrics/server.h), which --metrics on the
// same address shares, from the tool's wait loop: nothing here runs in the
// middle of a bus transaction, and a viewer is handed a picture only when
// its connection can take one, so a slow or stalled viewer skips frames
// instead of queueing them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/listen.h"

namespace web {

struct PanelOptions {
  platform::ListenAddress address;
  std::string port_name;  // as *IDN? names the port
  std::string version;
  std::string log_path;   // --log, served as /log.csv; empty: none
};

// Limits, so that no viewer can stall the monitor.
inline constexpr std::size_t kMaxViewers = 8;
inline constexpr std::size_t kMaxKeysWaiting = 64;   // keys from the page not yet read by the tool
inline constexpr std::size_t kMaxKeyBody = 64;       // one key or one click
inline constexpr std::size_t kMaxUnsent = 256 * 1024;  // a viewer this far behind is closed
inline constexpr uint64_t kKeepAliveUs = 5'000'000;  // a stream at rest: one comment line this often
inline constexpr uint64_t kFrameGapUs = 40'000;      // pictures handed out at most 25 times a second

// Starts the panel; false with a one-line reason. The address it serves is
// printed on stderr ("dmt31k: front panel at http://127.0.0.1:8080/").
bool start_panel(const PanelOptions& options, std::string* error);
void stop_panel();
// "http://HOST:PORT/", empty while none runs.
std::string panel_url();

// ---- The pieces, for the tests ----

// The rectangles where `now` differs from `shown` (both 640x480 palette
// indices), one per line "X Y W H RUNS", and `shown` brought up to `now`.
// RUNS codes the rectangle's pixels row by row: a colour is a letter 'a'..'p'
// (index 0..15), preceded by its repeat count when that is more than one.
std::string changed_rects(const uint8_t* now, uint8_t* shown);

// Whether a Host header names this server: a numeric address, localhost or
// the machine's own name (any port). A name that resolves elsewhere is how a
// page from another site reaches a server on loopback (DNS rebinding).
bool host_served(std::string_view host);
// Whether a request may change something (a key, a click, the stream's
// opening): no Origin, or the page's own ("http://" + its Host); and no
// Sec-Fetch-Site saying another site sent it.
bool same_origin(std::string_view origin, std::string_view host, std::string_view fetch_site);

// The bytes of one key name from the page: a key script's key name (Enter,
// Up, F2, ...) or one printable character; empty when it is neither.
std::string key_bytes(std::string_view name);

}  // namespace web
