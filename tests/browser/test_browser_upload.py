#!/usr/bin/python3
"""The upload page in real browser engines, against the real program.

The program runs in a network namespace of its own, its window on an X server; a phone's browser
runs in a second namespace on the same link. The window is read and driven through its
accessibility tree and the keyboard, as a screen reader's user drives it; the browser card's QR
code is read from a capture of the window, and the browser opens the address in it, as a phone's
camera would. Then, in each engine (a row each; Firefox only when asked for, see engines.py):
the page pairs and the browser shows in the sidebar; three files arrive byte for byte under the
names the page reports; a text typed into the box arrives as a file; an upload cancelled on the
page leaves nothing; a page of another origin cannot send; a browser removed in the window is
told so at its next send; a code used once, and one that expired, are refused while the card
shows a valid one, which then pairs; axe-core finds nothing
serious or critical in any of the page's states.

Prints what Qt Test prints (PASS, SKIP, FAIL! with their places), so that tests/run_test and CTest
show skipped rows as Qt tests' are shown.

  test_browser_upload.py --program PATH --work FOLDER [ENGINE...]
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from browser_lab import (COMPUTER_ADDRESS, COMPUTER_NAME, AccessibleWindow,  # noqa: E402
                         LabError, NetworkLab, Process, Program, XDesktop, make_large_file, read_card_url,
                         sha256_of, wait_for)

TEST = "TestBrowserUpload"
HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))

# How long the test's program keeps a code valid: long enough for a page to be opened from it
# on a slow machine, short enough to watch one expire.
CODE_LIFETIME = 20
BIG_SIZE = 200 * 1024 * 1024
# The upload that is cancelled goes through a link slowed down to this, so that it is still on
# its way when the page cancels it.
SLOW_LINK = "16mbit"
CANCELLED_SIZE = 64 * 1024 * 1024
# WebKitGTK keeps the connection of a cancelled upload open: the program gives such an upload up
# when no body has come for a minute (its body stall limit), and a little later than that at most.
STALLED_BODY = 90
URL_PATTERN = re.compile(r"^https://([0-9.]+):(\d+)/#([A-Za-z0-9_-]{22})$")


class Failed(Exception):
    """A check that did not hold."""


class Skipped(Exception):
    """A row that cannot run here, with the reason."""


def check(condition, message):
    if not condition:
        raise Failed(message)


def place(trace):
    """The place in the tests' own files where a failure happened, as Qt Test prints it."""
    frames = [frame for frame in traceback.extract_tb(trace)
              if os.path.abspath(frame.filename).startswith(HERE) and frame.name != "check"]
    frame = frames[-1] if frames else traceback.extract_tb(trace)[-1]
    return f"   Loc: [{os.path.relpath(frame.filename, SOURCE_ROOT)}({frame.lineno})]"


class Report:
    """Qt Test's lines for each row."""

    def __init__(self):
        self.passed = self.failed = self.skipped = 0
        self._started = time.monotonic()
        print(f"********* Start testing of {TEST} *********", flush=True)

    def row(self, function, row, body):
        name = f"{TEST}::{function}({row})"
        started = time.monotonic()
        try:
            body()
        except Skipped as skip:
            self.skipped += 1
            print(f"SKIP   : {name} {skip}\n{place(skip.__traceback__)}", flush=True)
            return
        except Failed as failure:
            self.failed += 1
            print(f"FAIL!  : {name} {failure}\n{place(failure.__traceback__)}", flush=True)
            return
        except Exception as failure:  # a fault of the lab or of a driver fails the row too
            self.failed += 1
            detail = "".join(traceback.format_exception(failure)).rstrip()
            print(f"FAIL!  : {name} {type(failure).__name__}: {failure}\n{detail}\n"
                  f"{place(failure.__traceback__)}", flush=True)
            return
        self.passed += 1
        print(f"PASS   : {name} ({time.monotonic() - started:.0f} s)", flush=True)

    def skip_all(self, function, rows, reason):
        for row in rows:
            self.skipped += 1
            print(f"SKIP   : {TEST}::{function}({row}) {reason}\n"
                  f"   Loc: [{os.path.relpath(__file__, SOURCE_ROOT)}(1)]", flush=True)

    def fail_all(self, function, rows, reason):
        for row in rows:
            self.failed += 1
            print(f"FAIL!  : {TEST}::{function}({row}) {reason}\n"
                  f"   Loc: [{os.path.relpath(__file__, SOURCE_ROOT)}(1)]", flush=True)

    def finish(self):
        elapsed = int((time.monotonic() - self._started) * 1000)
        print(f"Totals: {self.passed} passed, {self.failed} failed, {self.skipped} skipped, "
              f"0 blacklisted, {elapsed}ms", flush=True)
        print(f"********* Finished testing of {TEST} *********", flush=True)
        return 1 if self.failed else 0


