#!/usr/bin/env bash
# Whole-program figures with public tools (/usr/bin/time): the time from start
# to the main menu on the real clock (with and without the bus calibration),
# a scripted 72-second session on the virtual clock against the real time it
# takes, the whole sweep and blind scan of the default band (set-up included),
# and the peak memory of a headless run and of a windowed one (the
# window needs xvfb-run; skipped without it).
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
