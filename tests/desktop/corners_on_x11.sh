#!/usr/bin/env bash
# corners_on_x11.sh PROGRAM
# The menu and the lock screen at 200 % (Xft.dpi 192) on a grey desktop, run through
# with-x-server --tray. Without a compositor their rounded corners are cut out of the
# window, so the desktop shows there and not black; with xcompmgr running the window
# keeps its plain shape and its corners are transparent; once the compositor stops,
# the corners are cut out again.
set -euo pipefail
app=$1
here=$(dirname "$0")
source "$here/placement_checks.sh"

desktop=808080
xsetroot -solid "#$desktop"
echo "Xft.dpi: 192" | xrdb -nocpp -merge

shaped() { xwininfo -shape -id "$1" | grep -q 'Window shape extents'; }
unshaped() { ! shaped "$1"; }

# corners NAME WINDOW FILL: the four corner pixels, and one 4 pixels in on the diagonal
# (outside a 12-point corner at 2 pixels a point), show the desktop; the panel's edge
# halfway down shows its fill. A busy machine draws late: read again for 20 seconds.
corners() {
  local name=$1 window=$2 fill=$3 x y w h at got bad deadline=$((SECONDS + 20))
  while true; do
    bad=""
    read -r x y w h < <(rect "$window")
    import -window root "$work/root.png"
    convert "$work/root.png" -crop "${w}x${h}+${x}+${y}" +repage "$work/$name.png"
    for at in "0 0 $desktop" "$((w - 1)) 0 $desktop" "0 $((h - 1)) $desktop" "$((w - 1)) $((h - 1)) $desktop" \
      "4 4 $desktop" "10 $((h / 2)) $fill"; do
      set -- $at
      got=$(convert "$work/$name.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6)
      [ "${got^^}" = "$3" ] || bad="$bad ($1,$2) is #$got, not #$3;"
    done
    [ -n "$bad" ] && ((SECONDS < deadline)) || break
    sleep 0.5
  done
  [ -z "$bad" ] || fail "$name:$bad"
}

wait_for "the tray host comes up" sh -c 'xwininfo -root -tree | grep -q "\"panel\""'

start menu
menu=$(await "the menu appears" window_of_pid "$started")
wait_for "the menu is 600 pixels wide" width_is "$menu" 600
wait_for "the menu without a compositor is shaped" shaped "$menu"
sleep 0.5
corners "menu without a compositor" "$menu" FAF9FF

xcompmgr > "$work/xcompmgr.log" 2>&1 &
compositor=$!
pids+=("$compositor")
wait_for "the menu with a compositor keeps its plain shape" unshaped "$menu"
sleep 1
corners "menu with a compositor" "$menu" FAF9FF

kill "$compositor"
wait "$compositor" 2>/dev/null || true
wait_for "the menu is shaped again once the compositor stops" shaped "$menu"
sleep 0.5
corners "menu after the compositor stopped" "$menu" FAF9FF

# The menu's copy ends: a lock screen that takes the focus with no key pressed would
# leave its popover over it.
kill "$started"
wait_for "the menu goes" unmapped "$menu"
start lock --show lock
lock=$(await "the lock screen appears" window_of_pid "$started")
wait_for "the lock screen is 1560 pixels wide" width_is "$lock" 1560
wait_for "the lock screen without a compositor is shaped" shaped "$lock"
sleep 0.5
corners "lock screen without a compositor" "$lock" 5522FA
echo "ok"
