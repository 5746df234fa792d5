#!/usr/bin/env bash
# monitors_on_x11.sh PROGRAM
# The real program on two monitors (run through with-x-server --tray with X_MONITORS:
# a 1366x768 laptop as primary at 0,312 and a 1920x1080 monitor at 1366,0, the tray
# at the bottom right of the second): the first launch opens the menu next to the
# ticket on the monitor that holds it, above it and inside that monitor; the lock
# screen is centred on the primary monitor, and follows it when the primary changes
# and when its monitor is unplugged.
set -euo pipefail
app=$1
here=$(dirname "$0")
source "$here/placement_checks.sh"

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'

start menu
menu_copy=$started
ticket=$(await "the ticket docks" window_of Tollwick)
menu=$(await "the first launch shows the menu" window_of_pid "$started")
read -r tx ty tw th < <(rect "$ticket")
((tx >= 1366)) || fail "the ticket at $tx,$ty is not on the second monitor"
# On the second monitor, 8 pixels inside its edges, its bottom edge 6 above the ticket.
settled "the menu by its ticket" "$menu" by_ticket "$ticket" 1 1366 0 1920 1080

start lock --show lock
lock=$(await "the lock screen appears" window_of_pid "$started")
settled "the lock screen on the primary monitor" "$lock" centred_on 0 312 1366 768

# The layout changes under the shown lock screen: it follows the primary monitor, and
# stays on the one that is left when that is unplugged.
xrandr --output DUMMY1 --primary
settled "the lock screen on the new primary monitor" "$lock" centred_on 1366 0 1920 1080
# Left alone, the laptop moves to the desktop's origin.
xrandr --output DUMMY1 --off
settled "the lock screen on the monitor left" "$lock" centred_on 0 0 1366 768
kill -0 "$menu_copy" || fail "the first copy ended"
echo "ok"
