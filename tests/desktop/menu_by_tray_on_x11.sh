#!/usr/bin/env bash
# menu_by_tray_on_x11.sh PROGRAM
# The real program with the tray host on the edge TRAY_EDGE names (run through
# with-x-server --tray): the menu opens beside the ticket without covering it, on the
# screen side of it, 6 points away, also once fitted to its content; a click on the
# ticket hides it, the next shows it again, and the one after hides it.
set -euo pipefail
app=$1
data=$(mktemp -d "${TMPDIR:-/tmp}/tollwick-app-XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$data"
}
trap cleanup EXIT

source "$(dirname "$0")/platform/x_windows.sh"

# x y width height of a window on the screen
rect() { xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width/{w=$2} /Height/{h=$2} END{print x, y, w, h}'; }

# The menu is clear of the ticket: 6 points (pixels here) above it when the ticket is in
# the lower half of the screen, 6 below it otherwise.
clear_of_ticket() {
  local mx my mw mh tx ty tw th screen_h
  read -r mx my mw mh < <(rect "$menu")
  read -r tx ty tw th < <(rect "$ticket")
  screen_h=$(xwininfo -root | awk '/Height/{print $2}')
  if ((mx < tx + tw && tx < mx + mw && my < ty + th && ty < my + mh)); then
    echo "the menu ($mx,$my ${mw}x$mh) covers the ticket ($tx,$ty ${tw}x$th)"
    return 1
  fi
  if ((ty + th > screen_h / 2)); then
    ((my + mh == ty - 6)) || { echo "the menu ends at y=$((my + mh)), the ticket starts at $ty"; return 1; }
  else
    ((my == ty + th + 6)) || { echo "the menu starts at y=$my, the ticket ends at $((ty + th))"; return 1; }
  fi
  ((my >= 0 && my + mh <= screen_h)) || { echo "the menu leaves the screen"; return 1; }
}

# The fitted menu is taller than its first size; it settles within a few frames.
settled_clear() {
  local tries=0
  until why=$(clear_of_ticket); do
    tries=$((tries + 1))
    ((tries < 50)) || fail "$1: $why"
    sleep 0.1
  done
  sleep 0.5
  why=$(clear_of_ticket) || fail "$1: $why"
}

click_ticket() {
  local x y
  read -r x y < <(rect "$ticket" | awk '{print $1 + int($3 / 2), $2 + int($4 / 2)}')
  xdotool mousemove "$x" "$y" click 1
}

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
"$app" --data-dir "$data" &
pid=$!

ticket=$(await "the ticket docks" window_of Tollwick)
menu=$(await "the menu window appears" window_of tollwick)
wait_for "the first launch shows the menu" mapped "$menu"
settled_clear "the first launch"

click_ticket
wait_for "a click on the ticket hides the menu" unmapped "$menu"
click_ticket
wait_for "a second click on the ticket shows the menu" mapped "$menu"
settled_clear "the menu opened from the ticket"
click_ticket
wait_for "a click on the ticket hides the menu it opened" unmapped "$menu"
kill -0 "$pid" || fail "the program ended"
echo "ok"
