#!/usr/bin/env bash
# The real program under a real Wayland compositor: sway, headless, with Xwayland. Which platform the
# window runs on with both displays set (X11, through Xwayland), with the user's QT_QPA_PLATFORM, and with
# a Wayland display only; its app_id; what it says on standard error there; a keyboard-only login (wtype)
# that brings up the answer box; and its exit code after the compositor's close, again and again. sway
# refuses to run as root: as root, sway and the program run as nobody, from a copy that user can read.
# Usage: wayland_e2e.sh PROGRAM MAKE-DEMO-DATABASE
set -euo pipefail

program=$1
make_database=$2
source "$(dirname "$0")/e2e_lib.sh"
chmod 755 "$work"
runtime="$work/runtime"
mkdir -m 700 "$runtime" "$work/home"
as_user=(env)
if [[ $(id -u) -eq 0 ]]; then
    chown nobody "$runtime" "$work/home"
    as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env env)
fi
as_user+=(PATH=/usr/bin:/bin HOME="$work/home" XDG_RUNTIME_DIR="$runtime")

cp "$program" "$work/userlogin"
"$make_database" "$work/test.mdb" >/dev/null
chmod 644 "$work/test.mdb"
cat >"$work/sway.config" <<CONFIG
xwayland force
output HEADLESS-1 resolution 1024x768
exec env > "$runtime/sway-env"
CONFIG

"${as_user[@]}" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway --config "$work/sway.config" >"$work/sway.log" 2>&1 &
pids+=($!)
session() { grep -q '^DISPLAY=' "$runtime/sway-env"; }
wait_for session || fail "sway did not start: $(tail -n 20 "$work/sway.log")"
x11=$(sed -n 's/^DISPLAY=//p' "$runtime/sway-env")
wayland=$(sed -n 's/^WAYLAND_DISPLAY=//p' "$runtime/sway-env")
as_user+=(SWAYSOCK="$(sed -n 's/^SWAYSOCK=//p' "$runtime/sway-env")")
wait_for "${as_user[@]}" DISPLAY="$x11" xdpyinfo || fail "Xwayland did not start: $(tail -n 20 "$work/sway.log")"

# Each view of the program: "name shell app_id focused".
views() {
    "${as_user[@]}" swaymsg -t get_tree | /usr/bin/python3 -c '
import json, sys
def walk(node):
    if node.get("pid") and node.get("name") is not None:
        print(node["name"], node.get("shell"), node.get("app_id"), node.get("focused"))
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
}
view_named() { views | grep "^$1 "; }
no_view_named() { ! view_named "$1"; }

notice='userlogin: on Wayland the compositor places the window and may give it a taskbar button; it opens at its own place without one only on X11 (DISPLAY, or QT_QPA_PLATFORM=xcb under Xwayland)'

# Starts the program with the given environment (the display variables and QT_QPA_PLATFORM) and waits
# for its window.
start() {
    "${as_user[@]}" USERLOGIN_DB_PASSWORD= "$@" "$work/userlogin" </dev/null >"$work/program.out" 2>"$work/program.err" &
    program_pid=$!
    pids+=("$program_pid")
    wait_for view_named Form1 || fail "no window with $*: $(cat "$work/program.err")"
}

# The compositor asks the window to close, as its close binding does; the program must end, with 0.
close_by_compositor() {
    "${as_user[@]}" swaymsg '[title="^Form1$"] kill' >/dev/null
    expect_exit_code_0
}

# session | environment | shell | app_id | lines of notice on standard error
cases=$(cat <<END
both displays|DISPLAY=$x11 WAYLAND_DISPLAY=$wayland|xwayland|None|0
both displays, the user's QT_QPA_PLATFORM=wayland|DISPLAY=$x11 WAYLAND_DISPLAY=$wayland QT_QPA_PLATFORM=wayland|xdg_shell|org.userlogin.UserLogin|1
both displays, the user's QT_QPA_PLATFORM=xcb|DISPLAY=$x11 WAYLAND_DISPLAY=$wayland QT_QPA_PLATFORM=xcb|xwayland|None|0
Wayland only|WAYLAND_DISPLAY=$wayland|xdg_shell|org.userlogin.UserLogin|1
END
)
while IFS='|' read -r name environment shell app_id notices; do
    read -ra variables <<<"$environment"
    start "${variables[@]}"
    read -r _ seen_shell seen_app_id _ <<<"$(view_named Form1)"
    [[ $seen_shell == "$shell" && $seen_app_id == "$app_id" ]] ||
        fail "$name: the window runs as $seen_shell with app_id $seen_app_id, not $shell and $app_id"
    if [[ $shell == xwayland ]]; then
        gtk_id=$("${as_user[@]}" DISPLAY="$x11" xprop -name Form1 _GTK_APPLICATION_ID)
        [[ $gtk_id == *'= "org.userlogin.UserLogin"' ]] || fail "$name: the window's $gtk_id"
        seen_app_id=${gtk_id##* = }
    fi
    close_by_compositor
    expected=""
    ((notices == 0)) || expected=$notice
    [[ $(cat "$work/program.err") == "$expected" ]] ||
        fail "$name: standard error is not $notices notice(s): $(cat "$work/program.err")"
    echo "$name: $seen_shell, application id $seen_app_id"
done <<<"$cases"

# From the keyboard alone on Wayland: the first listed name stands selected, typing replaces it. One
# wtype for it all: each wtype brings a keyboard of its own, whose first key may not reach the window.
start WAYLAND_DISPLAY="$wayland"
focused_view() { views | grep ' True$' | cut -d' ' -f1; }
wait_for test "$(focused_view)" = Form1 || fail "the window did not take the keyboard"
"${as_user[@]}" WAYLAND_DISPLAY="$wayland" wtype -s 200 -d 20 alice -k Tab wonderland -k Tab -k space
wait_for view_named userlogin || fail "no answer box after a keyboard-only login"
read -r _ box_shell box_app_id _ <<<"$(view_named userlogin)"
[[ $box_shell == xdg_shell && $box_app_id == org.userlogin.UserLogin ]] ||
    fail "the answer box runs as $box_shell with app_id $box_app_id"
wait_for test "$(focused_view)" = userlogin || fail "the answer box did not take the keyboard"
"${as_user[@]}" WAYLAND_DISPLAY="$wayland" grim "$runtime/answer.png" && cp "$runtime/answer.png" "$work/answer.png" || true
"${as_user[@]}" WAYLAND_DISPLAY="$wayland" wtype -s 200 -k space
wait_for no_view_named userlogin || fail "Space did not close the answer box"
wait_for test "$(focused_view)" = Form1 || fail "the window did not take the keyboard back"
close_by_compositor

# Closing ends the program every time, not most times.
for run in $(seq 12); do
    start WAYLAND_DISPLAY="$wayland"
    close_by_compositor || fail "close $run"
done
echo "Wayland: the window closed 12 times in a row, exit code 0 each time"
