#!/usr/bin/env bash
# hidpi_on_x11.sh PROGRAM
# The real program on a 2560x1600 screen whose desktop scale is 200 % (Xft.dpi 192 in
# the root window's resources), run through with-x-server --tray: the lock screen
# follows a change of scale from 1 to 2, a program started at 2 shows its menu 600
# pixels wide under the ticket and its lock screen 1560 wide, and their text is
# rasterised at its size on screen, not scaled up.
set -euo pipefail
app=$1
here=$(dirname "$0")
source "$here/placement_checks.sh"

# solid edges top bottom of the lock screen's title
title_of_lock() {
  local x y w h
  read -r x y w h < <(rect "$1")
  import -window root "$work/shot.png"
  convert "$work/shot.png" -crop "${w}x${h}+${x}+${y}" +repage -depth 8 txt:- |
    awk -v limit=$((w * 55 / 100)) -f "$here/title_edges.awk"
}
# The title of the lock screen once the window has been drawn at 2 pixels a point: a
# busy machine takes a while to bake the fonts again and draw, so its title is read
# until it is about twice as tall as at 1 (for 20 seconds at most).
title_at_2() {
  local solid edges top bottom deadline=$((SECONDS + 20))
  while true; do
    read -r solid edges top bottom < <(title_of_lock "$1")
    local height=$((bottom - top + 1))
    if ((height * 10 >= base_height * 18 && height * 10 <= base_height * 22)) || ((SECONDS >= deadline)); then
      echo "$solid $edges $top $bottom"
      return
    fi
    sleep 0.5
  done
}
# The title at 2 pixels a point against the same title at 1: twice as tall, and its
# edges a smaller share of it, as text drawn at its size has.
crisp() {  # what solid edges top bottom (at 2)
  echo "$1: $2 solid, $3 edge pixels, rows $4-$5; at scale 1: $base_solid solid, $base_edges edge, $base_height rows"
  local what=$1 solid=$2 edges=$3 top=$4 bottom=$5 height
  height=$((bottom - top + 1))
  ((height * 10 >= base_height * 18 && height * 10 <= base_height * 22)) ||
    fail "$what: the title is $height pixels tall, $base_height at scale 1"
  # edges/solid at least a quarter below what it is at scale 1
  ((edges * base_solid * 4 < base_edges * solid * 3)) ||
    fail "$what: a scaled-up picture: $edges edge pixels to $solid solid ones, $base_edges to $base_solid at scale 1"
}

# just_under MENU TICKET: the menu starts 12 pixels (6 points at 200 %) under the ticket.
just_under() {
  local menu_y ticket_y ticket_h
  read -r _ menu_y _ _ < <(rect "$1")
  read -r _ ticket_y _ ticket_h < <(rect "$2")
  ((menu_y == ticket_y + ticket_h + 12)) || { echo "the menu at y=$menu_y, the ticket ends at $((ticket_y + ticket_h))"; return 1; }
}

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'

# Scale 1 (no Xft.dpi): the lock screen as ever.
start follower --show lock
follower=$started
lock=$(await "the lock screen at scale 1" window_of_pid "$follower")
wait_for "the lock screen at scale 1 is 780 pixels wide" width_is "$lock" 780
# Read until its title is drawn (for 20 seconds at most): a busy machine draws late.
deadline=$((SECONDS + 20))
while read -r base_solid base_edges top bottom < <(title_of_lock "$lock") &&
  ! ((base_solid > 100 && base_edges > 50)) && ((SECONDS < deadline)); do
  sleep 0.5
done
base_height=$((bottom - top + 1))
((base_solid > 100 && base_edges > 50)) || fail "no title on the lock screen at scale 1 ($base_solid solid, $base_edges edge pixels)"

# The desktop goes to 200 %: the running program follows.
echo "Xft.dpi: 192" | xrdb -nocpp -merge
wait_for "the lock screen follows the new scale" width_is "$lock" 1560
read -r width height < <(xwininfo -root | awk '/Width/{w=$2} /Height/{h=$2} END{print w, h}')
settled "the lock screen at 200 %" "$lock" centred_on 0 0 "$width" "$height"
crisp "after the change of scale" $(title_at_2 "$lock")
# Gone, with its ticket, before the next copy's ticket is looked for.
kill "$follower"
wait "$follower" 2>/dev/null || true

# Started at 200 %: the menu under the ticket, and the lock screen.
start menu
ticket=$(await "the ticket docks" window_of Tollwick)
menu=$(await "the menu appears" window_of_pid "$started")
wait_for "the menu is 600 pixels wide" width_is "$menu" 600
# A busy machine docks the ticket after the menu first shows: the menu then goes under it.
settled "the menu under the ticket" "$menu" just_under "$ticket"

start lock --show lock
lock=$(await "the lock screen at scale 2" window_of_pid "$started")
wait_for "the lock screen is 1560 pixels wide" width_is "$lock" 1560
crisp "started at scale 2" $(title_at_2 "$lock")
echo "ok"
