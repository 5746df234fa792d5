# Helpers for the scripts that drive the program on an X server; sourced, not run.
# `poll` sets how often wait_for looks again (seconds, default 0.1).

fail() { echo "FAIL: $*" >&2; exit 1; }
# A command that fails outside fail (the scripts run with set -e) says where.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND" >&2' ERR
# wait_for WHAT COMMAND...: polls COMMAND until it succeeds, for up to 60 seconds.
wait_for() {
  local what=$1 deadline=$((SECONDS + 60))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "$what"
    sleep "${poll:-0.1}"
  done
}

# await WHAT COMMAND...: wait_for, printing what COMMAND printed when it succeeded. A
# window just found can be missed by a second search right after it, while other
# windows come and go, so the one found is kept.
await() {
  local what=$1 out deadline=$((SECONDS + 60))
  shift
  until out=$("$@" 2>/dev/null); do
    ((SECONDS < deadline)) || fail "$what"
    sleep "${poll:-0.1}"
  done
  echo "$out"
}

# The window of a class (WM_CLASS's second word, exactly).
window_of() {
  local w
  for w in $(xdotool search --class "$1" 2>/dev/null); do
    xprop -id "$w" WM_CLASS | grep -q "\"$1\"\$" && { echo "$w"; return 0; }
  done
  return 1
}
mapped() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }
unmapped() { ! mapped "$1"; }

# start NAME ARGS...: a copy of the program ($app) on a data folder of its own under
# $work, its pid added to the script's pids; sets $started.
start() {
  local name=$1
  shift
  mkdir -p "$work/$name"
  "$app" --data-dir "$work/$name" "$@" > "$work/$name.log" 2>&1 &
  started=$!
  pids+=("$started")
}
# The program's own window, by its pid.
window_of_pid() {
  local w
  for w in $(xdotool search --all --pid "$1" --class tollwick 2>/dev/null); do
    xprop -id "$w" WM_CLASS | grep -q '"tollwick"$' && { echo "$w"; return 0; }
  done
  return 1
}
# x y width height of a window on the screen
rect() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width/{w=$2} /Height/{h=$2} END{print x, y, w, h}'; }
width_is() { mapped "$1" && [ "$(rect "$1" | cut -d' ' -f3)" -eq "$2" ]; }
