#!/usr/bin/env bash
# Whole-program figures with public tools (/usr/bin/time): the time from start
# to the main menu on the real clock (with and without the bus calibration),
# a scripted 72-second session on the virtual clock against the real time it
# takes, the whole sweep and blind scan of the default band (set-up included),
# the peak memory of a headless run and of a windowed one (the window needs
# xvfb-run; skipped without it), and the main screen's CPU share on the real
# clock beside its bus duty cycle (bus time / pass time, from the VCD): on the
# simulated module no wire is timed, so the bus delays sleep instead of
# spinning and the share stays far under the duty cycle (goal: at most 0.05 of
# a core); and the pass rate of a run whose metrics page is scraped 10 times a
# second. bench/fleet.sh runs twenty served benches side by side.
set -euo pipefail
bin=${1:-build/dmt31k}
bin=$(readlink -f "$bin")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'key Enter\nquit\n' > to-menu.keys
printf 'wait 12000\nkey Enter\nwait 60000\n' > session.keys

measure() {  # label, then the command; prints wall seconds and peak KB
  local label=$1; shift
  /usr/bin/time -f "%e %M" -o t.out "$@" >/dev/null 2>&1 || true
  read -r wall kb < t.out
  printf '%-44s %8.2f s %8d KB\n' "$label" "$wall" "$kb"
  echo "$wall" > last.wall
}

measure "start to main menu, real clock" "$bin" --headless --clock=real --keys=to-menu.keys
with_cal=$(cat last.wall)
measure "start to main menu, real clock, i0" "$bin" i0 --headless --clock=real --keys=to-menu.keys
without_cal=$(cat last.wall)
echo "  the tool's own waits before the menu: 3.81 s (+0.20 s after the calibration)"
awk -v a="$with_cal" -v b="$without_cal" 'BEGIN { printf "  calibration: %.2f s of %.2f s\n", a - b - 0.2, a }'
# From the launch to the first measurement row's time stamp (the log's utc
# column, to the millisecond), the median of 7 runs.
for _ in 1 2 3 4 5 6 7; do
  rm -f first.csv
  t0=$(date +%s.%N)
  "$bin" --measure=0.1 --clock=real --log=first.csv >/dev/null 2>&1 || true
  u=$(sed -n 2p first.csv | cut -d, -f2)
  [ -n "$u" ] && awk -v a="$t0" -v b="$(date -d "$u" +%s.%N)" 'BEGIN { printf "%.4f\n", b - a }'
done | sort -n > first.times
awk '{ t[NR] = $1 } END {
  if (NR == 0) { print "no-UI start to the first measurement: no row logged"; exit }
  m = t[int((NR + 1) / 2)]
  printf "%-44s %8.3f s (%.3f..%.3f, %d runs)\n", "no-UI start to the first measurement", m, t[1], t[NR], NR
  printf "  against the waits of the reset and the tuning (0.202 s): %.2fx\n", m / 0.202 }' first.times
measure "72 s session, virtual clock, headless" "$bin" --headless --keys=session.keys
awk -v w="$(cat last.wall)" 'BEGIN { printf "  clock time / real time: %.1fx\n", 72 / w }'
measure "--sweep (950..2150 by 2), real clock" "$bin" --sweep
measure "--blindscan of the default band, real clock" "$bin" --blindscan
measure "--blindscan, real clock, i0" "$bin" i0 --blindscan
if command -v xvfb-run >/dev/null; then
  measure "72 s session, virtual clock, window" xvfb-run -a "$bin" --clock=virtual --keys=session.keys
else
  echo "window figures skipped: xvfb-run not installed"
fi

