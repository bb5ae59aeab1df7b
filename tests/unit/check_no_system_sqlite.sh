#!/usr/bin/env bash
# Fails when a program loads libsqlite3 or exports sqlite3_* symbols.
set -euo pipefail
status=0
for program in "$@"; do
    [[ -n "$program" ]] || continue
    if ldd "$program" | grep -q 'libsqlite3'; then
        echo "$program loads the system's libsqlite3"; status=1
    fi
    exported=$(nm -D --defined-only "$program" | grep -c ' sqlite3_' || true)
    if [[ "$exported" -ne 0 ]]; then
        echo "$program exports $exported sqlite3_* symbols"; status=1
    fi
    # The engine must really be inside, or the checks above would pass trivially.
    if ! grep -q 'SQLite format 3' "$program"; then
        echo "$program holds no SQL engine"; status=1
    fi
done
[[ $status -eq 0 ]] && echo "no system SQLite in: $*"
exit $status
