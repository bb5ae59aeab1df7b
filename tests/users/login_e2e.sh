#!/usr/bin/env bash
# The tool and the real program together under Xvfb with openbox: a database made with userlogin-users,
# logins through the window, and a password changed with the tool while the window is open. Answers are
# told apart by the box's pixels: the right password's box ("OK") must differ from a wrong one's ("FAIL!"),
# and after the change the old password must get the wrong one's box and the new one the right one's.
# Usage: login_e2e.sh PROGRAM USERLOGIN-USERS
set -euo pipefail

program=$1
tool=$2
# Scratch folder, clean-up, fail, wait_for, start_desktop and the window helpers.
source "$(cd "$(dirname "$0")" && pwd)/../e2e/e2e_lib.sh"

# One setting for both: the file beside the program, which the tool is pointed at.
unset USERLOGIN_DB_PASSWORD
cp "$program" "$work/userlogin"
printf 'e2e database password\n' >"$work/database-password"
db=$work/test.mdb
"$tool" create --database-password-file "$work/database-password" "$db" </dev/null
echo wonderland | "$tool" add --database-password-file "$work/database-password" "$db" alice
head -c 16 "$db" | grep -q 'SQLite format 3' && fail "the database is not encrypted"

start_desktop

"$work/userlogin" >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
wait_for window_named '^Form1$' || fail "the window did not map: $(cat "$work/program.log")"
window=$(window_named '^Form1$')

# A digest of the window's pixels alone: the dump's header also holds where the window stands, which a
# window manager under load may settle a few pixels apart from one box to the next.
pixels_digest() {
    local dump="$work/window.xwd" fields
    xwd -silent -id "$1" >"$dump"
    read -ra fields < <(od -An -tu4 --endian=big -N52 "$dump" | tr -s ' \n' ' ')
    # Header fields 6 and 13: the height and the bytes of one line; the pixels end the dump.
    tail -c "$((fields[5] * fields[12]))" "$dump" | md5sum | cut -d' ' -f1
}

# Types the password (the name box shows alice, the only user), presses ok and prints a digest of the box.
login_answer() {
    xdotool windowactivate --sync "$window"
    xdotool mousemove --window "$window" 190 106 click --repeat 3 1 # the password box, all selected
    xdotool key --clearmodifiers BackSpace type --delay 20 "$1"
    xdotool mousemove --window "$window" 197 156 click 1 # "ok"
    wait_for box_window || fail "no box after pressing ok"
    local box
    box=$(box_window)
    xdotool windowactivate --sync "$box"
    sleep 0.3 # painted
    pixels_digest "$box"
    xdotool windowactivate --sync "$box" key Return
    wait_for box_gone || fail "Return did not close the box"
}

matched=$(login_answer wonderland)
failed=$(login_answer wrong)
[[ $matched != "$failed" ]] || fail "the right and a wrong password got the same answer"
[[ $(login_answer wonderland) == "$matched" ]] || fail "the same login got another answer"

# Changed while the window is open: its next check reads the new file.
echo looking-glass | "$tool" passwd --database-password-file "$work/database-password" "$db" alice
[[ $(login_answer wonderland) == "$failed" ]] || fail "the old password still matched after the change"
[[ $(login_answer looking-glass) == "$matched" ]] || fail "the new password did not match"

xdotool windowactivate --sync "$window" key alt+F4
for _ in $(seq 100); do
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.05
done
kill -0 "$program_pid" 2>/dev/null && fail "the program did not end when its window was closed"
status=0
wait "$program_pid" || status=$?
[[ $status -eq 0 ]] || fail "the program ended with exit code $status: $(cat "$work/program.log")"
echo PASS
