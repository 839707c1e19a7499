#!/usr/bin/env python3
"""What a GNOME desktop's portal answers, measured: run inside gnome_session.sh.

A small client of the GlobalShortcuts and RemoteDesktop portals under an app id of its own prints,
with the time of each, every answer (response code and results), every signal (ShortcutsChanged,
Activated, Deactivated), each dialog the desktop opens (answered through the accessibility bus, as
the checks do) and whether the shell holds a key grabbed. Keys are pressed through mutter's own
remote desktop keyboard. Usage: portal_probe.py
"""
import os
import sys
import time

from gi.repository import Gio, GLib

PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
APP_ID = "com.tavrik.probe"
DIALOG_TITLES = {"Remote Desktop", "Remote desktop", "Add Keyboard Shortcuts"}
# A user allows: turns on what the dialog asks to allow (the Remote Desktop dialog's Share stays
# insensitive until "Allow Remote Interaction" is on), then presses its button.
ALLOW_TOGGLES = {"Allow Remote Interaction", "Allow remote interaction"}
ALLOW_BUTTONS = {"Share", "Add", "Allow"}
ROLE_CHECK_BOX, ROLE_PUSH_BUTTON, ROLE_TOGGLE_BUTTON, ROLE_SWITCH = 7, 43, 62, 130
STATE_CHECKED, STATE_SENSITIVE = 4, 24
KEY_F9, KEY_ESC = 67, 1

started = time.monotonic()
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
sender = bus.get_unique_name()[1:].replace(".", "_")
tokens = 0
dialogs_seen = set()
errors_seen = set()


def say(text):
    print(f"[{time.monotonic() - started:7.3f}] {text}", flush=True)


def call(name, path, interface, method, args=None, reply=None, connection=None):
    return (connection or bus).call_sync(
        name, path, interface, method, args, GLib.VariantType(reply) if reply else None,
        Gio.DBusCallFlags.NONE, 60000, None)


def shell_eval(script):
    ok, result = call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                      GLib.Variant("(s)", (script,)), "(bs)").unpack()
    return result if ok else f"error: {result}"


def wait_for(predicate, seconds=60):
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        answer_dialogs()
        if predicate():
            return True
        time.sleep(0.05)
    return False


def pump(seconds):
    """Runs the main loop for `seconds`, answering dialogs meanwhile."""
    wait_for(lambda: False, seconds)


# The accessibility bus, spoken to directly (org.a11y.atspi): find the dialog, press its button.
a11y = None


def a11y_bus():
    global a11y
    if a11y is None:
        address = call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                       None, "(s)").unpack()[0]
        a11y = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    return a11y


def a11y_call(name, path, interface, method, args=None, reply=None):
    return call(name, path, interface, method, args, reply, a11y_bus()).unpack()


