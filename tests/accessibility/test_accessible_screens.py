#!/usr/bin/python3
"""Every screen of the real window as a screen reader finds it, through AT-SPI.

A phone pairs with curl and sends a file, and a second file is still on its way; then each screen
is opened (the pairing screen with both its cards, the phone's screen, the settings, the log) and
read: every control that takes the keyboard or offers an action has a name; each kind of control
has its role (the table below), the destination shown and the phone open are selected; Tab visits
the controls in the order they stand on the screen, as the focus events that screen readers
follow tell it. The file received is heard as it arrives; the upload under way tells how far it
is as a value; the switch of the settings says whether it is on, and its action turns it on as a
click does, for real.

  test_accessible_screens.py --program PATH
"""

import glob
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accessible_lab import (PHONE_NAME, Lab, Report, Skipped, arguments, check,  # noqa: E402
                            in_own_session, raising, wait_for)

# The role AT-SPI gives each kind of control.
ROLES = {
    "destination": "page tab",
    "destinations": "page tab list",
    "tab": "page tab",
    "phones": "list",
    "phone": "list item",
    "menu button": "push button",
    "button": "push button",
    "files": "list",
    "file": "list item",
    "heading": "heading",
    "switch": "check box",
    "field": "text",
    "choice": "combo box",
    "statistic": "label",
    "code": "image",
    "status dot": "image",
    "progress": "progress bar",
    "message": "notification",
    "log": "table",
    "choice": "combo box",
}

SIDEBAR = [("destinations", ""), ("destination", "Devices"), ("destination", "Pair New Device"),
           ("destination", "Settings"), ("destination", "Log"), ("phones", "Paired devices"),
           ("phone", PHONE_NAME), ("menu button", f"More options for {PHONE_NAME}")]

# What each screen shows, besides the sidebar, and which destination is selected there.
SCREENS = {
    "pairing": ("Pair New Device", [
        ("heading", "Pair a New Device"), ("code", "Pairing code for the phone app"),
        ("button", "No app? Send from the phone's browser"), ("status dot", "Server running")]),
    "browser card": ("Pair New Device", [
        ("heading", "Pair a New Device"), ("code", "Link code for the phone's browser"),
        ("button", "Use the Tessaril app instead")]),
    "phone": ("Devices", [
        ("heading", PHONE_NAME), ("button", "Copy device ID"),
        ("button", "Re-pair this device (keeps its history)"), ("button", "Remove device"),
        ("tab", "Recent Transfers"), ("tab", "All Files"), ("choice", "Arrival"),
        ("statistic", "RECEIVED TODAY: 1"),
        ("statistic", "TOTAL TRANSFERS: 1"), ("statistic", "DATA RECEIVED: 5 B"),
        ("progress", "big.bin"), ("button", "Cancel big.bin"), ("files", "Received files"),
        ("file", "notes.txt"), ("status dot", "Server running"),
        ("message", f"Received notes.txt from {PHONE_NAME}")]),
    "settings": ("Settings", [
        ("heading", "Settings"), ("field", "Device Display Name"), ("field", "Download Folder"),
        ("button", "Choose…"), ("field", "Port"), ("field", "Max File Size (MB)"),
        ("choice", "Don't sort"), ("switch", "Launch at Login"),
        ("switch", "Copy received texts to the clipboard"), ("button", "Save Settings"),
        ("button", "Remove Phones Not Seen for 30 Days"), ("button", "Reset Pairing")]),
    "log": ("Log", [
        ("heading", "Log"), ("button", "Copy"), ("button", "Show File"), ("button", "Clear"),
        ("log", "Log entries"), ("status dot", "Server running")]),
}

# Where Tab goes from "Devices", through the sidebar, on each screen, and back to "Devices".
SIDEBAR_STOPS = [("page tab", "Pair New Device"), ("page tab", "Settings"), ("page tab", "Log"),
                 ("list item", PHONE_NAME)]
