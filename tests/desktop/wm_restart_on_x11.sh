#!/usr/bin/env bash
# wm_restart_on_x11.sh PROGRAM
# The real program under icewm (run through with-x-server --wm with X_WM=icewm), its
# ticket in icewm's own tray. Another program's ticket leaves the tray beside it, and
# icewm restarts again and again (`icewm -r`, as a change of theme does) while the menu
# is shown, and once while it is hidden. The shown menu follows its ticket as a
# popover; the ticket docks in each new tray and nowhere else; a hidden menu stays
# away until the ticket opens it.
set -euo pipefail
app=$1
here=$(dirname "$0")
source "$here/placement_checks.sh"

# The ticket docked in a tray (--all: every one): shown inside a window that is not the
# window manager's frame of it (the window manager writes WM_STATE on the windows it frames).
docked_ticket() {
  local w
  for w in $(xdotool search --class Tollwick 2>/dev/null); do
    xprop -id "$w" WM_CLASS | grep -q '"Tollwick"$' || continue
    mapped "$w" || continue
    xwininfo -id "$w" -tree | grep -q 'Parent window id:.*(the root window)' && continue
    xprop -id "$w" WM_STATE | grep -q 'window state' && continue
    echo "$w"
    [ "${1:-}" = --all ] || return 0
  done
  [ "${1:-}" = --all ]
}
# docked_tickets N: N tickets are docked.
docked_tickets() { [ "$(docked_ticket --all | wc -l)" -eq "$1" ]; }
# The window manager holds no window of the program but the menu (as a popover).
no_strays() {
  local w list
  list=$(xprop -root _NET_CLIENT_LIST)
  for w in $(xdotool search --class tollwick 2>/dev/null); do
    [ "$w" = "$menu" ] && continue
    if xprop -id "$w" WM_STATE | grep -Eq 'Normal|Iconic' || grep -qi "$(printf '0x%x' "$w")\\b" <<<"$list"; then
      echo "window $w is held by the window manager"
      return 1
    fi
  done
}
popover() {
  local states
  states=$(xprop -id "$menu" _NET_WM_STATE)
  grep -q _NET_WM_STATE_ABOVE <<<"$states" && grep -q _NET_WM_STATE_SKIP_TASKBAR <<<"$states" ||
    { echo "the menu is no popover: $states"; return 1; }
}
# The menu under its ticket (the one docked, or $ticket while another program's is in
# the tray too), as a popover, and nothing else with the window manager.
by_its_ticket() {
  local t=$ticket
  [ -n "$t" ] || t=$(docked_ticket) || { echo "the ticket is not docked"; return 1; }
  by_ticket "$menu" "$t" 1 0 0 "$width" "$height" && popover && no_strays
}

# Restarts icewm and waits until the new one is up: its check window is a new one.
restart_wm() {
  local check
  check=$(xprop -root _NET_SUPPORTING_WM_CHECK | awk '{print $NF}')
  xprop -id "$check" -f TOLLWICK_OLD_WM 8s -set TOLLWICK_OLD_WM 1
  icewm -r
  new_wm() {
    local now
    now=$(xprop -root _NET_SUPPORTING_WM_CHECK | awk '{print $NF}')
    [ -n "$now" ] && xprop -id "$now" _NET_SUPPORTING_WM_CHECK >/dev/null 2>&1 && ! xprop -id "$now" TOLLWICK_OLD_WM | grep -q '='
  }
  wait_for "icewm restarts" new_wm
}
click_ticket() {
  local x y
  read -r x y < <(rect "$(docked_ticket)" | awk '{print $1 + int($3 / 2), $2 + int($4 / 2)}')
  xdotool mousemove "$x" "$y" click 1
}

read -r width height < <(xwininfo -root | awk '/Width/{w=$2} /Height/{h=$2} END{print w, h}')
# Another program's ticket is in the tray first (a later start of it shows no menu);
# when it leaves, this one moves over, and the shown menu follows it.
mkdir -p "$work/other"
: >"$work/other/launched"
start other
other=$started
others_ticket=$(await "the other ticket docks" docked_ticket)
start menu
program=$started
menu=$(await "the first launch shows the menu" window_of_pid "$program")
wait_for "the ticket docks beside the other" docked_tickets 2
ticket=$(docked_ticket --all | grep -vx "$others_ticket")
settled "the first launch" "$menu" by_its_ticket
before=$(rect "$ticket")
kill "$other"
wait_for "the other ticket leaves" docked_tickets 1
[ "$(rect "$ticket")" != "$before" ] || fail "the ticket did not move when the other left"
settled "the other ticket gone" "$menu" by_its_ticket
ticket=

for round in 1 2 3 4 5 6; do
  restart_wm
  await "restart $round: the ticket docks in the new tray" docked_ticket >/dev/null
  # The focus may leave the menu while the window manager starts again, and a menu
  # that loses the focus closes: the ticket opens it again.
  sleep 1
  mapped "$menu" || { click_ticket; wait_for "restart $round: the ticket opens the menu again" mapped "$menu"; }
  settled "restart $round with the menu shown" "$menu" by_its_ticket
done

# Hidden, it stays hidden through a restart, and the ticket in the new tray opens it.
await "the ticket docks" docked_ticket >/dev/null
click_ticket
wait_for "a click on the ticket hides the menu" unmapped "$menu"
restart_wm
await "the ticket docks in the new tray" docked_ticket >/dev/null
sleep 1
unmapped "$menu" || fail "the restart showed the hidden menu"
why=$(no_strays) || fail "with the menu hidden: $why"
click_ticket
wait_for "a click on the ticket in the new tray shows the menu" mapped "$menu"
settled "the menu opened from the new tray" "$menu" by_its_ticket
kill -0 "$program" || fail "the program ended"
echo "ok"
