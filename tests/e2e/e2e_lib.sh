# Sourced by the end-to-end scripts: a scratch folder, Xvfb with openbox, the program copied beside a demo
# test.mdb, and the helpers the scripts share. Expects $program and $make_database; sets $work, $here,
# $window (the mapped window "Form1") and $program_pid.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    [[ -n "${E2E_KEEP:-}" ]] && echo "kept $work" >&2 || rm -rf "$work"
}
# E2E_KEEP=1 keeps the folder with the logs of Xvfb, openbox and the program.
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Polls `$@` every 50 ms for up to ten seconds.
wait_for() {
    local tries=200
    until "$@" >/dev/null 2>&1; do
        ((--tries > 0)) || return 1
        sleep 0.05
    done
}

# Starts Xvfb and openbox (none when the second argument is "no-wm"); DPI other than 96 goes to the
# screen's settings.
start_desktop() {
    local dpi=${1:-96} wm=${2:-openbox}
    # Xvfb picks a free display number itself and writes it to the descriptor it is given. Without
    # -noreset it resets whenever its last client leaves, as a polling xprop does, and a client connecting
    # meanwhile may be lost.
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_for test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    export DISPLAY=":$(head -n1 "$work/display")"
    if [[ $wm == no-wm ]]; then
        [[ $dpi -eq 96 ]] || echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
        return
    fi

    openbox --sm-disable --config-file "$here/openbox-rc.xml" 2>"$work/openbox.log" &
    pids+=($!)
    wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
    wait_for wm_running || fail "openbox did not start: $(cat "$work/openbox.log")"
    [[ $dpi -eq 96 ]] || echo "Xft.dpi: $dpi" | xrdb -nocpp -merge
}

window_named() { xdotool search --onlyvisible --name "$1" | head -n1 | grep .; }
box_window() { window_named '^userlogin$'; }
box_gone() { ! box_window; }

# The program looks for test.mdb beside itself, so it runs from a copy, with no standard input.
start_program() {
    export USERLOGIN_DB_PASSWORD=
    cp "$program" "$work/userlogin"
    "$make_database" "$work/test.mdb" >/dev/null
    "$work/userlogin" </dev/null >"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
    wait_for window_named '^Form1$' || fail "the window did not map"
    window=$(window_named '^Form1$')
}

# Waits until the program has ended by itself, and checks its exit code.
expect_exit_code_0() {
    for _ in $(seq 100); do
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.05
    done
    kill -0 "$program_pid" 2>/dev/null && fail "the program did not end when its window was closed"
    local status=0
    wait "$program_pid" || status=$?
    [[ $status -eq 0 ]] || fail "the program ended with exit code $status: $(cat "$work/program.log")"
}
