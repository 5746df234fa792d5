#!/usr/bin/env bash
# rescale_on_x11.sh PROGRAM menu|lock|implausible
# The real program while the desktop's scale (Xft.dpi) changes under a shown screen,
# run through with-x-server --tray: the menu, on a 1920x1080 screen with the tray on
# its right edge, opened at 150 % and placed again by its ticket at 125 % and at 200 %;
# the lock screen, on a 2560x1440 screen, centred at 100 % and again at 200 %.
# implausible: the menu, on the same screen as in menu mode, through values of
# Xft.dpi that name no usable scale: those out of range are held to 50 % or 500 %,
# those that name no positive number count as unset (100 %). After each the program
# runs, its menu lies by the ticket inside the monitor, and it stays still; back at
# 96 the menu has its first size again.
set -euo pipefail
app=$1
mode=$2
here=$(dirname "$0")
source "$here/placement_checks.sh"

read -r width height < <(xwininfo -root | awk '/Width/{w=$2} /Height/{h=$2} END{print w, h}')
dpi() { echo "Xft.dpi: $1" | xrdb -nocpp -merge; }
# still WHAT WINDOW: the window is moved or resized (ConfigureNotify, from the server
# or the window manager) at most twice in 3 seconds. A window placed again on every
# frame sees hundreds.
still() {
  local watcher moves
  stdbuf -oL xev -id "$2" -event structure > "$work/xev.log" 2>&1 &
  watcher=$!
  sleep 3
  kill "$watcher"
  wait "$watcher" 2>/dev/null || true
  moves=$(grep -c '^ConfigureNotify' "$work/xev.log" || true)
  ((moves <= 2)) || fail "$1: the window was configured $moves times in 3 seconds"
}

# open_menu SCALE PERCENT: a copy of the program that shows its menu by its ticket at
# SCALE pixels a point; sets $ticket and $menu.
open_menu() {
  start menu
  ticket=$(await "the ticket docks" window_of Tollwick)
  menu=$(await "the first launch shows the menu" window_of_pid "$started")
  settled "the menu at $2 %" "$menu" by_ticket "$ticket" "$1" 0 0 "$width" "$height"
}

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
case $mode in
  menu)
    dpi 144
    open_menu 1.5 150
    dpi 120
    wait_for "the menu follows 125 %" width_is "$menu" 375
    settled "the menu at 125 %" "$menu" by_ticket "$ticket" 1.25 0 0 "$width" "$height"
    dpi 192
    wait_for "the menu follows 200 %" width_is "$menu" 600
    settled "the menu at 200 %" "$menu" by_ticket "$ticket" 2 0 0 "$width" "$height"
    ;;
  lock)
    start lock --show lock
    lock=$(await "the lock screen appears" window_of_pid "$started")
    settled "the lock screen at 100 %" "$lock" centred_on 0 0 "$width" "$height"
    dpi 192
    wait_for "the lock screen follows 200 %" width_is "$lock" 1560
    settled "the lock screen at 200 %" "$lock" centred_on 0 0 "$width" "$height"
    ;;
  implausible)
    dpi 96
    open_menu 1 100
    read -r _ _ first_w first_h < <(rect "$menu")
    # Each value with the scale it gives; no two in a row give the same, so each one
    # is seen to have been read.
    values=(1e300 "" 1e-50 abc 10000 -5 1e9 0 1e300 nan 1e-50 inf)
    scales=(5 1 0.5 1 5 1 5 1 5 1 0.5 1)
    for i in "${!values[@]}"; do
      what="Xft.dpi '${values[i]}'"
      dpi "${values[i]}"
      wait_for "$what gives ${scales[i]} pixels a point" \
        width_is "$menu" "$(awk -v s="${scales[i]}" 'BEGIN{printf "%d", 300 * s}')"
      settled "$what" "$menu" by_ticket "$ticket" "${scales[i]}" 0 0 "$width" "$height"
      kill -0 "$started" 2>/dev/null || fail "$what: the program has ended"
      still "$what" "$menu"
    done
    dpi 96
    wait_for "back at 96" width_is "$menu" "$first_w"
    settled "back at 96" "$menu" by_ticket "$ticket" 1 0 0 "$width" "$height"
    read -r _ _ w h < <(rect "$menu")
    ((w == first_w && h == first_h)) || fail "back at 96 the menu is ${w}x$h, ${first_w}x$first_h at first"
    kill -0 "$started" 2>/dev/null || fail "back at 96: the program has ended"
    ;;
  *) fail "no mode $mode" ;;
esac
echo "ok"
