#!/usr/bin/python3
"""Draws the upload page's states to PNG files for a person to look at, in a phone-sized window
(390 × 844 CSS pixels at three device pixels each), light and dark, in Chromium and WebKit, as
the real program serves it: the program in a network namespace with its window on an X server,
a phone's browser in another, paired through the browser card's QR code as the tests do it
(tests/browser). Needs root, for the namespaces.

Chromium gets a phone's screen and touch through the DevTools protocol. WebKitWebDriver has no
such emulation: MiniBrowser's window is sized to give the page a phone's width, drawn at scale 3
by GTK (GDK_SCALE), and dark through MiniBrowser's own dark mode; the page sees no touch screen.

  render_page.py --program PATH FOLDER   (scripts/screenshots --browser runs it)
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "browser"))

from browser_lab import (COMPUTER_ADDRESS, AccessibleWindow, LabError, NetworkLab,  # noqa: E402
                         Program, XDesktop, make_large_file, read_card_url)

STATES = ("first-visit", "pairing-failed", "ready", "sending", "done", "error", "removed")
# The upload limit the program is set to, so that one file is refused for its size.
LIMIT_MB = 50


def random_file(folder, name, size):
    path = os.path.join(folder, name)
    with open(path, "wb") as target:
        target.write(os.urandom(size))
    return path


class Renderer:
    def __init__(self, program_binary, out):
        self.out = out
        self.work = tempfile.mkdtemp(prefix="tessaril-page-screenshots-")
        self.lab = NetworkLab()
        # Room for MiniBrowser's window at scale 3 beside the program's.
        self.desktop = XDesktop(self.work, size=(1400, 2800))
        self.program_binary = program_binary
        self.program = None
        self.window = None
        self.written = []
        files = os.path.join(self.work, "files")
        os.makedirs(files)
        self.photo = random_file(files, "Strand 🌅 Sommer.jpg", 2_400_000)
        self.report = random_file(files, "report.pdf", 180_000)
        self.long = random_file(files, "Quarterly report with a rather long name for its contents "
                                       "final v2.pdf", 800_000)
        self.video = make_large_file(os.path.join(files, "Holiday video.mov"), 40 * 1024 * 1024)
        self.too_big = make_large_file(os.path.join(files, "disk image.iso"),
                                       (LIMIT_MB + 10) * 1024 * 1024)
        self.note = random_file(files, "notes.txt", 1200)

    def start(self):
        why = self.lab.create() or self.desktop.start() or AccessibleWindow.start_registry()
        if why:
            raise LabError(why)
        self.program = Program(self.program_binary, self.lab, self.desktop,
                               os.path.join(self.work, "computer"),
                               settings={"max_file_size_mb": LIMIT_MB})
        self.program.start()
        self.window = AccessibleWindow(self.desktop, self.program.pid)

    def stop(self):
        if self.program:
            self.program.stop()
        self.lab.throttle_phone(None)
        self.desktop.stop()
        self.lab.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def shoot(self, page, engine, scheme, state, row=None):
        """Captures what the phone's screen shows: the top of the page, or the middle of the
        list around the file `row`, where a user would scroll to see it."""
        page.script("var rows = document.querySelectorAll('#file-list li.file');"
                    "var name = arguments[0];"
                    "if (name === null) { window.scrollTo(0, 0); return; }"
                    "for (var i = 0; i < rows.length; ++i)"
                    "  if (rows[i].querySelector('.file-name').textContent === name)"
                    "    rows[i].scrollIntoView({block: 'center'});", row)
        # Fonts and images settle a moment after the text changed; nothing in the page says when.
        time.sleep(0.4)
        path = os.path.join(self.out, f"{engine}-{scheme}-{state}.png")
        with open(path, "wb") as png:
            png.write(page.driver.get_screenshot_as_png())
        self.written.append(path)

    def card_url(self, used=None):
        if not self.window.show_browser_card():
            raise LabError("no switch to the browser card in the window")
        url = read_card_url(self.desktop, self.program.window, self.work, differing_from=used)
        if not url:
            raise LabError("the window shows no QR code with the page's address")
        return url

    def render(self, engine, scheme, start_browser):
        from page import INVALID_CODE, NO_CODE, REMOVED, SENDING_TO, Page
        origin = f"https://{COMPUTER_ADDRESS}:{self.program.port}"
        ready = SENDING_TO.format("Studio PC")
        folder = tempfile.mkdtemp(prefix=f"{engine}-{scheme}-", dir=self.work)
        with self.lab.inside_phone():
            browser = start_browser(folder, scheme == "dark")
            try:
                page = Page(browser.driver)
                page.open(origin + "/")
                expect(page.wait_status(NO_CODE) == NO_CODE, "first visit", page)
                self.shoot(page, engine, scheme, "first-visit")

                url = self.card_url()
                page.open(url)
                expect(page.wait_status(ready) == ready, "ready", page)
                self.shoot(page, engine, scheme, "ready")

                # A slow link keeps the large file on its way while the small ones arrive.
                self.lab.throttle_phone("8mbit")
                try:
                    page.choose([self.photo, self.report, self.long, self.video])
                    page.wait_rows(lambda rows: any(
                        r["name"] == "Holiday video.mov" and r["state"] == "sending"
                        and r["progress"] >= 15 for r in rows), 90)
                    self.shoot(page, engine, scheme, "sending", row="Holiday video.mov")
                finally:
                    self.lab.throttle_phone(None)
                rows = page.wait_rows(lambda rows: all(r["state"] == "done" for r in rows), 120)
                expect(all(r["state"] == "done" for r in rows), "done", page)
                self.shoot(page, engine, scheme, "done")

                page.choose([self.too_big])
                page.wait_rows(lambda rows: any(r["name"] == "disk image.iso"
                                                and r["state"] == "failed" for r in rows), 60)
                self.shoot(page, engine, scheme, "error", row="disk image.iso")

                expect(self.window.remove_device(self.program.window, paired_name(self.program)),
                       "removed in the window", page)
                page.choose([self.note])
                expect(page.wait_status(REMOVED) == REMOVED, "removed", page)
                self.shoot(page, engine, scheme, "removed")

                # The code traded at first, offered again while the card shows a new one.
                self.card_url(used=url)
                page.open(url)
                expect(page.wait_status(INVALID_CODE) == INVALID_CODE, "used code", page)
                self.shoot(page, engine, scheme, "pairing-failed")
            finally:
                browser.quit()


def paired_name(program):
    """The name the program gave the browser that paired last, as its log says."""
    import re
    return re.findall(r'paired browser "([^"]*)"', program.log())[-1]


def expect(condition, state, page):
    if not condition:
        raise LabError(f"the page did not reach the state {state}: {page.status()!r}, "
                       f"{page.rows()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("folder")
    parser.add_argument("engines", nargs="*", default=["chromium", "webkit"])
    arguments = parser.parse_args()
    import engines
    os.makedirs(arguments.folder, exist_ok=True)
    starters = {
        "chromium": lambda folder, dark: engines.start_chromium(folder, phone=True, dark=dark),
        "webkit": lambda folder, dark: engines.start_webkit(folder, renderer.desktop.display,
                                                            phone=True, dark=dark),
    }
    renderer = Renderer(arguments.program, arguments.folder)
    failed = False
    try:
        renderer.start()
        for engine in arguments.engines:
            for scheme in ("light", "dark"):
                try:
                    renderer.render(engine, scheme, starters[engine])
                except (LabError, engines.EngineMissing) as failure:
                    print(f"{engine}, {scheme}: {failure}", file=sys.stderr)
                    failed = True
    except LabError as failure:
        print(failure, file=sys.stderr)
        failed = True
    finally:
        renderer.stop()
    print(f"{len(renderer.written)} captures of the page")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
