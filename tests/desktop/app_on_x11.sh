#!/usr/bin/env bash
# app_on_x11.sh PROGRAM
# The real program on an X server with a window manager and a tray host (run through
# with-x-server --tray): the first launch docks the ticket and shows the menu under it,
# the ticket toggles the menu, a second copy steps aside and shows the first one's menu,
# the reopen signal shows it, and it hides when it loses the focus it had.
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

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'
"$app" --data-dir "$data" &
pid=$!

ticket=$(await "the ticket docks" window_of Tollwick)
menu=$(await "the menu window appears" window_of tollwick)
wait_for "the first launch shows the menu" mapped "$menu"
[ -e "$data/launched" ] || fail "no launched marker"
[ -e "$data/ledger.sqlite" ] || fail "no ledger"
xprop -id "$menu" _NET_WM_STATE | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "the menu is on the taskbar"
xprop -id "$menu" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE || fail "the menu is not on top"

# The menu hangs 6 points under the ticket.
ticket_bottom=$(xwininfo -id "$ticket" | awk '/Absolute upper-left Y/{y=$4} /Height/{h=$2} END{print y+h}')
menu_top=$(xwininfo -id "$menu" | awk '/Absolute upper-left Y/{print $4}')
[ "$menu_top" -eq $((ticket_bottom + 6)) ] || fail "menu at y=$menu_top, ticket ends at $ticket_bottom"

read -r x y < <(xwininfo -id "$ticket" | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} END{print x+5, y+5}')
xdotool mousemove "$x" "$y" click 1
wait_for "a click on the ticket hides the menu" unmapped "$menu"

out=$("$app" --data-dir "$data" 2>&1) || fail "a second copy ended with a failure"
[ "$out" = "Tollwick is already running on $data" ] || fail "second copy said: $out"
wait_for "a second launch shows the first copy's menu" mapped "$menu"
xdotool mousemove "$x" "$y" click 1
wait_for "a click on the ticket hides the menu again" unmapped "$menu"

kill -USR1 "$pid"
wait_for "the reopen signal shows the menu" mapped "$menu"
wait_for "the menu takes the focus" sh -c "xprop -root _NET_ACTIVE_WINDOW | grep -qi $(printf '0x%x' "$menu")"
xdotool mousemove 600 600 click 1
wait_for "the menu hides when it loses the focus" unmapped "$menu"
kill -0 "$pid" || fail "the program ended"
echo "ok"