# ---- Another origin ----------------------------------------------------------------------------

ATTACK_PAGE = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Another site</title></head>
<body><main><h1>Another site</h1><pre id="outcome"></pre></main>
<script>
// What a page of another origin can do with the upload address, even knowing the credential.
var query = new URLSearchParams(location.search);
var target = query.get("target");
function attempt(label, init) {
    return fetch(target, init).then(function (response) {
        return label + ": answered " + response.status + " " + response.type;
    }, function (error) {
        return label + ": refused (" + error.name + ")";
    });
}
Promise.all([
    attempt("with the credential", {method: "POST", body: "stolen",
        headers: {"Authorization": "Bearer " + query.get("credential"),
                  "X-Device-Id": query.get("device"), "X-Filename": "stolen.txt"}}),
    attempt("without a preflight", {method: "POST", mode: "no-cors", body: "stolen",
        headers: {"Content-Type": "text/plain"}}),
]).then(function (outcomes) {
    document.getElementById("outcome").textContent = outcomes.join("\\n");
});
</script></body></html>
"""


def start_other_origin(lab, folder, port):
    """A plain web server on another port of the computer's address: another origin."""
    site = os.path.join(folder, "other-site")
    os.makedirs(site)
    with open(os.path.join(site, "attack.html"), "w", encoding="utf-8") as page:
        page.write(ATTACK_PAGE)
    server = Process(lab.exec_in(lab.computer) + [
        sys.executable, "-m", "http.server", str(port), "--bind", COMPUTER_ADDRESS, "--directory",
        site], log_path=os.path.join(folder, "other-site.log"))
    return server


# ---- The rows ----------------------------------------------------------------------------------


class Files:
    """The files the phone sends, made once for every engine."""

    def __init__(self, folder):
        self.folder = os.path.join(folder, "phone-files")
        os.makedirs(self.folder)
        self.big = make_large_file(os.path.join(self.folder, "Holiday video.mov"), BIG_SIZE)
        self.emoji = self._random("Strand 🌅 Sommer.jpg", 300_000)
        self.colliding = self._random("report.pdf", 50_000)
        self.cancelled = make_large_file(os.path.join(self.folder, "cancel-me.bin"),
                                         CANCELLED_SIZE)
        self.late = self._random("after-removal.txt", 1000)
        self.hashes = {path: sha256_of(path) for path in (self.big, self.emoji, self.colliding)}

    def _random(self, name, size):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as target:
            target.write(os.urandom(size))
        return path


