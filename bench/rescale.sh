#!/usr/bin/env bash
# rescale.sh LEDGER_SEED OUT NAME=PROGRAM...
# Runs on an X server with a window manager and a tray host (with-x-server --tray).
# Each program in turn, three rounds, on a first launch over a data folder seeded with
# 20,000 sessions, the desktop at 96 dpi: its CPU time from launch until the first menu
# is on screen and the program is settled (no CPU for a second), its own memory
# (RssAnon) then; then Xft.dpi goes to 192 while the menu shows, and the CPU time of the
# thread that draws (the main thread) until the menu has its new width and the thread
# is settled again, and RssAnon at 192 dpi; the same again to 480 dpi.
# Writes "<name>_<measure>_<round> value" lines to OUT.
set -euo pipefail
seed=$1 out=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/tollwick-rescale-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../tests/desktop/platform/x_windows.sh"
poll=0.01
hz=$(getconf CLK_TCK)
# utime + stime of a process, or of its main thread, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
main_ticks() { awk '{print $14 + $15}' "/proc/$1/task/$1/stat"; }
anon_kb() { awk '/RssAnon/{print $2}' "/proc/$1/status"; }
dpi() { echo "Xft.dpi: $1" | xrdb -nocpp -merge; }
ms() { awk -v t="$1" -v hz="$hz" 'BEGIN{printf "%.0f", t * 1000 / hz}'; }
menu_width() { xwininfo -id "$1" | awk '/Width/{print $2}'; }
shown() { local w; w=$(window_of_pid "$1") && mapped "$w"; }
wider() { [ "$(menu_width "$1")" -gt "$2" ]; }
# settled TICKS_FN PID: waits until the ticks hold still for a second (bounded), prints them.
settled() {
  local before after deadline=$((SECONDS + 60))
  before=$("$1" "$2")
  while ((SECONDS < deadline)); do
    sleep 1
    after=$("$1" "$2")
    [ "$after" = "$before" ] && break
    before=$after
  done
  echo "$before"
}

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
"$seed" seed "$work" 20000
printf '{"counts":[{"bundle_id":"xlogo","name":"XLogo"}],"waits":[]}' >"$work/apps.json"

for round in $(seq "${TOLLWICK_BENCH_ROUNDS:-3}"); do
  for entry in "$@"; do
    name=${entry%%=*} program=${entry#*=}
    dpi 96
    data="$work/$name-$round"
    mkdir "$data"
    cp "$work/ledger.sqlite" "$work/apps.json" "$data/"
    "$program" --data-dir "$data" >"$work/program.log" 2>&1 &
    pid=$!
    wait_for "$name shows its menu" shown "$pid"
    menu=$(window_of_pid "$pid")
    echo "${name}_startup_cpu_ms_$round $(ms "$(settled cpu_ticks "$pid")")" >>"$out"
    echo "${name}_anon_kb_96_$round $(anon_kb "$pid")" >>"$out"
    width=$(menu_width "$menu")
    for to in 192 480; do
      t0=$(main_ticks "$pid")
      dpi "$to"
      # Past a width the work area holds, the menu is as wide as it; either way it grows.
      wait_for "$name's menu follows $to dpi" wider "$menu" "$width"
      t1=$(settled main_ticks "$pid")
      echo "${name}_rescale_${to}_cpu_ms_$round $(ms $((t1 - t0)))" >>"$out"
      echo "${name}_anon_kb_${to}_$round $(anon_kb "$pid")" >>"$out"
      width=$(menu_width "$menu")
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
    wait_for "$name's windows go" sh -c '! xdotool search --class tollwick'
  done
done
dpi 96
