#!/usr/bin/python3
"""What a screen reader gets from a program over the accessibility bus.

  atspi_probe.py events OUT   records every event to OUT, one JSON object a line, until SIGTERM
  atspi_probe.py tree APP     prints the accessible tree of the application named APP as JSON lines
  atspi_probe.py wait APP     exits 0 once APP is on the bus with a frame, 1 after ten seconds
"""
import json
import signal
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def describe(obj):
    try:
        return {"role": obj.get_role_name(), "name": obj.get_name()}
    except GLib.Error:
        return {"role": "?", "name": "?"}


def record_events(path):
    out = open(path, "w", buffering=1)

    def on_event(event):
        entry = {"type": event.type, "detail1": event.detail1, "detail2": event.detail2}
        entry.update(describe(event.source))
        data = event.any_data
        if isinstance(data, (str, int, float, bool)):
            entry["data"] = data
        elif isinstance(data, Atspi.Accessible):
            entry["data"] = describe(data)
        elif data is not None:
            entry["data"] = str(data)
        out.write(json.dumps(entry) + "\n")

    listener = Atspi.EventListener.new(on_event)
    for kind in ("object:", "window:", "focus:", "document:", "terminal:", "mouse:"):
        listener.register(kind)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    # The listener is on the bus before anyone waits on this line.
    print("listening", flush=True)
    loop.run()
    out.close()


def find_application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == name:
            return app
    return None


def texts(obj):
    entry = describe(obj)
    try:
        entry["description"] = obj.get_description()
    except GLib.Error:
        pass
    states = obj.get_state_set()
    entry["states"] = sorted(Atspi.StateType(s).value_nick for s in states.get_states())
    interfaces = obj.get_interfaces()
    if "Text" in interfaces:
        count = Atspi.Text.get_character_count(obj)
        entry["text"] = Atspi.Text.get_text(obj, 0, count)
        entry["characters"] = count
    if "Value" in interfaces:
        entry["value"] = Atspi.Value.get_current_value(obj)
    if "Selection" in interfaces:
        entry["selected"] = Atspi.Selection.get_n_selected_children(obj)
    return entry


def print_tree(name, limit=50):
    app = find_application(name)
    if app is None:
        sys.exit(f"{name} is not on the accessibility bus")

    def walk(obj, depth):
        entry = texts(obj)
        entry["depth"] = depth
        count = obj.get_child_count()
        entry["children"] = count
        print(json.dumps(entry), flush=True)
        # A list of a million names is read by its first items, as a screen reader pages through it.
        for i in range(min(count, limit)):
            child = obj.get_child_at_index(i)
            if child is not None:
                walk(child, depth + 1)

    walk(app, 0)


def wait_for(name):
    for _ in range(200):
        app = find_application(name)
        if app is not None and app.get_child_count() > 0:
            return
        time.sleep(0.05)
    sys.exit(1)


if __name__ == "__main__":
    command, argument = sys.argv[1], sys.argv[2]
    {"events": record_events, "tree": print_tree, "wait": wait_for}[command](argument)