class Row:
    """One engine, from pairing to a code refused."""

    def __init__(self, env, engine_name, start_engine):
        self.env = env
        self.engine_name = engine_name
        self.start_engine = start_engine

    def __call__(self):
        env = self.env
        folder = tempfile.mkdtemp(prefix=f"{self.engine_name}-", dir=env.folder)
        program = Program(env.program_binary, env.lab, env.desktop, folder,
                          ["--code-lifetime", str(CODE_LIFETIME)])
        # A file of the user's that a sent file's name meets.
        existing = os.path.join(program.downloads, "report.pdf")
        with open(existing, "wb") as target:
            target.write(b"the user's own report")
        browser = None
        other_site = None
        try:
            with env.lab.inside_phone():
                try:
                    browser = self.start_engine(folder)
                except env.engine_missing as missing:
                    raise Skipped(str(missing)) from missing
            program.start()
            other_site = start_other_origin(env.lab, folder, program.port + 100)
            with env.lab.inside_phone():
                self._run(program, browser, folder, existing, program.port + 100)
        finally:
            if browser:
                with env.lab.inside_phone():
                    browser.quit()
            if other_site:
                other_site.stop()
            env.lab.throttle_phone(None)
            status = program.stop()
            shutil.rmtree(folder, ignore_errors=True)
        check(status == 0, f"the program ended with {status}")

    def _run(self, program, browser, folder, existing, other_port):
        from page import INVALID_CODE, NO_CODE, REMOVED, SENDING_TO, Page
        env = self.env
        window = AccessibleWindow(env.desktop, program.pid)
        page = Page(browser.driver, env.axe)
        origin = f"https://{COMPUTER_ADDRESS}:{program.port}"
        ready = SENDING_TO.format(COMPUTER_NAME)

        # A first visit without a code says how to pair.
        page.open(origin + "/")
        check(page.wait_status(NO_CODE) == NO_CODE, f"first visit: {page.status()!r}")
        page.check_accessibility("first visit")

        # The page trades the code in the card's QR code, forgets it, and says where it sends;
        # the browser shows in the sidebar.
        check(window.show_browser_card(), "no switch to the browser card in the window")
        url = read_card_url(env.desktop, program.window, folder)
        check(url, "the window shows no QR code with the page's address")
        match = URL_PATTERN.match(url)
        check(match and match.group(1) == COMPUTER_ADDRESS and int(match.group(2)) == program.port,
              f"the QR code's address is not the page's on this link: {url}")
        page.open(url)
        check(page.wait_status(ready) == ready, f"after the code: {page.status()!r}")
        check(page.location() == origin + "/", f"the code stayed in the address: {page.location()}")
        pairing = page.pairing()
        check(pairing, "the page kept no pairing")
        device_id, credential = pairing
        check(program.wait_for_log('paired browser "'), "the log shows no paired browser")
        name = re.search(r'paired browser "([^"]*)"', program.log()).group(1)
        check(window.shows("list item", name), f"the sidebar does not show {name}")
        check(device_id in program.settings_text(), "the paired browser is not stored")
        page.check_accessibility("ready")

        self._send_three(program, page, existing)
        page.check_accessibility("done")
        self._send_text(program, page)
        cancelled_at, before_cancel = self._cancel_one(program, page)
        page.check_accessibility("cancelled")
        self._other_origin(program, page, device_id, credential, other_port)

        # Removed on the computer: the next send says so, and the page forgets its pairing.
        page.open(origin + "/")
        check(page.wait_status(ready) == ready, f"back on the page: {page.status()!r}")
        check(window.remove_device(program.window, name),
              f"the sidebar still shows {name} after its removal")
        check(wait_for(lambda: device_id not in program.settings_text(), 15),
              "the browser is still stored after its removal")
        page.choose([env.files.late])
        rows = page.wait_rows(lambda rows: any(r["name"] == "after-removal.txt"
                                               and r["state"] == "failed" for r in rows), 30)
        late = [r for r in rows if r["name"] == "after-removal.txt"]
        check(late and late[0]["text"] == REMOVED, f"the send after the removal: {late}")
        check(page.wait_status(REMOVED) == REMOVED, f"status after the removal: {page.status()!r}")
        check(page.pairing() is None, "the page kept the credential of a removed browser")
        check("after-removal.txt" not in program.downloaded(), "a removed browser's file arrived")
        page.check_accessibility("removed")

        # While the card shows a valid code, a code used once, and a code that expired, are
        # refused with the page's words; the code the card shows then pairs again.
        check(window.show_browser_card(), "no switch to the browser card in the window")
        unused = read_card_url(env.desktop, program.window, folder, differing_from=url)
        check(unused, "the card shows no new code")
        page.open(url)
        check(page.wait_status(INVALID_CODE) == INVALID_CODE, f"a used code: {page.status()!r}")
        check(page.pairing() is None, "a used code paired")
        page.check_accessibility("code refused")
        later = read_card_url(env.desktop, program.window, folder, differing_from=unused,
                                 timeout=CODE_LIFETIME + 15)
        check(later and later != url, "the card's code did not change when it expired")
        page.open(unused)
        check(page.wait_status(INVALID_CODE) == INVALID_CODE,
              f"an expired code: {page.status()!r}")
        check(page.pairing() is None, "an expired code paired")
        page.open(later)
        check(page.wait_status(ready) == ready, f"the card's new code: {page.status()!r}")
        self._cancelled_left_nothing(program, cancelled_at, before_cancel)

        serious = page.serious_findings()
        print(f"QDEBUG : {TEST}::pageInEngine({self.engine_name}) axe-core {page.axe_version} "
              f"ran in: {', '.join(page.checked)}; {len(page.findings)} findings", flush=True)
        for state, finding in page.findings:
            print(f"QDEBUG : {TEST}::pageInEngine({self.engine_name}) axe-core, {state}: "
                  f"{finding['impact']} {finding['id']} ({finding['help']}) at "
                  f"{', '.join(finding['nodes'])}", flush=True)
        check(not serious, "axe-core: " + "; ".join(
            f"{state}: {f['impact']} {f['id']} ({f['help']}) at {', '.join(f['nodes'])}"
            for state, f in serious))

    def _send_three(self, program, page, existing):
        from page import SAVED_AS
        files = self.env.files
        before = sha256_of(existing)
        names = [os.path.basename(p) for p in (files.big, files.emoji, files.colliding)]
        page.choose([files.big, files.emoji, files.colliding])
        rows = page.wait_rows(lambda rows: len(rows) == 3 and all(
            r["state"] in ("done", "failed", "cancelled") for r in rows), 240)
        check(sorted(r["name"] for r in rows) == sorted(names), f"the rows: {rows}")
        saved = {}
        for row in rows:
            check(row["state"] == "done" and row["text"].startswith(SAVED_AS),
                  f"{row['name']}: {row['state']}, {row['text']!r}")
            saved[row["name"]] = row["text"][len(SAVED_AS):]
        check(saved["Holiday video.mov"] == "Holiday video.mov"
              and saved["Strand 🌅 Sommer.jpg"] == "Strand 🌅 Sommer.jpg",
              f"saved under other names: {saved}")
        check(saved["report.pdf"] != "report.pdf", "the colliding file took the user's file's name")
        for source in (files.big, files.emoji, files.colliding):
            target = os.path.join(program.downloads, saved[os.path.basename(source)])
            check(os.path.exists(target), f"{target} is not there: {program.downloaded()}")
            check(sha256_of(target) == files.hashes[source],
                  f"{os.path.basename(target)} is not what was sent")
        check(sha256_of(existing) == before, "the user's own report.pdf changed")
        check(program.downloaded() == sorted(["report.pdf"] + list(saved.values())),
              f"the download folder: {program.downloaded()}")

    def _send_text(self, program, page):
        """A text typed into the box arrives as a .txt file named after its first line."""
        from page import TEXT_SENT
        before = program.downloaded()
        text = "Treffen um 10 \u2615\nRaum 4"
        said = page.send_text(text)
        check(said == TEXT_SENT, f"after sending a text: {said!r}")
        check(page.text_box() == "", f"the box kept the sent text: {page.text_box()!r}")
        added = sorted(set(program.downloaded()) - set(before))
        check(added == ["Treffen um 10 \u2615.txt"], f"the text arrived as {added}")
        with open(os.path.join(program.downloads, added[0]), "rb") as saved:
            check(saved.read() == text.encode(), "the text file holds something else")
        page.check_accessibility("text sent")

    def _cancel_one(self, program, page):
        from page import CANCELLED
        env = self.env
        before = program.downloaded()
        name = os.path.basename(env.files.cancelled)
        env.lab.throttle_phone(SLOW_LINK)
        try:
            page.choose([env.files.cancelled])
            rows = page.wait_rows(lambda rows: any(
                r["name"] == name and r["state"] == "sending" and 0 < r["progress"] < 100
                for r in rows), 60)
            check(any(r["name"] == name and r["state"] == "sending" for r in rows),
                  f"the upload to cancel is not under way: {rows}")
            page.check_accessibility("sending")
            check(page.click_row_button(name, "file-cancel"), "no Cancel button on the row")
            row = page.wait_rows(lambda rows: any(r["name"] == name and r["state"] == "cancelled"
                                                  for r in rows), 15)
            row = [r for r in row if r["name"] == name]
            check(row and row[0]["text"] == CANCELLED, f"after Cancel: {row}")
        finally:
            env.lab.throttle_phone(None)
        # Where the engine leaves the connection open after the cancel, the computer gives the
        # upload up only when no more of its body comes: the rest of the row runs meanwhile.
        return (time.monotonic(), before)

    def _cancelled_left_nothing(self, program, cancelled_at, before):
        """Once the computer has given the cancelled upload up, nothing of it is in the folder."""
        waited = time.monotonic() - cancelled_at
        ended = wait_for(lambda: re.search(r'POST /receive from .* "cancel-me\.bin"',
                                           program.log()), max(0, STALLED_BODY - waited))
        check(ended, "the program did not see the cancelled upload end")
        check(program.downloaded() == before,
              f"the cancelled upload left {sorted(set(program.downloaded()) - set(before))}")

    def _other_origin(self, program, page, device_id, credential, port):
        from urllib.parse import urlencode
        before = program.downloaded()
        query = urlencode({"target": f"https://{COMPUTER_ADDRESS}:{program.port}/receive",
                           "credential": credential, "device": device_id})
        page.open(f"http://{COMPUTER_ADDRESS}:{port}/attack.html?{query}")
        outcome = wait_for(lambda: page.script(
            "var e = document.getElementById('outcome'); return e && e.textContent"), 30)
        check(outcome, "the other site's page did not finish")
        lines = outcome.split("\n")
        check(lines[0] == "with the credential: refused (TypeError)",
              f"another origin could send with the credential: {outcome!r}")
        check(lines[1] == "without a preflight: answered 0 opaque",
              f"another origin's simple request: {outcome!r}")
        # What the computer answered to the preflight and to the request that needs none.
        check(program.wait_for_log("OPTIONS /receive from"), "no preflight reached the program")
        check(re.search(r"POST /receive from \S+ -> 401", program.log()),
              "the request without a preflight was not refused for its missing credential")
        check(program.downloaded() == before,
              f"another origin's upload arrived: {sorted(set(program.downloaded()) - set(before))}")


