#!/usr/bin/env bash
# The real program under Xvfb with openbox, from the keyboard alone, as a user without a mouse: nothing
# but typed keys, Tab and Space from start to the third answer, and Alt+F4 to close. The test never
# activates or focuses a window itself: the window must take the keyboard when it maps and again when a
# box closes. Each answer is told by the width of its text: "FAIL!" is wider than "OK".
# Usage: window_keyboard_e2e.sh PROGRAM MAKE-DEMO-DATABASE WINDOW-INK
set -euo pipefail

program=$1
make_database=$2
window_ink=$3
source "$(dirname "$0")/e2e_lib.sh"
start_desktop
start_program

focused() { [[ $(xdotool getwindowfocus) == "$1" ]]; }
wait_for focused "$window" || fail "the window did not take the keyboard when it mapped"

# Types into whatever holds the keyboard focus.
keys() { xdotool key --delay 20 "$@"; }
type_text() { xdotool type --delay 20 "$1"; }

answers=0
# Presses the focused "ok" with Space, prints the answer's ink width, closes the box with Space, and waits
# for the window to hold the keyboard again.
answer() {
    keys space
    wait_for box_window || fail "no box after Space on ok"
    local box
    box=$(box_window)
    wait_for focused "$box" || fail "the box did not take the keyboard"
    answers=$((answers + 1))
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

keys alt+F4
expect_exit_code_0
echo "PASS"
