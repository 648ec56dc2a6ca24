"""The upload page as a test reads and drives it through WebDriver: its status, its rows of files,
its file chooser; and axe-core's accessibility check run inside it."""

import base64
import hashlib
import os
import shutil
import subprocess
import tarfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

# The texts the page shows, as the page writes them.
NO_CODE = ("On the computer, open Pair New Device, choose \"No app? Send from the phone's "
           "browser\" and scan the code.")
INVALID_CODE = ("This code has expired or was already used. On the computer, open Pair New "
                "Device, choose \"No app? Send from the phone's browser\" and scan the new code.")
REMOVED = "This browser was removed on the computer. Scan the code again to send files."
SENDING_TO = "Sending to {}"
SAVED_AS = "Saved as "
CANCELLED = "Cancelled"
TEXT_SENT = "Sent"

# axe-core, pinned: the version and the npm registry's SHA-512 of its package.
AXE_VERSION = "4.10.2"
AXE_INTEGRITY = ("sha512-RE3mdQ7P3FRSe7eqCWoeQ/Z9QXrtniSjp1wUjt5nRC3WIpz5rSCve6o3fsZ2aCpJtrZjSZgjw"
                 "XAoTO5k4tEI0w==")


def fetch_axe(folder):
    """axe.min.js of the pinned axe-core, fetched once with npm into `folder`; its text, or
    (None, why it cannot be had)."""
    script = os.path.join(folder, f"axe-core-{AXE_VERSION}", "axe.min.js")
    if not os.path.exists(script):
        npm = shutil.which("npm")
        if not npm:
            return None, "npm is missing: axe-core cannot be fetched"
        os.makedirs(folder, exist_ok=True)
        try:
            packed = subprocess.run([npm, "pack", "--silent", f"axe-core@{AXE_VERSION}",
                                     "--pack-destination", folder], capture_output=True,
                                    timeout=120)
        except (OSError, subprocess.TimeoutExpired) as failure:
            return None, f"npm pack axe-core@{AXE_VERSION}: {failure}"
        tarball = os.path.join(folder, f"axe-core-{AXE_VERSION}.tgz")
        if packed.returncode != 0 or not os.path.exists(tarball):
            return None, (f"npm pack axe-core@{AXE_VERSION} failed: "
                          + packed.stderr.decode(errors="replace").strip())
        with open(tarball, "rb") as package:
            digest = "sha512-" + base64.b64encode(hashlib.sha512(package.read()).digest()).decode()
        if digest != AXE_INTEGRITY:
            os.remove(tarball)
            return None, f"axe-core-{AXE_VERSION}.tgz is not the pinned package ({digest})"
        with tarfile.open(tarball) as package:
            member = package.extractfile("package/axe.min.js")
            os.makedirs(os.path.dirname(script), exist_ok=True)
            with open(script + ".partial", "wb") as target:
                shutil.copyfileobj(member, target)
        os.replace(script + ".partial", script)
    with open(script, encoding="utf-8") as source:
        return source.read(), None


_ROWS = """
return Array.from(document.querySelectorAll('#file-list li.file')).map(function (row) {
    var progress = row.querySelector('.progress');
    return {name: row.querySelector('.file-name').textContent,
            state: row.getAttribute('data-state'),
            text: row.querySelector('.file-state').textContent,
            progress: Number(progress.getAttribute('aria-valuenow'))};
});
"""

_AXE_RUN = """
var done = arguments[arguments.length - 1];
axe.run(document, {resultTypes: ['violations']}).then(function (result) {
    done(result.violations.map(function (v) {
        return {id: v.id, impact: v.impact, help: v.help,
                nodes: v.nodes.slice(0, 3).map(function (n) { return n.target.join(' '); })};
    }));
}, function (error) { done('axe failed: ' + error); });
"""


class Page:
    """The page in one browser; `axe`: axe-core's script, or None where it could not be had."""

    def __init__(self, driver, axe=None):
        self.driver = driver
        self._axe = axe
        # Every finding of axe, by the state it was found in: (state, finding).
        self.findings = []
        # The states axe-core looked at.
        self.checked = []
        self.axe_version = AXE_VERSION if axe else None

    def open(self, url):
        """Opens `url` afresh, as a phone's camera opens the address in a QR code: a new load
        even where only the fragment differs from the address shown."""
        self.driver.get("about:blank")
        self.driver.get(url)

    def script(self, text, *arguments):
        return self.driver.execute_script(text, *arguments)

    def status(self):
        return self.script("var e = document.getElementById('status-text');"
                           "return e ? e.textContent : null")

    def wait_status(self, expected, timeout=20):
        """Waits for the status to say `expected`; what it said last."""
        deadline = time.monotonic() + timeout
        while True:
            said = self.status()
            if said == expected or time.monotonic() >= deadline:
                return said
            time.sleep(0.1)

    def status_note(self):
        return self.script("var e = document.getElementById('status-note');"
                           "return e && !e.hidden ? e.textContent : ''")

    def location(self):
        return self.script("return location.href")

    def pairing(self):
        """What the page keeps of its pairing: (deviceId, credential), or None."""
        stored = self.script("return [localStorage.getItem('tessaril.deviceId'),"
                             "localStorage.getItem('tessaril.credential')]")
        return tuple(stored) if stored[0] and stored[1] else None

    def choose(self, paths):
        """Chooses files in the page's file chooser, as a user who picks them at once."""
        self.driver.find_element(By.ID, "file-input").send_keys("\n".join(paths))

    def send_text(self, text, timeout=20):
        """Types `text` into the "Send Text" box and sends it; what the box says then."""
        box = self.driver.find_element(By.ID, "text-input")
        box.clear()
        # A line break as the Return key, which every engine's driver types alike.
        lines = text.split("\n")
        box.send_keys(lines[0], *[part for line in lines[1:] for part in (Keys.RETURN, line)])
        self.driver.find_element(By.ID, "text-send").click()
        deadline = time.monotonic() + timeout
        while True:
            said = self.script("return document.getElementById('text-state').textContent")
            if said or time.monotonic() >= deadline:
                return said
            time.sleep(0.1)

    def text_box(self):
        return self.script("return document.getElementById('text-input').value")

    def rows(self):
        return self.script(_ROWS)

    def row(self, name):
        for row in self.rows():
            if row["name"] == name:
                return row
        return None

    def wait_rows(self, predicate, timeout):
        """Waits until predicate(rows) holds; the rows as they were last."""
        deadline = time.monotonic() + timeout
        while True:
            rows = self.rows()
            if predicate(rows) or time.monotonic() >= deadline:
                return rows
            time.sleep(0.2)

    def click_row_button(self, name, button):
        """Clicks the button of the row of `name`: "file-cancel" or "file-again"."""
        for row in self.driver.find_elements(By.CSS_SELECTOR, "#file-list li.file"):
            if row.find_element(By.CSS_SELECTOR, ".file-name").text == name:
                row.find_element(By.CSS_SELECTOR, "." + button).click()
                return True
        return False

    def check_accessibility(self, state):
        """Runs axe-core in the page as it is now; its findings are kept under `state`."""
        if self._axe is None:
            return
        self.driver.execute_script(self._axe + "\n;return true;")
        found = self.driver.execute_async_script(_AXE_RUN)
        self.checked.append(state)
        if isinstance(found, str):
            self.findings.append((state, {"id": "axe", "impact": "critical", "help": found,
                                          "nodes": []}))
            return
        for finding in found:
            self.findings.append((state, finding))

    def serious_findings(self):
        return [(state, f) for state, f in self.findings if f["impact"] in ("serious", "critical")]