class Environment:
    def __init__(self, arguments, folder):
        self.program_binary = arguments.program
        self.folder = folder
        self.lab = NetworkLab()
        self.desktop = XDesktop(folder)
        self.files = None
        self.axe = None
        self.engine_missing = Exception


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the program with short codes")
    parser.add_argument("--work", required=True, help="a folder kept between runs (axe-core)")
    # Firefox only when asked for by name: it cannot be driven on Debian 12 (engines.py), and a
    # row that is always skipped would show the whole test as skipped.
    parser.add_argument("engines", nargs="*", default=["chromium", "webkit"])
    arguments = parser.parse_args()
    report = Report()
    rows = arguments.engines
    try:
        import engines
    except ImportError as missing:
        report.skip_all("pageInEngine", rows, f"python3-selenium is missing ({missing}); "
                        "scripts/install-deps installs it")
        return report.finish()
    folder = tempfile.mkdtemp(prefix="tessaril-browser-test-")
    env = Environment(arguments, folder)
    try:
        env.engine_missing = engines.EngineMissing
        why = env.lab.create() or env.desktop.start() or AccessibleWindow.start_registry()
        if why:
            report.skip_all("pageInEngine", rows, why)
            return report.finish()
        from page import fetch_axe
        env.axe, no_axe = fetch_axe(os.path.join(arguments.work, "axe-core"))
        env.files = Files(folder)
        starters = {
            "chromium": lambda work: engines.start_chromium(work),
            "webkit": lambda work: engines.start_webkit(work, env.desktop.display),
            "firefox": lambda work: engines.start_firefox(work),
        }
        for row in rows:
            report.row("pageInEngine", row, Row(env, row, starters[row]))
        if no_axe:
            report.skip_all("accessibility", rows, no_axe)
    except LabError as failure:
        report.fail_all("pageInEngine", rows, f"the lab could not be built: {failure}")
    finally:
        env.desktop.stop()
        env.lab.close()
        shutil.rmtree(folder, ignore_errors=True)
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
