#!/usr/bin/env bash
# The real program under Xvfb with openbox, from the keyboard alone, as a user without a mouse: nothing
# but typed keys, Tab and Space from start to the third answer, and Alt+F4 to close. The test never
# activates or focuses a window itself: the window must take the keyboard when it maps and again when a
# box closes. Each answer is told by the width of its text: "FAIL!" is wider than "OK". Under openbox each
# box is also minimised, as from the window menu, and must come back. With "no-wm" no window manager runs.
# Usage: window_keyboard_e2e.sh PROGRAM MAKE-DEMO-DATABASE WINDOW-INK [openbox|no-wm]
set -euo pipefail

program=$1
make_database=$2
window_ink=$3
wm=${4:-openbox}
source "$(dirname "$0")/e2e_lib.sh"
start_desktop 96 "$wm"
start_program

focused() { [[ $(xdotool getwindowfocus) == "$1" ]]; }
wait_for focused "$window" || fail "the window did not take the keyboard when it mapped"

# Types into whatever holds the keyboard focus.
keys() { xdotool key --delay 20 "$@"; }
type_text() { xdotool type --delay 20 "$1"; }

# The box belongs to the window: transient for it, modal, and with neither a minimise function nor button
# in its Motif hints (flags, functions, decorations).
verify_box_belongs_to_window() {
    local box=$1
    [[ $(xprop -id "$box" WM_TRANSIENT_FOR) == *"# $(printf '0x%x' "$window")" ]] ||
        fail "the box is not transient for the window: $(xprop -id "$box" WM_TRANSIENT_FOR)"
    xprop -id "$box" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL || fail "the box is not modal"
    local hints
    hints=$(xprop -id "$box" _MOTIF_WM_HINTS | sed 's/.*= //; s/,//g')
    read -r flags functions decorations _ <<<"$hints"
    ((flags & 1 && flags & 2)) || fail "no Motif functions and decorations: $hints"
    ((!(functions & 1) && !(functions & 8))) || fail "the box may be minimised: functions $functions"
    ((!(decorations & 1) && !(decorations & 0x20))) || fail "the box has a minimise button: $decorations"
}

# A user minimises the box from the window menu: it comes back at once, with the keyboard. Openbox takes
# the window with it.
verify_box_refuses_minimising() {
    local box=$1
    xdotool windowminimize "$box"
    mapped() { xwininfo -id "$1" | grep -q 'Map State: IsViewable'; }
    sleep 0.3
    wait_for mapped "$box" || fail "the minimised box did not come back"
    wait_for mapped "$window" || fail "the window did not come back with its box"
    wait_for focused "$box" || fail "the box came back without the keyboard"
}

answers=0
# Presses the focused "ok" with Space, prints the answer's ink width, closes the box with Space, and waits
# for the window to hold the keyboard again, with the focus on "ok" (the next steps count on it).
answer() {
    keys space
    wait_for box_window || fail "no box after Space on ok"
    local box
    box=$(box_window)
    wait_for focused "$box" || fail "the box did not take the keyboard"
    answers=$((answers + 1))
    verify_box_belongs_to_window "$box"
    [[ $wm == no-wm ]] || verify_box_refuses_minimising "$box"
    "$window_ink" "$box" "$work/answer-$answers.png"
    keys space
    wait_for box_gone || fail "Space did not close the box"
    wait_for focused "$window" || fail "the window did not take the keyboard back when the box closed"
}

# The first listed name, admin, stands in the name box; Tab selects the password box's text.
keys Tab
type_text admin
keys Tab
right=$(answer)
# Back to the name box; type-ahead completes "Bo" to the listed "Bob".
keys shift+Tab shift+Tab
type_text Bo
keys Tab
type_text wrong
keys Tab
wrong=$(answer)
keys shift+Tab
type_text secret
keys Tab
right_again=$(answer)

((right < wrong)) || fail "admin/admin and Bob/wrong answered alike ($right, $wrong columns)"
((right == right_again)) || fail "Bob/secret did not answer as admin/admin ($right_again, $right columns)"

# Without a window manager nothing closes the window from the keyboard; the cleanup ends the program.
if [[ $wm != no-wm ]]; then
    keys alt+F4
    expect_exit_code_0
fi
echo "PASS"