STOPS = {
    "pairing": [("push button", "No app? Send from the phone's browser")],
    "phone": [("push button", "Copy device ID"),
              ("push button", "Re-pair this device (keeps its history)"),
              ("push button", "Remove device"), ("page tab", "Recent Transfers"),
              ("page tab", "All Files"), ("combo box", "Arrival"),
              ("push button", "Cancel big.bin"),
              ("list item", "notes.txt"), ("push button", "~/Downloads")],
    "settings": [("text", "Device Display Name"), ("text", "Download Folder"),
                 ("push button", "Choose…"), ("text", "Port"), ("text", "Max File Size (MB)"),
                 ("combo box", "Don't sort"), ("check box", "Launch at Login"),
                 ("check box", "Copy received texts to the clipboard"),
                 ("push button", "Save Settings"),
                 ("push button", "Reset Pairing")],
    "log": [("push button", "Copy"), ("push button", "Show File"), ("push button", "Clear"),
            ("table", "Log entries")],
}

# Actions that AT-SPI gives every object with a value, a scroll bar's too: not a control's own.
VALUE_ACTIONS = {"Increase", "Decrease"}


class Screens:
    """The screens of one program, read one after the other."""

    def __init__(self, lab):
        self.lab = lab
        self.window = lab.window
        # The upload still on its way while the phone's screen is read.
        self.slow = None

    def read(self, screen, extra=()):
        """Checks what the screen shows against its table; the snapshot."""
        selected_destination, expected = SCREENS[screen]
        window = self.window
        expected = SIDEBAR + expected + list(extra)

        def complete():
            nodes = window.snapshot()
            shown = {(role, name) for role, name, _ in nodes}
            return nodes if all((ROLES[kind], name) in shown for kind, name in expected) else None
        nodes = wait_for(complete)
        if not nodes:
            nodes = window.snapshot()
            shown = {(role, name) for role, name, _ in nodes}
            missing = [f"{kind} {name!r} ({ROLES[kind]})" for kind, name in expected
                       if (ROLES[kind], name) not in shown]
            check(False, f"{screen}: not found: {', '.join(missing)}; it shows "
                  + "; ".join(f"{role} {name!r}" for role, name in sorted(shown)))

        unnamed = []
        frames = []
        for role, name, node in nodes:
            states = window.states(node)
            own_actions = set(window.actions(node)) - VALUE_ACTIONS
            if ("focusable" in states or own_actions) and not name.strip():
                unnamed.append(f"{role} with {sorted(own_actions)}")
            if role == "frame" and name != "Tessaril":
                frames.append(name)
            check(role != "filler" or not ("focusable" in states or own_actions),
                  f"{screen}: a control without a role: filler {name!r} {sorted(own_actions)}")
        check(not unnamed, f"{screen}: controls without a name: {', '.join(unnamed)}")
        check(not frames, f"{screen}: boxes told as windows (frame): {frames}")

        selected = [name for role, name, node in nodes
                    if role == "page tab" and "selected" in window.states(node)
                    and name in ("Devices", "Pair New Device", "Settings", "Log")]
        check(selected == [selected_destination],
              f"{screen}: the selected destinations are {selected}")
        return nodes

    def tab_walk(self, screen, extra_stops=None):
        """Tab from "Devices" through the screen and back, as screen readers hear it."""
        window = self.window
        stops = SIDEBAR_STOPS + (extra_stops if extra_stops is not None else STOPS[screen]) \
            + [("page tab", "Devices")]
        check(window.act("page tab", "Devices", "SetFocus"), "Devices cannot take the keyboard")
        check(window.hears("focused", "page tab", "Devices"), "Devices did not take the keyboard")
        visited = []
        for _ in stops:
            window.heard.clear()
            check(self.lab.desktop.tool(["xdotool", "key", "--clearmodifiers", "Tab"]) is not None,
                  "xdotool could not press Tab")
            wait_for(lambda: any(entry[0] == "focused" for entry in window.heard) or
                     window.pump(0.05))
            # A list tells of itself, then of its row.
            window.pump(0.2)
            focused = [(role, name) for kind, role, name, _ in window.heard if kind == "focused"]
            visited.append(focused[-1] if focused else ("nothing", ""))
        check(visited == stops, f"{screen}: Tab visits {visited}, not {stops}")


    # ---- The cases, in the order they run, on one program -----------------------------------

    def pairingScreen(self):
        check(self.window.act("page tab", "Pair New Device", "Press"), "no Pair New Device")
        self.read("pairing")
        self.tab_walk("pairing")

    def browserCard(self):
        window = self.window
        check(window.act("push button", "No app? Send from the phone's browser", "Press"),
              "no switch to the browser card")
        shown = {(role, name) for role, name, _ in self.read("browser card")}
        # What the card offers depends on this computer's addresses: a choice of them where it
        # has several, the link where it has one at all.
        stops = [("push button", "Use the Tessaril app instead")] + [
            stop for stop in (("combo box", "Address"), ("text", "Link"), ("push button", "Copy"))
            if stop in shown]
        self.tab_walk("browser card", stops)
        check(window.act("push button", "Use the Tessaril app instead", "Press"),
              "no way back to the app's card")

    def receivedFileIsHeard(self):
        check(self.lab.phone.send("notes.txt", 5) == 200, "the phone could not send notes.txt")
        check(self.window.hears("showing", "notification",
                                f"Received notes.txt from {PHONE_NAME}"),
              "nothing was heard of the file received")

    def phoneScreen(self):
        window = self.window
        self.slow = self.lab.phone.start_slow_send("big.bin", 20 * 1024 * 1024)
        check(window.act("list item", PHONE_NAME, "Press"), "the phone cannot be opened")
        states = {(role, name): window.states(node) for role, name, node in self.read("phone")}
        check("selected" in states[("list item", PHONE_NAME)], "the open phone is not selected")
        check("selected" in states[("page tab", "Recent Transfers")]
              and "selected" not in states[("page tab", "All Files")],
              "the tab shown is not the selected one")
        first = window.value(window.find("progress bar", "big.bin"))
        check(first and first[1] < first[2] and first[1] <= first[0] <= first[2],
              f"the upload's progress is no value in a range: {first}")
        check(wait_for(lambda: window.value(window.find("progress bar", "big.bin"))[0] > first[0],
                       10), "the upload's progress does not move on")
        self.tab_walk("phone")

    def settingsScreen(self):
        window = self.window
        check(window.act("page tab", "Settings", "Press"), "no Settings")
        self.read("settings")
        check("checked" not in window.states(window.find("check box", "Launch at Login")),
              "launch at login is on at first")
        self.tab_walk("settings")
        # Its action asks for the change, as a click does, and the switch follows it.
        check(window.act("check box", "Launch at Login", "Toggle"), "the switch has no Toggle")
        autostart = os.path.join(self.lab.program.home, ".config", "autostart", "*.desktop")
        check(wait_for(lambda: glob.glob(autostart)), "no autostart entry was written")
        check(wait_for(lambda: "checked" in window.states(
            window.find("check box", "Launch at Login"))), "the switch does not say it is on")
        copy_texts = "Copy received texts to the clipboard"
        check(window.act("check box", copy_texts, "Toggle"), "the texts' switch has no Toggle")
        check(wait_for(lambda: "checked" in window.states(window.find("check box", copy_texts))),
              "the texts' switch does not say it is on")

    def logScreen(self):
        check(self.window.act("page tab", "Log", "Press"), "no Log")
        self.read("log")
        self.tab_walk("log")


