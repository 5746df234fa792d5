#!/usr/bin/env bash
# tooltip_on_x11.sh PROGRAM
# The real program's ticket tooltip, run through with-x-server --tray: as ever at 100 %
# (no Xft.dpi), and about twice as tall and wide once the desktop goes to 200 % (Xft.dpi
# 192 in the root window's resources), as every other text of the program.
set -euo pipefail
app=$1
here=$(dirname "$0")
source "$here/placement_checks.sh"

# width height of the tooltip while it shows: the window of class Tollwick right under
# the root (the ticket's own sits in the tray)
tooltip() {
  local id
  for id in $(xwininfo -root -children | awk '/\("tollwick" "Tollwick"\)/{print $1}'); do
    mapped "$id" && { rect "$id" | cut -d' ' -f3,4; return 0; }
  done
  return 1
}
no_tooltip() { ! tooltip; }
# The pointer leaves the ticket and comes back onto it: the size of the tooltip shown.
hover() {
  xdotool mousemove 0 400
  wait_for "the tooltip goes when the pointer leaves the ticket" no_tooltip
  xdotool mousemove "$cx" "$cy"
  await "the tooltip shows on the ticket" tooltip
}

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
start ticket
ticket=$(await "the ticket docks" window_of Tollwick)
# The menu the first launch shows goes with a click elsewhere: no tooltip covers it.
menu=$(await "the menu appears" window_of_pid "$started")
click_away() { xdotool mousemove 0 400 click 1; sleep 0.2; unmapped "$menu"; }
wait_for "a click elsewhere puts the menu away" click_away
read -r x y w h < <(rect "$ticket")
cx=$((x + w / 2))
cy=$((y + h / 2))

read -r w1 h1 < <(hover)
[ "${w1}x$h1" = 56x19 ] || fail "the tooltip at 100 % is ${w1}x$h1, not 56x19"

echo "Xft.dpi: 192" | xrdb -nocpp -merge
# The program reads the scale again within a second or so; a busy machine takes longer.
deadline=$((SECONDS + 30))
while read -r w2 h2 < <(hover) && ((h2 * 4 < h1 * 7)); do
  ((SECONDS < deadline)) || fail "the tooltip at 200 % is ${w2}x$h2, at 100 % ${w1}x$h1"
  sleep 0.5
done
((h2 * 2 <= h1 * 5 && w2 * 2 >= w1 * 3)) || fail "the tooltip at 200 % is ${w2}x$h2, at 100 % ${w1}x$h1"
echo "ok: ${w1}x$h1 at 100 %, ${w2}x$h2 at 200 %"
