#!/usr/bin/env bash
# panels_on_x11.sh PROGRAM EDGE
# The real program beside a tint2 panel 40 pixels wide along one edge of the screen
# (left, right or bottom), its tray holding the ticket, run through with-x-server
# --wm: the menu opens by the ticket and stays inside the work area the panel leaves,
# and so does the lock screen, also while the panel goes and comes back.
set -euo pipefail
app=$1
edge=$2
here=$(dirname "$0")
source "$here/placement_checks.sh"

case $edge in
  left | right) position="center $edge vertical" ;;
  bottom) position="bottom center horizontal" ;;
  *) fail "no panel on the $edge edge" ;;
esac
cat >"$work/tint2rc" <<CONFIG
panel_items = S
panel_position = $position
panel_size = 100% 40
panel_layer = top
strut_policy = follow_size
wm_menu = 0
systray_padding = 4 4 4
CONFIG
read -r width height < <(xwininfo -root | awk '/Width/{w=$2} /Height/{h=$2} END{print w, h}')
reserved() { work_area | awk -v w="$width" -v h="$height" '{exit !($3 * $4 < w * h)}'; }
start_panel() {
  tint2 -c "$work/tint2rc" >"$work/tint2.log" 2>&1 &
  panel=$!
  pids+=("$panel")
  wait_for "the panel reserves its edge" reserved
  wait_for "the panel's tray comes up" grep -q "systray started" "$work/tint2.log"
}
start_panel

start menu
ticket=$(await "the ticket docks" window_of Tollwick)
menu=$(await "the first launch shows the menu" window_of_pid "$started")
settled "the menu beside a panel on the $edge" "$menu" by_ticket "$ticket" 1 0 0 "$width" "$height" $(work_area)
kill "$started"

start lock --show lock
lock=$(await "the lock screen appears" window_of_pid "$started")
settled "the lock screen beside a panel on the $edge" "$lock" centred_on $(work_area)

# The panel goes and comes back, again and again: the lock screen follows the work area.
for round in 1 2 3; do
  kill "$panel"
  wait "$panel" 2>/dev/null || true
  settled "round $round: the lock screen without the panel" "$lock" centred_on 0 0 "$width" "$height"
  start_panel
  settled "round $round: the lock screen with the panel back" "$lock" centred_on $(work_area)
done
kill -0 "$started" || fail "the program ended"
echo "ok"