def a11y_name(name, path):
    return a11y_call(name, path, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", ("org.a11y.atspi.Accessible", "Name")), "(v)")[0]


def a11y_children(name, path):
    return a11y_call(name, path, "org.a11y.atspi.Accessible", "GetChildren", None, "(a(so))")[0]


def has_state(name, path, state):
    words = a11y_call(name, path, "org.a11y.atspi.Accessible", "GetState", None, "(au)")[0]
    return bool(words[state // 32] & (1 << (state % 32)))


def find(name, path, wanted, depth=16):
    """The first accessible below (name, path), depth first, for which wanted(...) holds."""
    for child in a11y_children(name, path):
        if wanted(*child):
            return child
        if depth:
            found = find(*child, wanted, depth - 1)
            if found:
                return found
    return None


def actions(name, path):
    try:
        return a11y_call(name, path, "org.freedesktop.DBus.Properties", "Get",
                         GLib.Variant("(ss)", ("org.a11y.atspi.Action", "NActions")), "(v)")[0]
    except GLib.Error:
        return 0


def role(name, path):
    return a11y_call(name, path, "org.a11y.atspi.Accessible", "GetRole", None, "(u)")[0]


def press_button(name, path):
    """One step of allowing: an allowing toggle turned on, else the allowing button pressed."""
    toggle = find(name, path, lambda n, p: role(n, p) in (ROLE_CHECK_BOX, ROLE_TOGGLE_BUTTON, ROLE_SWITCH)
                  and a11y_name(n, p) in ALLOW_TOGGLES and not has_state(n, p, STATE_CHECKED)
                  and actions(n, p) > 0)
    # GTK 4.8 (GNOME 43) names a button "_Share Share", later ones "Share".
    button = toggle or find(name, path, lambda n, p: role(n, p) == ROLE_PUSH_BUTTON
                            and set(a11y_name(n, p).replace("_", "").split()) <= ALLOW_BUTTONS
                            and a11y_name(n, p) != "" and has_state(n, p, STATE_SENSITIVE))
    if not button:
        return False
    a11y_call(*button, "org.a11y.atspi.Action", "DoAction", GLib.Variant("(i)", (0,)), "(b)")
    return True


def answer_dialogs():
    titles = shell_eval("global.get_window_actors().map(a => [a.meta_window.get_stable_sequence(),"
                        " a.meta_window.get_title()])")
    if titles.startswith("error"):
        return
    for sequence, title in eval(titles):
        if title not in DIALOG_TITLES:
            continue
        if sequence not in dialogs_seen:
            dialogs_seen.add(sequence)
            say(f"DIALOG opened: '{title}'")
        try:
            for app_name, app_path in a11y_children("org.a11y.atspi.Registry",
                                                    "/org/a11y/atspi/accessible/root"):
                for window_name, window_path in a11y_children(app_name, app_path):
                    if a11y_name(window_name, window_path) == title and press_button(window_name, window_path):
                        say(f"DIALOG answered: '{title}'")
                        return
        except GLib.Error as error:
            if error.message not in errors_seen:
                errors_seen.add(error.message)
                say(f"accessibility bus: {error.message}")


# Requests: subscribe to the Response of the predictable request path, then call.
def request(interface, method, args_before, options, path=PORTAL_PATH, timeout=120):
    global tokens
    tokens += 1
    token = f"probe{tokens}"
    request_path = f"/org/freedesktop/portal/desktop/request/{sender}/{token}"
    answer = {}

    def on_response(_c, _s, _p, _i, _n, parameters):
        answer["code"], answer["results"] = parameters.unpack()

    sub = bus.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", request_path,
                               None, Gio.DBusSignalFlags.NO_MATCH_RULE, on_response)
    options = dict(options)
    options["handle_token"] = GLib.Variant("s", token)
    signature = "(" + "".join(a[0] for a in args_before) + "a{sv})"
    values = tuple(a[1] for a in args_before) + (options,)
    say(f"{method} ...")
    call(PORTAL, path, interface, method, GLib.Variant(signature, values), "(o)")
    wait_for(lambda: "code" in answer, timeout)
    bus.signal_unsubscribe(sub)
    say(f"{method} -> response {answer.get('code')} results {answer.get('results')}")
    return answer.get("code"), answer.get("results", {})


def on_shortcut_signal(_c, _s, _p, _i, signal, parameters):
    say(f"signal {signal} {parameters.unpack()}")


def create_shortcut_session(name):
    code, results = request(SHORTCUTS, "CreateSession", [],
                            {"session_handle_token": GLib.Variant("s", name)})
    return results.get("session_handle")


def bind(session, shortcut_id, trigger):
    shortcut = (shortcut_id, {"description": GLib.Variant("s", f"probe {shortcut_id}"),
                              "preferred_trigger": GLib.Variant("s", trigger)})
    return request(SHORTCUTS, "BindShortcuts", [("o", session), ("a(sa{sv})", [shortcut]),
                                                ("s", "")], {})


def list_shortcuts(session):
    return request(SHORTCUTS, "ListShortcuts", [("o", session)], {})


def close(session):
    call(PORTAL, session, "org.freedesktop.portal.Session", "Close", None, None)
    say(f"closed {session}")


def grabbed(xkb_keycode):
    return shell_eval(f"global.display.get_keybinding_action({xkb_keycode}, 0)")


class Keyboard:
    def __init__(self):
        self.connection = Gio.DBusConnection.new_for_address_sync(
            Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None),
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        self.session = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                            "org.gnome.Mutter.RemoteDesktop", "CreateSession", None, "(o)",
                            self.connection).unpack()[0]
        call("org.gnome.Mutter.RemoteDesktop", self.session,
             "org.gnome.Mutter.RemoteDesktop.Session", "Start", None, None, self.connection)

    def tap(self, key):
        for pressed in (True, False):
            call("org.gnome.Mutter.RemoteDesktop", self.session,
                 "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode",
                 GLib.Variant("(ub)", (key, pressed)), None, self.connection)
        say(f"tapped key {key}")


def register_app_id():
    applications = os.path.expanduser("~/.local/share/applications")
    os.makedirs(applications, exist_ok=True)
    with open(f"{applications}/{APP_ID}.desktop", "w") as entry:
        entry.write(f"[Desktop Entry]\nType=Application\nName=Probe\nExec={sys.executable}\n")
    call(PORTAL, PORTAL_PATH, "org.freedesktop.host.portal.Registry", "Register",
         GLib.Variant("(sa{sv})", (APP_ID, {})), None)
    say(f"registered as {APP_ID}")


def main():
    say(f"shell {shell_eval('Config.PACKAGE_VERSION')}")
    register_app_id()
    for signal in ("ShortcutsChanged", "Activated", "Deactivated"):
        bus.signal_subscribe(PORTAL, SHORTCUTS, signal, PORTAL_PATH, None,
                             Gio.DBusSignalFlags.NONE, on_shortcut_signal)
    keyboard = Keyboard()

    say("== first session: bind F9")
    first = create_shortcut_session("probe_a")
    bind(first, "toggle", "F9")
    list_shortcuts(first)
    say(f"F9 grabbed: {grabbed(75)}")
    keyboard.tap(KEY_F9)
    pump(1)

    say("== the same session binds again")
    bind(first, "toggle", "F9")
    keyboard.tap(KEY_F9)
    pump(1)

    say("== a second session binds Escape, then closes")
    second = create_shortcut_session("probe_b")
    bind(second, "cancel", "Escape")
    say(f"Escape grabbed: {grabbed(9)}")
    keyboard.tap(KEY_ESC)
    pump(1)
    close(second)
    pump(1)
    say(f"Escape grabbed after close: {grabbed(9)}")

    say("== a new session binds Escape again (granted before)")
    third = create_shortcut_session("probe_c")
    bind(third, "cancel", "Escape")
    say(f"Escape grabbed: {grabbed(9)}")
    close(third)
    pump(1)
    say(f"Escape grabbed after close: {grabbed(9)}")

    say("== the first session closes")
    close(first)
    pump(1)
    say(f"F9 grabbed after close: {grabbed(75)}")

    say("== RemoteDesktop: keyboard, persist until revoked")
    token = None
    for attempt in (1, 2):
        code, results = request("org.freedesktop.portal.RemoteDesktop", "CreateSession", [],
                                {"session_handle_token": GLib.Variant("s", f"probe_rd{attempt}")})
        session = results.get("session_handle")
        options = {"types": GLib.Variant("u", 1), "persist_mode": GLib.Variant("u", 2)}
        if token:
            options["restore_token"] = GLib.Variant("s", token)
        request("org.freedesktop.portal.RemoteDesktop", "SelectDevices", [("o", session)], options)
        code, results = request("org.freedesktop.portal.RemoteDesktop", "Start",
                                [("o", session), ("s", "")], {})
        token = results.get("restore_token", token)
        say(f"attempt {attempt}: restore_token {'given' if 'restore_token' in results else 'none'}")
        close(session)
        pump(1)
    say(f"dialogs opened: {len(dialogs_seen)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
