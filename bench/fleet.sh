#!/usr/bin/env bash
# A rack of benches on one machine: N headless runs on the simulated module and
# the real clock, each with --serve and --metrics on loopback, scraped by one
# Prometheus every second. Prints each figure as a ratio: the pass rate of a
# bench of the rack against one bench alone (also scraped), and the CPU share
# of a bench (its processor time over the wall time it ran). Bounded: each
# phase runs SECONDS, every process started is ended on exit.
# Usage: bench/fleet.sh [BINARY] [N] [SECONDS]
set -euo pipefail
bin=$(readlink -f "${1:-build/dmt31k}")
count=${2:-20}
seconds=${3:-10}
command -v prometheus >/dev/null || { echo "fleet: prometheus not installed (scripts/setup installs it)"; exit 0; }
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

scrape() {  # port; the page
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  cat <&3
  exec 3<&-
}
passes() { scrape "$1" | awk '/^dmt31k_monitor_passes_total/ { print $2 }'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Starts `$1` benches; their metrics ports in ports.txt, their pids in pids.txt.
start_benches() {
  : >ports.txt
  : >bench_pids.txt
  for i in $(seq "$1"); do
    "$bin" --headless --serve=127.0.0.1:0 --metrics=127.0.0.1:0 --bench-name="b$i" 2>"b$i.err" >/dev/null &
    pids+=($!)
    echo $! >>bench_pids.txt
  done
  i=0
  while read -r pid; do
    i=$((i + 1))
    port=
    for _ in $(seq 200); do
      port=$(sed -n 's|.*metrics at http://127\.0\.0\.1:\([0-9]*\)/metrics|\1|p' "b$i.err")
      [ -n "$port" ] && break
      sleep 0.05
    done
    [ -n "$port" ] || { echo "fleet: bench $i did not tell its port"; cat "b$i.err"; exit 1; }
    echo "$port" >>ports.txt
  done <bench_pids.txt
  # Until every bench's monitor runs locked.
  while read -r port; do
    for _ in $(seq 200); do
      scrape "$port" | grep -q 'stage="frame"} 1' && break
      sleep 0.1
    done
  done <ports.txt
}

start_prometheus() {
  local web
  web=$(free_port)
  {
    printf 'global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n  - job_name: dmt31k\n'
    printf '    static_configs:\n      - targets: ['
    paste -sd, <(sed "s/.*/'127.0.0.1:&'/" ports.txt)
    printf ']\n'
  } >prometheus.yml
  prometheus --config.file=prometheus.yml --storage.tsdb.path="data$1" --web.listen-address="127.0.0.1:$web" \
    --log.level=error >/dev/null 2>&1 &
  pids+=($!)
  echo $! >prometheus.pid
}

stop_all() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}

# Mean passes per second of the benches over SECONDS, and their mean CPU share.
measure() {
  local t0 t1 hz
  hz=$(getconf CLK_TCK)
  mapfile -t ports <ports.txt
  mapfile -t bpids <bench_pids.txt
  local -a p0 c0
  t0=$(date +%s.%N)
  for k in "${!ports[@]}"; do p0[k]=$(passes "${ports[k]}"); c0[k]=$(cpu_ticks "${bpids[k]}"); done
  sleep "$seconds"
  t1=$(date +%s.%N)
  local sum_rate=0 sum_cpu=0
  for k in "${!ports[@]}"; do
    local p1 c1
    p1=$(passes "${ports[k]}")
    c1=$(cpu_ticks "${bpids[k]}")
    sum_rate=$(awk -v s="$sum_rate" -v a="${p0[k]}" -v b="$p1" -v x="$t0" -v y="$t1" 'BEGIN { print s + (b - a) / (y - x) }')
    sum_cpu=$(awk -v s="$sum_cpu" -v a="${c0[k]}" -v b="$c1" -v hz="$hz" -v x="$t0" -v y="$t1" 'BEGIN { print s + (b - a) / hz / (y - x) }')
  done
  awk -v r="$sum_rate" -v c="$sum_cpu" -v n="${#ports[@]}" 'BEGIN { printf "%.3f %.4f\n", r / n, c / n }'
}

start_benches 1
start_prometheus 1
read -r alone_rate alone_cpu < <(measure)
stop_all

start_benches "$count"
start_prometheus "$count"
read -r rack_rate rack_cpu < <(measure)
stop_all

awk -v a="$alone_rate" -v ac="$alone_cpu" -v r="$rack_rate" -v rc="$rack_cpu" -v n="$count" -v s="$seconds" 'BEGIN {
  printf "one bench alone, --serve --metrics, scraped, real clock: %.1f passes/s, CPU share %.3f of a core\n", a, ac
  printf "%d benches beside each other, one Prometheus scraping all: %.1f passes/s each, CPU share %.3f each\n", n, r, rc
  printf "  pass rate in the rack / alone: %.3f (over %d s)\n", (a > 0 ? r / a : 0), s }'
echo "  load: $(cut -d' ' -f1-3 /proc/loadavg)"
