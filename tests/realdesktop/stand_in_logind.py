#!/usr/bin/env python3
"""A stand-in for systemd-logind on the private system bus of gnome_session.sh.

Measured on GNOME 48: the shell itself asks logind nothing here (without /run/systemd/seats it
keeps its own dummy login manager, and mutter's headless back end takes no seat); it only listens
for PrepareForSleep, which never comes. The settings daemon's media keys read the manager's
properties and take two inhibitor locks (the power keys, sleep) at start. Those are answered;
every call is logged, and any other is refused so that a new need shows in logind.log.
"""
import os
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.login1"


def log(text):
    print(text, flush=True)


def reply(connection, message, body):
    answer = message.new_method_reply()
    if body is not None:
        answer.set_body(body)
    connection.send_message(answer, Gio.DBusSendMessageFlags.NONE)


def refuse(connection, message, text):
    answer = message.new_method_error_literal("org.freedesktop.DBus.Error.UnknownMethod", text)
    connection.send_message(answer, Gio.DBusSendMessageFlags.NONE)


def inhibit(connection, message):
    # The lock is held as long as the caller keeps its end of a pipe open.
    ours, theirs = os.pipe()
    held.append(ours)
    fds = Gio.UnixFDList.new()
    fds.append(theirs)
    os.close(theirs)
    answer = message.new_method_reply()
    answer.set_body(GLib.Variant("(h)", (0,)))
    answer.set_unix_fd_list(fds)
    connection.send_message(answer, Gio.DBusSendMessageFlags.NONE)


held = []


def answer(connection, message):
    interface, member = message.get_interface(), message.get_member()
    if (interface, member) == ("org.freedesktop.DBus.Properties", "GetAll"):
        reply(connection, message, GLib.Variant("(a{sv})", ({},)))
    elif (interface, member) == ("org.freedesktop.login1.Manager", "Inhibit"):
        inhibit(connection, message)
    else:
        refuse(connection, message, f"{interface}.{member} is not served here")
    return False


def on_message(connection, message, incoming):
    if not incoming or message.get_message_type() != Gio.DBusMessageType.METHOD_CALL:
        return message
    if message.get_destination() not in (NAME, connection.get_unique_name()):
        return message
    path, interface, member = message.get_path(), message.get_interface(), message.get_member()
    body = message.get_body()
    log(f"call {path} {interface}.{member} {body.print_(True) if body else '()'}")
    # Filters run on GDBus's worker thread: answer from the main loop.
    GLib.idle_add(answer, connection, message)
    return None


def main():
    connection = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    connection.add_filter(on_message)
    owned = connection.call_sync(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        GLib.Variant("(su)", (NAME, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if owned.unpack()[0] != 1:
        log(f"could not own {NAME}")
        return 1
    log(f"serving {NAME}")
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
