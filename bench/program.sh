#!/usr/bin/env bash
# program.sh PROGRAM LEDGER_SEED OUT
# Runs on an X server with a window manager and a tray host (with-x-server --tray).
# Measures the real program on a data folder seeded with 20,000 sessions, with xlogo
# listed as a reading app and in front:
# - start-up to the first frame (the first launch shows the menu) and to the ticket in
#   the tray, three launches;
# - CPU time, resident memory (own and shared library pages apart) and its peak over 60 s
#   hidden (a later launch starts hidden), read from /proc, beside the bare per-second
#   reads of the same ledger in the same 60 s; then the same with the menu shown (the
#   reopen signal shows it) and left alone; then with the pointer moving over it, 20
#   moves a second.
# Writes "name value" lines to OUT.
set -euo pipefail
program=$1 seed=$2 out=$3
window_secs=${TOLLWICK_BENCH_SECONDS:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/tollwick-bench-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  [ -n "${reader_pid:-}" ] && kill "$reader_pid" 2>/dev/null || true
  [ -n "${mover:-}" ] && kill "$mover" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source "$(dirname "$0")/../tests/desktop/platform/x_windows.sh"
poll=0.005
viewable() { local w; w=$(window_of "$1") && mapped "$w"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# utime + stime of a process, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hwm_kb() { awk '/VmHWM/{print $2}' "/proc/$1/status"; }
rss_kb() { awk '/VmRSS/{print $2}' "/proc/$1/status"; }
anon_kb() { awk '/RssAnon/{print $2}' "/proc/$1/status"; }
file_kb() { awk '/RssFile/{print $2}' "/proc/$1/status"; }

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'

# A year of reading in a data folder, copied for every launch.
"$seed" seed "$work" 20000
printf '{"counts":[{"bundle_id":"xlogo","name":"XLogo"}],"waits":[]}' >"$work/apps.json"
xlogo -geometry 200x200+100+100 &
reader_pid=$!
wait_for "the reading app appears" viewable XLogo
xdotool windowfocus "$(window_of XLogo)"

launch() {
  local data=$1
  "$program" --data-dir "$data" >"$work/program.log" 2>&1 &
  pid=$!
}
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=
  wait_for "the program's windows go" sh -c '! xdotool search --class tollwick'
}

# Start-up: a first launch on a copy of the seeded folder.
for run in 1 2 3; do
  data="$work/start-$run"
  mkdir "$data"
  cp "$work/ledger.sqlite" "$work/apps.json" "$data/"
  t0=$(now_ms)
  launch "$data"
  frame= ticket=
  deadline=$((SECONDS + 60))
  while [ -z "$frame" ] || [ -z "$ticket" ]; do
    ((SECONDS < deadline)) || fail "start-up did not finish"
    [ -z "$frame" ] && viewable tollwick && frame=$(($(now_ms) - t0))
    [ -z "$ticket" ] && viewable Tollwick && ticket=$(($(now_ms) - t0))
  done
  echo "startup_frame_ms_$run $frame" >>"$out"
  echo "startup_ticket_ms_$run $ticket" >>"$out"
  stop
done

# Hidden, then shown: a launch after the first starts hidden.
data="$work/run"
mkdir "$data"
cp "$work/ledger.sqlite" "$work/apps.json" "$data/"
touch "$data/launched"
launch "$data"
wait_for "the ticket docks" viewable Tollwick
xdotool windowfocus "$(window_of XLogo)"
sleep 3  # past start-up and the first sync
hz=$(getconf CLK_TCK)

# One measured window: the program's CPU time beside the bare reads, both per second.
# Input comes before it (reading is active while there was input in the last three
# minutes), away from the program's window.
measure() {
  local name=$1
  xdotool mousemove 20 20 mousemove_relative 1 0
  sleep 1  # the frames that input brings are over
  local c0 c1 bare
  c0=$(cpu_ticks "$pid")
  bare=$("$seed" bare "$data/ledger.sqlite" "$window_secs" | awk '{print $2}')
  c1=$(cpu_ticks "$pid")
  echo "${name}_cpu_ms_per_s $(awk -v c=$((c1 - c0)) -v hz="$hz" -v s="$window_secs" 'BEGIN{printf "%.2f", c * 1000 / hz / s}')" >>"$out"
  echo "${name}_bare_ms_per_s $(awk -v b="$bare" -v s="$window_secs" 'BEGIN{printf "%.2f", b * 1000 / s}')" >>"$out"
  echo "${name}_hwm_kb $(hwm_kb "$pid")" >>"$out"
  echo "${name}_rss_kb $(rss_kb "$pid")" >>"$out"
  echo "${name}_anon_kb $(anon_kb "$pid")" >>"$out"
  echo "${name}_file_kb $(file_kb "$pid")" >>"$out"
}
measure hidden
kill -USR1 "$pid"
wait_for "the reopen signal shows the menu" viewable tollwick
measure shown
# The pointer moves over the menu, 20 moves a second, while the next window is measured.
menu=$(window_of tollwick)
read -r mx my mw mh < <(xwininfo -id "$menu" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
  /Width/{w=$2} /Height/{h=$2} END{print x, y, w, h}')
(
  i=0
  while true; do
    xdotool mousemove $((mx + 10 + (i * 7) % (mw - 20))) $((my + 10 + (i * 13) % (mh - 20)))
    i=$((i + 1))
    sleep 0.05
  done
) &
mover=$!
measure_moving() {
  local c0 c1 bare
  c0=$(cpu_ticks "$pid")
  bare=$("$seed" bare "$data/ledger.sqlite" "$window_secs" | awk '{print $2}')
  c1=$(cpu_ticks "$pid")
  echo "pointer_cpu_ms_per_s $(awk -v c=$((c1 - c0)) -v hz="$hz" -v s="$window_secs" 'BEGIN{printf "%.2f", c * 1000 / hz / s}')" >>"$out"
  echo "pointer_bare_ms_per_s $(awk -v b="$bare" -v s="$window_secs" 'BEGIN{printf "%.2f", b * 1000 / s}')" >>"$out"
}
measure_moving
kill "$mover" 2>/dev/null || true
wait "$mover" 2>/dev/null || true
kill -0 "$pid" || fail "the program ended"
sessions=$(sqlite3 "$data/ledger.sqlite" "SELECT count(*) FROM sessions")
echo "sessions_after $sessions" >>"$out"
