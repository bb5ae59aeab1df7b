#!/usr/bin/env bash
# The command lines of the program and the demo maker, run for real with no display and no standard input:
# each case gives the exit code, the stream that must say something, a pattern it must match, and the
# other stream must stay empty. Nothing may abort (134) or make a file named after an option.
# Usage: command_line_test.sh PROGRAM MAKE-DEMO-DATABASE VERSION
set -euo pipefail
program=$(realpath "$1")
make_database=$(realpath "$2")
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

# A display number that nothing serves, and a Wayland display that nothing serves.
unserved=":$((900 + RANDOM % 90))"
unserved_wayland="wayland-unserved-$RANDOM"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# tool | arguments | DISPLAY ("-" for unset; "X,W" sets WAYLAND_DISPLAY=W too; ",W" only that) | exit code |
# stream | pattern (extended regex, whole output)
cases=$(cat <<END
userlogin|--help|-|0|out|^Usage: .*userlogin \[options\]
userlogin|--help|-|0|out|DISPLAY .*Wayland display of WAYLAND_DISPLAY
userlogin|-h|-|0|out|Options:.*--version
userlogin|--version|-|0|out|^userlogin ${version//./\\.}$
userlogin|-v|-|0|out|^userlogin ${version//./\\.}$
userlogin|--bogus|-|2|err|^userlogin: Unknown option 'bogus'\..*Usage:
userlogin|-platform offscreen|-|2|err|Unknown options: p, l.*Usage:
userlogin|extra|-|2|err|^userlogin: takes no arguments.*Usage:
userlogin||-|1|err|^userlogin: cannot open a display: neither DISPLAY \(X11\) nor WAYLAND_DISPLAY \(Wayland\) is set$
userlogin||$unserved|1|err|^userlogin: cannot open the X display "$unserved" named by the DISPLAY variable$
userlogin||$unserved,$unserved_wayland|1|err|^userlogin: cannot open the X display "$unserved" named by the DISPLAY variable; QT_QPA_PLATFORM=wayland opens the window on Wayland$
userlogin||,$unserved_wayland|1|err|^userlogin: cannot connect to the Wayland display "$unserved_wayland" named by the WAYLAND_DISPLAY variable$
make-demo-database|--help|-|0|out|^Usage: .*make-demo-database PATH-OF-test\.mdb
make-demo-database|-h|-|0|out|^Usage:
make-demo-database|--version|-|0|out|^make-demo-database ${version//./\\.}$
make-demo-database|--bogus|-|2|err|unknown option --bogus.*Usage:
make-demo-database|-|-|2|err|unknown option -.*Usage:
make-demo-database||-|2|err|^Usage:
make-demo-database|a.mdb b.mdb|-|2|err|^Usage:
END
)

while IFS='|' read -r tool arguments display expected stream pattern; do
    executable=$program
    [[ $tool == make-demo-database ]] && executable=$make_database
    read -ra words <<<"$arguments"
    environment=(env -u DISPLAY -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY)
    x11=${display%%,*} wayland=""
    [[ $display == *,* ]] && wayland=${display#*,}
    [[ $x11 == - || -z $x11 ]] || environment+=("DISPLAY=$x11")
    [[ -z $wayland ]] || environment+=("WAYLAND_DISPLAY=$wayland")
    status=0
    "${environment[@]}" "$executable" "${words[@]}" </dev/null >out 2>err || status=$?
    problem=""
    [[ $status -eq $expected ]] || problem="exit code $status, not $expected"
    other=err
    [[ $stream == err ]] && other=out
    # The whole output as one line, so that a pattern may span lines and a $ holds only for one line.
    text=$(tr '\n' ' ' <"$stream" | sed 's/ $//')
    [[ -z $problem ]] && ! grep -Eq -- "$pattern" <<<"$text" && problem="std$stream does not match $pattern"
    [[ -z $problem && -s $other ]] && problem="std$other is not empty"
    grep -q 'Reinstalling' out err && problem="Qt's abort message"
    if [[ -n $problem ]]; then
        echo "FAIL: $tool $arguments (DISPLAY $display): $problem" >&2
        echo "  stdout: $(cat out)" >&2
        echo "  stderr: $(cat err)" >&2
        failures=$((failures + 1))
    fi
    rm -f out err
    leftovers=$(ls -A | grep -vx runtime || true)
    if [[ -n $leftovers ]]; then
        echo "FAIL: $tool $arguments left files: $leftovers" >&2
        failures=$((failures + 1))
        find . -mindepth 1 -maxdepth 1 ! -name runtime -exec rm -rf -- {} +
    fi
done <<<"$cases"

((failures == 0)) || exit 1
echo "PASS"
