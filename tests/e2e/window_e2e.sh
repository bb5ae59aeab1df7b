#!/usr/bin/env bash
# Drives the real program under Xvfb with openbox: the window maps without a taskbar button with its frame
# at the stored place and size, a press of "ok" opens a modal box, and closing the window ends the program
# with exit code 0. With DPI other than 96 the screen's settings ask for scaling: the frame keeps its place
# and its size scales. Usage: window_e2e.sh PROGRAM MAKE-DEMO-DATABASE [DPI]
set -euo pipefail

program=$1
make_database=$2
dpi=${3:-96}
scaled() { echo $(($1 * dpi / 96)); }
source "$(dirname "$0")/e2e_lib.sh"
start_desktop "$dpi"
start_program

states() { xprop -id "$1" _NET_WM_STATE; }
states "$window" | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "the window has a taskbar button: $(states "$window")"
# The desktop entry's id, by which GTK and KDE desktops find the entry's name and icon.
for property in _GTK_APPLICATION_ID _KDE_NET_WM_DESKTOP_FILE; do
    [[ $(xprop -id "$window" "$property") == "$property(UTF8_STRING) = \"org.userlogin.UserLogin\"" ]] ||
        fail "the window's $property: $(xprop -id "$window" "$property")"
done

# The outer frame: the client's place and size widened by the frame extents.
frame_of() {
    local id=$1 x y w h
    wait_for xprop -id "$id" _NET_FRAME_EXTENTS -notype
    read -r l r t b < <(xprop -id "$id" -notype _NET_FRAME_EXTENTS | sed 's/.*= //; s/,/ /g')
    x=$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$id" | awk '/Absolute upper-left Y/ {print $4}')
    w=$(xwininfo -id "$id" | awk '/^ *Width:/ {print $2}')
    h=$(xwininfo -id "$id" | awk '/^ *Height:/ {print $2}')
    echo "$((x - l)) $((y - t)) $((w + l + r)) $((h + t + b))"
}
# Scaled, Qt keeps the frame in scaled units, so each figure may be a pixel or two off.
slack=$((dpi == 96 ? 0 : 2))
frame_is() {
    local actual expected i d
    read -r -a actual < <(frame_of "$1")
    read -r -a expected <<<"$2"
    for i in 0 1 2 3; do
        d=$((actual[i] - expected[i]))
        ((d >= -slack && d <= slack)) || return 1
    done
}
expected="192 107 $(scaled 414) $(scaled 278)"
wait_for frame_is "$window" "$expected" || fail "frame is $(frame_of "$window"), not $expected"

# Press "ok" (client 160,144, 75x25): a modal box comes up without a taskbar button, centred on the screen.
xdotool mousemove --window "$window" "$(scaled 197)" "$(scaled 156)" click 1
wait_for box_window || fail "no box after pressing ok"
box=$(box_window)
states "$box" | grep -q _NET_WM_STATE_MODAL || fail "the box is not modal: $(states "$box")"
states "$box" | grep -q _NET_WM_STATE_SKIP_TASKBAR || fail "the box has a taskbar button"
centred() {
    read -r x y w h < <(frame_of "$1")
    local dx=$((x * 2 + w - 1024)) dy=$((y * 2 + h - 768)) limit=$((2 + 2 * slack))
    ((dx >= -limit && dx <= limit && dy >= -limit && dy <= limit))
}
wait_for centred "$box" || fail "the box is not centred: $(frame_of "$box")"

# Return presses its default button.
xdotool windowactivate --sync "$box" key Return
wait_for box_gone || fail "Return did not close the box"

# Alt+F4 makes openbox send WM_DELETE_WINDOW, as a user's close does.
xdotool windowactivate --sync "$window" key alt+F4
expect_exit_code_0
echo "PASS"