# The main screen on the real clock: CPU and wall time of 20 s of it (a run to
# the menu subtracted), and the bus duty cycle from a dump of the same: edges
# less than 0.5 ms apart belong to one pass's burst of transfers.
printf 'key Enter\nwait 20000\n' > screen.keys
cpu_wall() {  # the command; prints "cpu wall"
  /usr/bin/time -f "%U %S %e" -o t.out "$@" >/dev/null 2>&1 || true
  awk '{ print $1 + $2, $3 }' t.out
}
read -r cpu_a wall_a < <(cpu_wall "$bin" --headless --clock=real --keys=to-menu.keys)
read -r cpu_b wall_b < <(cpu_wall "$bin" --headless --clock=real --keys=screen.keys)
"$bin" --headless --clock=real --keys=screen.keys --vcd=screen.vcd >/dev/null 2>&1 || true
duty=$(awk '/^#/ { t[n++] = substr($0, 2) + 0 } END {
  if (n < 2) { print 0; exit }
  from = t[n-1] - 15e9; busy = 0; s = -1
  for (i = 0; i < n; i++) {
    if (t[i] < from) continue
    if (s < 0) { s = p = t[i]; continue }
    if (t[i] - p > 5e5) { busy += p - s; s = t[i] }
    p = t[i]
  }
  busy += p - s
  printf "%.3f", busy / (t[n-1] - from) }' screen.vcd)
awk -v ca="$cpu_a" -v wa="$wall_a" -v cb="$cpu_b" -v wb="$wall_b" -v d="$duty" 'BEGIN {
  share = (cb - ca) / (wb - wa)
  printf "main screen, real clock, headless: CPU share %.3f of a core (goal <= 0.05), bus duty cycle %.2f\n", share, d }'

# The metrics page on a headless run on the real clock: the pass rate (from
# the run's own pass counter) with a scraper at 10 per second against the
# rate without, 3 s each, interleaved in both orders twice. Bash's /dev/tcp
# is the client (a new connection for each scrape).
"$bin" --headless --metrics=127.0.0.1:0 2>metrics.err >/dev/null &
metrics_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's|.*metrics at http://127\.0\.0\.1:\([0-9]*\)/metrics|\1|p' metrics.err)
  [ -n "$port" ] && break
  sleep 0.1
done
scrape() {
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  cat <&3
  exec 3<&-
}
passes() { scrape | awk '/^dmt31k_monitor_passes_total/ { print $2 }'; }
now() { date +%s.%N; }
if [ -n "$port" ]; then
  for _ in $(seq 200); do  # until the monitor runs locked
    scrape | grep -q 'stage="frame"} 1' && break
    sleep 0.1
  done
  rate() {  # with_scrapes: 0 or 1; prints passes per second over 3 s
    local p0 t0 p1 t1
    p0=$(passes); t0=$(now)
    if [ "$1" = 1 ]; then
      for _ in $(seq 30); do scrape >/dev/null; sleep 0.1; done
    else
      sleep 3
    fi
    p1=$(passes); t1=$(now)
    awk -v a="$p0" -v b="$p1" -v s="$t0" -v e="$t1" 'BEGIN { printf "%.2f", (b - a) / (e - s) }'
  }
  quiet=0 scraped=0
  for _ in 1 2; do
    quiet="$quiet+$(rate 0)"; scraped="$scraped+$(rate 1)"; scraped="$scraped+$(rate 1)"; quiet="$quiet+$(rate 0)"
  done
  awk -v q="$(awk "BEGIN { print ($quiet) / 4 }")" -v s="$(awk "BEGIN { print ($scraped) / 4 }")" 'BEGIN {
    printf "metrics page, headless, real clock: %.1f passes/s quiet, %.1f with ~10 scrapes/s (slowdown %.2f %%)\n", q, s, 100 * (1 - s / q) }'
else
  echo "metrics page: the run did not tell its port"
fi
kill -TERM "$metrics_pid" 2>/dev/null || true
wait "$metrics_pid" 2>/dev/null || true

# What recording the VCD costs a pass on the real clock: the passes of
# --measure=3 with and without --vcd, interleaved, 5 runs each (medians).
vcd_passes() { "$bin" --measure=3 --clock=real "$@" 2>/dev/null | sed -n 's/.*"passes": *\([0-9]*\).*/\1/p'; }
for _ in 1 2 3 4 5; do
  echo "$(vcd_passes) $(vcd_passes --vcd=cost.vcd)"
done > vcd.passes
without=$(cut -d' ' -f1 vcd.passes | sort -n | sed -n 3p)
with=$(cut -d' ' -f2 vcd.passes | sort -n | sed -n 3p)
awk -v a="$without" -v b="$with" 'BEGIN {
  printf "VCD on the real clock: %d passes in 3 s without, %d with (a pass %.2f %% longer; goal <= 1 %%)\n", a, b, (b > 0 ? 100 * (a / b - 1) : 0) }'
