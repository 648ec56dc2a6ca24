#!/usr/bin/python3
"""A phone paired and its file found with nothing but the window's accessibility interface.

As a screen reader's user would, through AT-SPI's actions and text alone (no pointer, no keys):
the pairing screen is opened; a phone pairs (curl), is heard of, and shows in the list; it sends a
file, which is heard of too; the phone is opened, then the file's menu through the file's own
action, whose items all show, and one of them is chosen; then the phone is renamed through its
menu button and the dialog's text field.

  test_accessible_flow.py --program PATH
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from accessible_lab import (PHONE_NAME, Lab, Report, Skipped, arguments, check,  # noqa: E402
                            in_own_session, raising, wait_for)

FILE_MENU = ["Open", "Show in Folder", "Copy Path", "Remove from List"]
PHONE_MENU = ["Rename", "Delete"]


def opened_menu(window):
    """The popup menu that opened, and the names of its items in order."""
    menu = window.focused_menu()
    check(menu and menu.getRoleName() == "popup menu", "no menu took the keyboard")
    return menu, [menu.getChildAtIndex(index).name for index in range(menu.childCount)
                  if menu.getChildAtIndex(index).getRoleName() == "menu item"]


def flow(lab):
    window = lab.window

    # The pairing screen, with the code a phone scans.
    check(window.act("page tab", "Pair New Device", "Press"), "no Pair New Device")
    check(wait_for(lambda: "selected" in window.states(
        window.find("page tab", "Pair New Device"))), "Pair New Device is not the one selected")
    check(window.find("image", "Pairing code for the phone app"), "no pairing code")

    # A phone pairs: the window says so, and lists it.
    check(lab.phone.pair() == 200, "the phone could not pair")
    check(window.hears("showing", "notification", f"Paired with {PHONE_NAME}"),
          "nothing was heard of the pairing")
    check(window.find("list item", PHONE_NAME), "the paired phone is not listed")

    # It sends a file, and the window says so too.
    check(lab.phone.send("notes.txt", 5) == 200, "the phone could not send notes.txt")
    check(window.hears("showing", "notification", f"Received notes.txt from {PHONE_NAME}"),
          "nothing was heard of the file received")

    # Its screen, opened from its row.
    check(window.act("list item", PHONE_NAME, "Press"), "the phone's row cannot be pressed")
    check(window.find("heading", PHONE_NAME), "the phone's screen did not open")
    check("selected" in window.states(window.find("list item", PHONE_NAME)),
          "the open phone is not the one selected")

    # The file's menu, opened by the file's own action, shows all its items; the last removes
    # the file from the list, not from the disk.
    window.heard.clear()
    check(window.act("list item", "notes.txt", "ShowMenu"), "the file has no menu action")
    menu, items = opened_menu(window)
    check(items == FILE_MENU, f"the file's menu shows {items}")
    check(window.press_in(menu, "menu item", "Remove from List"),
          "Remove from List cannot be pressed")
    check(window.lacks("list item", "notes.txt"), "the file is still listed")
    check(os.path.exists(os.path.join(lab.program.downloads, "notes.txt")),
          "the file went from the disk")

    # The phone's menu button, then its Rename, and the name typed into the dialog's field.
    window.heard.clear()
    check(window.act("push button", f"More options for {PHONE_NAME}", "Press"),
          "the phone's menu button cannot be pressed")
    menu, items = opened_menu(window)
    check(items == PHONE_MENU, f"the phone's menu shows {items}")
    check(window.press_in(menu, "menu item", "Rename"), "Rename cannot be pressed")
    field = window.find("text", "Device name")
    check(field, "the rename dialog has no field named Device name")
    check(field.queryEditableText().setTextContents("Kitchen Pixel"), "the name cannot be typed")
    check(window.act("push button", "Save", "Press"), "the dialog's Save cannot be pressed")
    check(window.find("list item", "Kitchen Pixel"), "the phone is not listed under its new name")
    check(window.find("heading", "Kitchen Pixel"), "the phone's screen keeps the old name")


def main():
    binary = arguments()
    report = Report("TestAccessibleFlow")
    try:
        with Lab(binary) as lab:
            report.case("pairReceiveAndOpenByActionsAlone", lambda: flow(lab))
    except Skipped as skip:
        report.case("pairReceiveAndOpenByActionsAlone", raising(skip))
    except Exception as failure:  # the lab itself, or the program's end
        report.case("lab", raising(failure))
    return report.finish()


if __name__ == "__main__":
    sys.exit(in_own_session(main))
