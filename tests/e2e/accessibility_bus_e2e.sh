#!/usr/bin/env bash
# The real program as a screen reader meets it: under Xvfb with openbox, on a private session bus with the
# accessibility bus on it, while a listener records every accessibility event. A name and a password are
# typed on the keyboard (XTest), the answer box brought up and closed. No event and no text on the bus may
# hold the password or the box's text from the stored layout ("Edit1"); the tree names and roles the
# window, the two boxes and the button, lists the names in the name box, and reads the answer.
# Usage: accessibility_bus_e2e.sh PROGRAM MAKE-DEMO-DATABASE
set -euo pipefail

if [[ -z "${ACCESSIBILITY_BUS_E2E:-}" ]]; then
    ACCESSIBILITY_BUS_E2E=1 exec dbus-run-session -- "$0" "$@"
fi
program=$1
make_database=$2
source "$(dirname "$0")/e2e_lib.sh"
probe() { /usr/bin/python3 "$here/atspi_probe.py" "$@"; }

/usr/libexec/at-spi-bus-launcher --launch-immediately 2>"$work/bus.log" &
pids+=($!)
start_desktop 96
/usr/bin/python3 "$here/atspi_probe.py" events "$work/events.jsonl" >"$work/listener.out" 2>"$work/listener.log" &
listener=$!
pids+=("$listener")
wait_for grep -q listening "$work/listener.out" || fail "the event listener did not start: $(cat "$work/listener.log")"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_QPA_PLATFORM=xcb
start_program
# A client that gets no reply from a loaded bus in time aborts (dbind's "Couldn't register"): ask again.
on_bus() { probe wait userlogin || probe wait userlogin || probe wait userlogin; }
on_bus || fail "the program is not on the accessibility bus"
focused() { [[ $(xdotool getwindowfocus) == "$window" ]]; }
wait_for focused || fail "the window did not take the keyboard"

name=alice
password=wonderland
# The first listed name stands selected: typing replaces it.
xdotool type --delay 20 "$name"
xdotool key --delay 20 Tab
xdotool type --delay 20 "$password"
# The tree once the keys have been handled: the name in its box, as many characters in the password box.
typed_tree() {
    probe tree userlogin >"$work/tree-typed.jsonl" &&
        grep -q "\"role\": \"text\".*\"text\": \"$name\"" "$work/tree-typed.jsonl" &&
        grep -q "\"role\": \"password text\".*\"characters\": ${#password}," "$work/tree-typed.jsonl"
}
wait_for typed_tree || fail "the typed keys did not reach the boxes: $(cat "$work/tree-typed.jsonl")"
xdotool key --delay 20 Tab space
wait_for box_window || fail "no answer box"
answer_tree() { probe tree userlogin >"$work/tree-answer.jsonl" && grep -q '"role": "alert"' "$work/tree-answer.jsonl"; }
wait_for answer_tree || fail "no answer box on the bus: $(cat "$work/tree-answer.jsonl")"
xdotool key space
wait_for box_gone || fail "Space did not close the answer box"
xdotool key alt+F4
expect_exit_code_0
sleep 0.3
kill -TERM "$listener"
wait "$listener" || fail "the event listener failed: $(cat "$work/listener.log")"

/usr/bin/python3 - "$work" "$name" "$password" <<'CHECK'
import json
import sys

work, name, password = sys.argv[1:]
events = [json.loads(line) for line in open(f"{work}/events.jsonl")]
typed = [json.loads(line) for line in open(f"{work}/tree-typed.jsonl")]
answer = [json.loads(line) for line in open(f"{work}/tree-answer.jsonl")]
failures = []


def fail(text):
    failures.append(text)


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for item in value.values():
            yield from strings(item)
    elif isinstance(value, list):
        for item in value:
            yield from strings(item)


# Any four characters in a row of the password, or the layout's text, is a leak wherever it shows (three
# would be found in the program's own name).
pieces = {password[i:i + 4] for i in range(len(password) - 3)} | {"Edit1"}
for where, entries in (("event", events), ("tree while typing", typed), ("tree with the answer", answer)):
    for entry in entries:
        for text in strings(entry):
            if any(piece in text for piece in pieces):
                fail(f"{where} holds the password or the layout's text: {entry}")

box = [e for e in typed if e["role"] == "password text"]
if len(box) != 1:
    fail(f"not one password box in the tree: {box}")
else:
    box = box[0]
    mask = set(box.get("text", ""))
    if box["name"] != "Password" or box.get("characters") != len(password) or len(box.get("text", "")) != len(
            password) or len(mask) != 1 or mask & set(password):
        fail(f"the password box's text does not agree with what it shows: {box}")
    # Its text events carry only what the box shows.
    text_events = [e for e in events if e["role"] == "password text" and e["type"].startswith("object:text-changed")]
    if not any(e["type"] == "object:text-changed:insert" for e in text_events):
        fail("the password box sent no insert event: nothing was checked")
    for event in text_events:
        if not isinstance(event.get("data"), str) or set(event["data"]) - mask:
            fail(f"a text event of the password box carries more than masking characters: {event}")
# The name box's events go on as they are: what was typed.
inserted = "".join(e["data"] for e in events if e["role"] == "text" and e["type"] == "object:text-changed:insert")
if name not in inserted:
    fail(f"the name box's text events lost the typed name: {inserted!r}")


def find(tree, role, name=None, depth=None):
    return [e for e in tree if e["role"] == role and (name is None or e["name"] == name) and (
        depth is None or e["depth"] == depth)]


for role, name_, depth in (("filler", "Form1", 1), ("combo box", "User name", 2), ("password text", "Password", 2),
                           ("push button", "ok", 2)):
    if len(find(typed, role, name_, depth)) != 1:
        fail(f"the tree lacks the {role} {name_!r}")
combo = typed.index(find(typed, "combo box", "User name")[0])
field, lst = typed[combo + 1], typed[combo + 2]
if field["role"] != "text" or field.get("text") != name or lst["role"] != "list" or lst["depth"] != 3:
    fail(f"the name box's children are not its text field and its list: {field}, {lst}")
items = [e["name"] for e in typed[combo + 3:combo + 3 + lst["children"]] if e["role"] == "list item"]
if items != ["admin", "alice", "Bob", "José", "Zoë", "张三"]:
    fail(f"the name box's list on the bus: {items}")
boxes = find(answer, "alert", "userlogin", 1)
if len(boxes) != 1 or not find(answer, "label", "OK", 2):
    fail(f"no answer box reading OK: {[e for e in answer if e['depth'] <= 2]}")

# What a screen reader got, for the log.
for event in events:
    if event["role"] == "password text":
        print("event", json.dumps(event, ensure_ascii=False))
for entry in typed:
    shown = {k: entry[k] for k in ("role", "name", "text", "characters") if k in entry}
    print("tree", "  " * entry["depth"] + json.dumps(shown, ensure_ascii=False))
if failures:
    print("\n".join(failures), file=sys.stderr)
    sys.exit(1)
CHECK
echo "accessibility bus: $(wc -l <"$work/events.jsonl") events, no secret in them; tree and answer as expected"
