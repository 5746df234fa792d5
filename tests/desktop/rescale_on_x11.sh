#!/usr/bin/env bash
# rescale_on_x11.sh PROGRAM menu|lock
# The real program while the desktop's scale (Xft.dpi) changes under a shown screen,
# run through with-x-server --tray: the menu, on a 1920x1080 screen with the tray on
# its right edge, opened at 150 % and placed again by its ticket at 125 % and at 200 %;
# the lock screen, on a 2560x1440 screen, centred at 100 % and again at 200 %.
set -euo pipefail
app=$1
mode=$2
here=$(dirname "$0")
source "$here/placement_checks.sh"

read -r width height < <(xwininfo -root | awk '/Width/{w=$2} /Height/{h=$2} END{print w, h}')
dpi() { echo "Xft.dpi: $1" | xrdb -nocpp -merge; }

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
case $mode in
  menu)
    dpi 144
    start menu
    ticket=$(await "the ticket docks" window_of Tollwick)
    menu=$(await "the first launch shows the menu" window_of_pid "$started")
    settled "the menu at 150 %" "$menu" by_ticket "$ticket" 1.5 0 0 "$width" "$height"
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
  *) fail "no mode $mode" ;;
esac
echo "ok"