CASES = ["pairingScreen", "browserCard", "receivedFileIsHeard", "phoneScreen", "settingsScreen",
         "logScreen"]


def main():
    binary = arguments()
    report = Report("TestAccessibleScreens")
    try:
        with Lab(binary, tools=("Xvfb", "openbox", "wmctrl", "xdotool")) as lab:
            check(lab.phone.pair() == 200, "the phone could not pair")
            check(lab.window.find("list item", PHONE_NAME), "the paired phone is not listed")
            # Tab goes to the window that is active.
            window_id = wait_for(lambda: (lab.desktop.tool(
                ["xdotool", "search", "--onlyvisible", "--pid", str(lab.program.pid), "--name",
                 "^Tessaril$"]) or "").split())
            check(window_id, "no X window of the program")
            lab.desktop.tool(["xdotool", "windowactivate", "--sync", window_id[0]])
            screens = Screens(lab)
            try:
                for name in CASES:
                    report.case(name, getattr(screens, name))
            finally:
                if screens.slow:
                    screens.slow.stop()
    except Skipped as skip:
        for name in CASES:
            report.case(name, raising(skip))
    except Exception as failure:  # the lab itself, or the program's end
        report.case("lab", raising(failure))
    return report.finish()


if __name__ == "__main__":
    sys.exit(in_own_session(main))
