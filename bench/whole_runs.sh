#!/usr/bin/env bash
# Whole-program figures with public tools (/usr/bin/time): the time from start
# to the main menu on the real clock (with and without the bus calibration),
# a scripted 72-second session on the virtual clock against the real time it
# takes, the whole sweep and blind scan of the default band (set-up included),
# the peak memory of a headless run and of a windowed one (the window needs
# xvfb-run; skipped without it), and the main screen's CPU share on the real
# clock against its bus duty cycle (bus time / pass time, from the VCD):
# bit-banging is busy by nature, every other wait sleeps, so the two agree.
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
measure "no-UI start to the first measurement" "$bin" --measure=0 --clock=real
awk -v w="$(cat last.wall)" 'BEGIN { printf "  against the waits of the reset and the tuning (0.202 s): %.2fx\n", w / 0.202 }'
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
  printf "main screen, real clock, headless: CPU share %.2f of a core, bus duty cycle %.2f (ratio %.2f)\n", share, d, (d > 0 ? share / d : 0) }'
