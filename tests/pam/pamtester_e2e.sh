#!/usr/bin/env bash
# Debian's pamtester through a real service file of a temporary folder. Linux-PAM reads a program's
# services from /etc/pam.d only, so the folder is bound over /etc/pam.d inside a private mount namespace:
# nothing under /etc is written, and no other process sees it. Usage: pamtester_e2e.sh MODULE
set -euo pipefail
module=$1
command -v pamtester >/dev/null || { echo "pamtester is not installed: skipped"; exit 77; }
[[ $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null || { echo "no mount namespace (not root): skipped"; exit 77; }
command -v sqlcipher >/dev/null || { echo "no sqlcipher (its shell) to make the file: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sqlcipher "$work/users.db" "create table userinfo(name text, password text);
    insert into userinfo values ('alice', 'secret'), ('bob', 'hunter2');"
mkdir "$work/pam.d"
printf 'auth required %s database=%s\naccount required %s database=%s\n' \
    "$module" "$work/users.db" "$module" "$work/users.db" >"$work/pam.d/userlogin-test"

run() { # USER PASSWORD OPERATION...: pamtester's output and exit code
    local user=$1 password=$2
    shift 2
    printf '%s\n' "$password" | unshare --mount bash -c \
        'mount --bind "$1" /etc/pam.d && shift && exec pamtester userlogin-test "$@"' _ "$work/pam.d" "$user" "$@" 2>&1 &&
        echo "exit 0" || echo "exit $?"
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
out=$(run alice secret authenticate acct_mgmt)
grep -q "successfully authenticated" <<<"$out" && grep -q "exit 0" <<<"$out" || fail "alice/secret: $out"
out=$(run alice wrong authenticate)
grep -q "Authentication failure" <<<"$out" && grep -q "exit 1" <<<"$out" || fail "alice/wrong: $out"
out=$(run mallory x acct_mgmt)
grep -q "User not known" <<<"$out" && grep -q "exit 1" <<<"$out" || fail "mallory account: $out"
# The bind was private: the system's own folder is as it was.
[[ ! -e /etc/pam.d/userlogin-test ]] || fail "a service file appeared under /etc/pam.d"
echo "pamtester: all answers as expected"
