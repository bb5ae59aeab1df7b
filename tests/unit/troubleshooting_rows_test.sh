#!/usr/bin/env bash
# The README's Troubleshooting table names the messages met at start as they really read: each case makes a
# test.mdb the way operators get it wrong, opens it as the program does (the user-store probe, copied beside
# it), and the message must match a row of the table, where "..." stands for any text.
# Usage: troubleshooting_rows_test.sh README USER-STORE-PROBE USERLOGIN-USERS
set -euo pipefail
readme=$1
probe=$(realpath "$2")
tool=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

rows=$(sed -n '/^## Troubleshooting/,/^## /p' "$readme" | grep '^| `')

# case | how test.mdb is made | the database password setting ("-" for unset) | the row's message, as written
cases=$(cat <<'END'
missing|true|-|`Cannot open the database file ".../test.mdb": No such file or directory`
empty|: >test.mdb|-|`Cannot open the database: the file is empty (...)`
encrypted, no setting|USERLOGIN_DB_PASSWORD=s3cret "$tool" create --quiet test.mdb|-|`Cannot open the database: the file is not a database, or it is encrypted and no database password is set`
a CSV put in its place|printf 'name,password\nalice,x\n' >test.mdb|-|`Cannot open the database: the file is not a database, or it is encrypted and no database password is set`
wrong setting|USERLOGIN_DB_PASSWORD=s3cret "$tool" create --quiet test.mdb|other|`Cannot open the database: the database password is not valid`
no table userinfo|sqlcipher test.mdb 'create table users(name, password)'|-|`no such table: userinfo`
END
)

while IFS='|' read -r label make setting row; do
    folder="$work/case"
    rm -rf "$folder"
    mkdir "$folder"
    cp "$probe" "$folder/probe"
    (cd "$folder" && tool=$tool eval "$make") >/dev/null
    environment=(env -u USERLOGIN_DB_PASSWORD)
    [[ $setting == - ]] || environment+=("USERLOGIN_DB_PASSWORD=$setting")
    said=$("${environment[@]}" "$folder/probe" </dev/null || true)
    message=${said#error: }
    if [[ $said != "error: "* ]]; then
        echo "FAIL: $label: the probe did not fail: $said" >&2
        failures=$((failures + 1))
        continue
    fi
    if ! grep -qF -- "| $row" <<<"$rows" && ! grep -qF -- ", $row" <<<"$rows" && ! grep -qF -- " or $row" <<<"$rows"; then
        echo "FAIL: $label: no Troubleshooting row names $row" >&2
        failures=$((failures + 1))
    fi
    # The row as a pattern: backquotes dropped, "..." any text, everything else literal.
    pattern=$(sed -e 's/^`//' -e 's/`$//' -e 's/[][\\.*^$+?(){}|/]/\\&/g' -e 's/\\\.\\\.\\\./.*/g' <<<"$row")
    if ! grep -Eq -- "^$pattern\$" <<<"$message"; then
        echo "FAIL: $label: \"$message\" is not the row's $row" >&2
        failures=$((failures + 1))
    fi
done <<<"$cases"

((failures == 0)) || exit 1
echo PASS
