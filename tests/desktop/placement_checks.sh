# Helpers for the scripts that run copies of the program on an X server and check
# where their windows go; sourced, not run, by a script that sets $app (the program)
# and $here (its folder). It gets $work, a folder of its own, which goes at exit with
# every copy started. Copies start with `start` (x_windows.sh).

source "$here/platform/x_windows.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/tollwick-copies-XXXXXX")
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# x y width height of the desktop's work area
work_area() { xprop -root _NET_WORKAREA | awk -F'[=,]' '{print $2 + 0, $3 + 0, $4 + 0, $5 + 0}'; }
# |a - b| <= 1: positions in points land on whole pixels
near() { (($1 - $2 <= 1 && $2 - $1 <= 1)); }

# by_ticket MENU TICKET SCALE MX MY MW MH [AX AY AW AH]: the menu placed by its rule on
# the monitor MX,MY MWxMH whose work area is AX,AY AWxAH (the whole monitor when not
# given), SCALE pixels a point: inside the work area 8 points from its edges, clear of
# the ticket, 6 points above it when the ticket is in the monitor's lower half and 6
# below it otherwise (or at the work area's margin where that is further), and centred
# on it unless held off an edge. Says what is wrong.
by_ticket() {
  local menu=$1 ticket=$2 scale=$3 mx=$4 my=$5 mw=$6 mh=$7
  local ax=${8:-$4} ay=${9:-$5} aw=${10:-$6} ah=${11:-$7}
  local x y w h tx ty tw th margin gap want
  read -r x y w h < <(rect "$menu")
  read -r tx ty tw th < <(rect "$ticket")
  margin=$(awk -v s="$scale" 'BEGIN{printf "%d", 8 * s + 0.5}')
  gap=$(awk -v s="$scale" 'BEGIN{printf "%d", 6 * s + 0.5}')
  local where="the menu at $x,$y ${w}x$h, the ticket at $tx,$ty ${tw}x$th, the work area $ax,$ay ${aw}x$ah"
  if ((x < tx + tw && tx < x + w && y < ty + th && ty < y + h)); then echo "$where: it covers the ticket"; return 1; fi
  if ((x < ax + margin - 1 || x + w > ax + aw - margin + 1 || y < ay + margin - 1 || y + h > ay + ah - margin + 1)); then
    echo "$where: it is not $margin pixels inside the work area"
    return 1
  fi
  if ((2 * (ty + th) > 2 * my + mh)); then
    want=$((ty - gap < ay + ah - margin ? ty - gap : ay + ah - margin))
    near $((y + h)) "$want" || { echo "$where: it ends at y=$((y + h)), not $want"; return 1; }
  else
    want=$((ty + th + gap > ay + margin ? ty + th + gap : ay + margin))
    near "$y" "$want" || { echo "$where: it starts at y=$y, not $want"; return 1; }
  fi
  near $((2 * x + w)) $((2 * tx + tw)) || near "$x" $((ax + margin)) || near $((x + w)) $((ax + aw - margin)) ||
    { echo "$where: it is neither centred on the ticket nor held off an edge"; return 1; }
}

# centred_on WINDOW X Y W H: the window centred on that part of the desktop.
centred_on() {
  local x y w h
  read -r x y w h < <(rect "$1")
  near "$x" $(($2 + ($4 - w) / 2)) && near "$y" $(($3 + ($5 - h) / 2)) ||
    { echo "the window at $x,$y ${w}x$h is not centred on $2,$3 ${4}x$5"; return 1; }
}

# settled WHAT WINDOW CHECK ARGS...: the window is mapped and CHECK WINDOW ARGS holds
# within 30 seconds (the window fits its content over a few frames), and still holds
# half a second later.
settled() {
  local what=$1 window=$2 check=$3 why="" deadline=$((SECONDS + 30))
  shift 3
  until mapped "$window" && why=$("$check" "$window" "$@"); do
    ((SECONDS < deadline)) || fail "$what: ${why:-not shown}"
    sleep 0.1
  done
  sleep 0.5
  why=$("$check" "$window" "$@") || fail "$what: $why"
}
