#!/usr/bin/python3
"""Reads the program's windows as a screen reader does (AT-SPI, through pyatspi) and prints them as JSON.

  atspi_read.py tree APP          every showing object of the application named APP, one JSON object per line
  atspi_read.py tab APP TITLE COUNT   clicks the window titled TITLE (without a window manager nothing else
                                  gives it the keyboard), presses Tab COUNT times and prints the object that
                                  holds the focus after each press (null when none does)
  atspi_read.py names APP PATH SECONDS   prints "ready" once listening, then the new name of the object at
                                  PATH (as tree gives it) the first time it changes; fails after SECONDS
"""
import json
import sys
import time

import pyatspi


def application(name, timeout=20.0):
    # The bridge registers the program a moment after its first window appears.
    deadline = time.monotonic() + timeout
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        seen = []
        for index in range(desktop.childCount):
            app = desktop.getChildAtIndex(index)
            seen.append(app.name if app is not None else None)
            if app is not None and app.name == name:
                return app
        if time.monotonic() > deadline:
            sys.exit("no application named %r on the accessibility bus, only %r" % (name, seen))
        time.sleep(0.2)


def describe(node, window, path):
    states = node.getState()
    entry = {
        "window": window,
        "path": path,
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
        "focusable": states.contains(pyatspi.STATE_FOCUSABLE),
        "focused": states.contains(pyatspi.STATE_FOCUSED),
        "enabled": states.contains(pyatspi.STATE_ENABLED),
        "busy": states.contains(pyatspi.STATE_BUSY),
    }
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        entry["box"] = [box.x, box.y, box.width, box.height]
    except NotImplementedError:
        entry["box"] = None
    try:
        value = node.queryValue()
        entry["value"] = [value.minimumValue, value.currentValue, value.maximumValue]
        entry["valueText"] = value.text if hasattr(value, "text") else ""
    except NotImplementedError:
        pass
    return entry


def walk(node, window, path, out):
    try:
        if not node.getState().contains(pyatspi.STATE_SHOWING):
            return
        out.append(describe(node, window, path))
        for index in range(node.childCount):
            child = node.getChildAtIndex(index)
            if child is not None:
                walk(child, window, "%s/%s[%d]" % (path, child.getRoleName(), index), out)
    except Exception as error:  # an object that went away while being read
        out.append({"window": window, "path": path, "error": str(error)})


def showing(app):
    out = []
    for index in range(app.childCount):
        top = app.getChildAtIndex(index)
        if top is not None:
            walk(top, top.name or "", top.getRoleName(), out)
    return out


def focus_holder(app):
    focused = [entry for entry in showing(app) if entry.get("focused")]
    return focused[-1] if focused else None


def wait_for_focus(app, previous, timeout=2.0):
    """The object holding the focus once it is another than previous; previous's again after timeout (a
    window whose only control keeps the focus)."""
    deadline = time.monotonic() + timeout
    while True:
        holder = focus_holder(app)
        if holder is not None and (previous is None or holder["path"] != previous["path"]):
            return holder
        if time.monotonic() > deadline:
            return holder
        time.sleep(0.05)


def path_of(node):
    parts = []
    while True:
        parent = node.parent
        if parent is None or parent.getRoleName() == "application":
            return "/".join([node.getRoleName()] + list(reversed(parts)))
        parts.append("%s[%d]" % (node.getRoleName(), node.getIndexInParent()))
        node = parent


def listen_for_name(path, seconds):
    from gi.repository import GLib

    outcome = {}

    def on_change(event):
        try:
            if path_of(event.source) == path:
                outcome["name"] = event.source.name
                pyatspi.Registry.stop()
        except Exception:  # an object that went away meanwhile
            pass

    pyatspi.Registry.registerEventListener(on_change, "object:property-change:accessible-name")
    GLib.timeout_add(int(seconds * 1000), pyatspi.Registry.stop)
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()
    if "name" not in outcome:
        sys.exit("no name change of %s within %s s" % (path, seconds))
    print(json.dumps(outcome["name"]))


def main():
    command, name = sys.argv[1], sys.argv[2]
    app = application(name)
    if command == "tree":
        for entry in showing(app):
            print(json.dumps(entry))
    elif command == "tab":
        title, count = sys.argv[3], int(sys.argv[4])
        windows = [app.getChildAtIndex(i) for i in range(app.childCount)]
        window = next((w for w in windows if w is not None and w.name == title), None)
        if window is None:
            sys.exit("no window titled %r, only %r" % (title, [w.name for w in windows if w is not None]))
        box = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        pyatspi.Registry.generateMouseEvent(box.x + 2, box.y + 2, "b1c")
        holder = wait_for_focus(app, None)
        for _ in range(count):
            pyatspi.Registry.generateKeyboardEvent(0xFF09, None, pyatspi.KEY_SYM)
            holder = wait_for_focus(app, holder)
            print(json.dumps(holder))
    elif command == "names":
        listen_for_name(sys.argv[3], float(sys.argv[4]))
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
