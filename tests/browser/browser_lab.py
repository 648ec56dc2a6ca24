"""A computer and a phone on one link, for the browser page's tests and screenshots.

The computer is a network namespace of its own in which the real tessaril program runs, its window
on an X server of the lab's own (Xvfb with openbox); the phone is a second namespace, joined to the
first by a veth pair, in which the browser engines run under WebDriver. The pairing payload's
first address is so the computer's address on that link, and the page is opened from the URL in
the window's QR code, as a phone's camera would read it. Nothing touches the machine's own
interfaces; every process started here is stopped by its pid, every wait is bounded, and the
namespaces go when the lab does.

This process itself enters the phone's namespace while the browsers run (setns), so that it can
talk to the WebDriver servers there; the X server is reached through its socket file, which every
namespace sees.
"""

import contextlib
import ctypes
import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "support"))

from lab_basics import (Process, XServer, accessibility_unreachable,  # noqa: E402,F401
                        accessible_application, wait_for)

COMPUTER_ADDRESS = "10.77.0.1"
PHONE_ADDRESS = "10.77.0.2"
COMPUTER_NAME = "Studio PC"

CLONE_NEWNET = 0x40000000
COMMAND_TIMEOUT = 20


class LabError(Exception):
    """What kept the lab from being built or from doing what was asked."""


def run(argv, timeout=COMMAND_TIMEOUT, check=True, **kwargs):
    """Runs a command to its end; its output. Raises LabError when it fails and check is set."""
    try:
        done = subprocess.run(argv, capture_output=True, timeout=timeout, **kwargs)
    except (OSError, subprocess.TimeoutExpired) as failure:
        raise LabError(f"{' '.join(argv)}: {failure}") from failure
    if check and done.returncode != 0:
        raise LabError(f"{' '.join(argv)}: {done.stderr.decode(errors='replace').strip()}")
    return done


def executable(name, *folders):
    return shutil.which(name) or shutil.which(name, path=os.pathsep.join(folders or ("/usr/sbin",)))


_libc = ctypes.CDLL(None, use_errno=True)


def _setns(descriptor):
    if _libc.setns(descriptor, CLONE_NEWNET) != 0:
        raise LabError("setns: " + os.strerror(ctypes.get_errno()))


class NetworkLab:
    """Two network namespaces, the computer's and the phone's, joined by a veth pair."""

    def __init__(self):
        tag = str(os.getpid())
        self.computer = f"tessaril-browser-{tag}-c"
        self.phone = f"tessaril-browser-{tag}-p"
        # Interface names have at most 15 characters.
        self._computer_link = f"tb{tag}c"
        self.phone_link = f"tb{tag}p"
        self._ip = executable("ip")
        self._made = []
        self._home_namespace = os.open("/proc/self/ns/net", os.O_RDONLY)

    def create(self):
        """Builds the link; None, or why namespaces cannot be made here (a reason to skip)."""
        if not self._ip:
            return "the ip command is missing (scripts/install-deps installs iproute2)"
        if os.geteuid() != 0:
            return "network namespaces need root (CI runs as root)"
        for namespace in (self.computer, self.phone):
            added = run([self._ip, "netns", "add", namespace], check=False)
            if added.returncode != 0:
                return ("network namespaces cannot be made here: "
                        + added.stderr.decode(errors="replace").strip())
            self._made.append(namespace)
        ip = self._ip
        for step in (
                [ip, "link", "add", self._computer_link, "netns", self.computer, "type", "veth",
                 "peer", "name", self.phone_link, "netns", self.phone],
                [ip, "-n", self.computer, "address", "add", f"{COMPUTER_ADDRESS}/24", "dev",
                 self._computer_link],
                [ip, "-n", self.phone, "address", "add", f"{PHONE_ADDRESS}/24", "dev",
                 self.phone_link],
                [ip, "-n", self.computer, "link", "set", self._computer_link, "up"],
                [ip, "-n", self.phone, "link", "set", self.phone_link, "up"],
                [ip, "-n", self.computer, "link", "set", "lo", "up"],
                [ip, "-n", self.phone, "link", "set", "lo", "up"]):
            run(step)
        return None

    def exec_in(self, namespace):
        """The front of a command line that runs a command in `namespace`."""
        return [self._ip, "netns", "exec", namespace]

    @contextlib.contextmanager
    def inside_phone(self):
        """This process in the phone's namespace for the block: what it starts runs there too."""
        phone = os.open(f"/run/netns/{self.phone}", os.O_RDONLY)
        try:
            _setns(phone)
        finally:
            os.close(phone)
        try:
            yield
        finally:
            _setns(self._home_namespace)

    def throttle_phone(self, rate):
        """Limits what the phone sends (the uploads) to `rate` ("8mbit"); None lifts the limit."""
        tc = executable("tc")
        if not tc:
            raise LabError("tc is missing (scripts/install-deps installs iproute2)")
        base = self.exec_in(self.phone) + [tc, "qdisc"]
        if rate is None:
            run(base + ["del", "dev", self.phone_link, "root"], check=False)
        else:
            run(base + ["replace", "dev", self.phone_link, "root", "tbf", "rate", rate, "burst",
                        "32kb", "latency", "400ms"])

    def close(self):
        for namespace in reversed(self._made):
            run([self._ip, "netns", "delete", namespace], check=False)
        self._made = []


class XDesktop(XServer):
    """An X server with a window manager, and the tools that drive and capture its windows."""

    TOOLS = ("Xvfb", "openbox", "xdotool", "wmctrl", "xwininfo", "xwd", "xwdtopnm", "pnmtopng",
             "zbarimg")

    def __init__(self, folder, size=(1280, 900)):
        super().__init__(folder, self.TOOLS, size, tool_timeout=COMMAND_TIMEOUT)

    def wait_for_window(self, pid, title, timeout=20):
        def find():
            found = self.tool(["xdotool", "search", "--all", "--onlyvisible", "--pid", str(pid),
                               "--name", f"^{title}$"])
            return found.split()[0] if found and found.split() else None
        return wait_for(find, timeout, 0.2)

    def activate(self, window):
        self.tool(["xdotool", "windowactivate", "--sync", window])

    def keys(self, *keys):
        """Keys pressed in the window that has the focus ("Tab", "shift+F10", "space")."""
        return self.tool(["xdotool", "key", "--clearmodifiers", "--delay", "80", *keys]) is not None

    def click(self, window, x, y):
        return self.tool(["xdotool", "mousemove", "--window", window, str(x), str(y),
                          "click", "1"]) is not None

    def capture(self, window, path):
        """The window's inside as a PNG file; whether it could be captured."""
        with open(path, "wb") as png:
            grab = subprocess.Popen(["xwd", "-silent", "-id", window], stdout=subprocess.PIPE,
                                    env=self.environment())
            to_pnm = subprocess.Popen(["xwdtopnm", "-quiet"], stdin=grab.stdout,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            grab.stdout.close()
            to_png = subprocess.Popen(["pnmtopng", "-quiet"], stdin=to_pnm.stdout, stdout=png,
                                      stderr=subprocess.DEVNULL)
            to_pnm.stdout.close()
            ended = True
            for step in (grab, to_pnm, to_png):
                try:
                    step.wait(COMMAND_TIMEOUT)
                except subprocess.TimeoutExpired:
                    step.kill()
                    step.wait()
                    ended = False
        return ended and to_png.returncode == 0 and os.path.getsize(path) > 0

    def read_codes(self, window, path):
        """The texts of the QR codes the window shows."""
        if not self.capture(window, path):
            return []
        found = subprocess.run(["zbarimg", "--raw", "-q", path], capture_output=True,
                               timeout=COMMAND_TIMEOUT)
        return [line for line in found.stdout.decode(errors="replace").splitlines() if line]


def read_card_url(desktop, window, folder, differing_from=None, timeout=20):
    """The address in the browser card's QR code, as a phone's camera reads it from the window;
    with `differing_from`, waits for the card to show another one."""
    capture = os.path.join(folder, "window.png")

    def read():
        for text in desktop.read_codes(window, capture):
            if text.startswith("https://") and text != differing_from:
                return text
        return None
    return wait_for(read, timeout, 0.3)


class AccessibleWindow:
    """The program's window as assistive technology sees it (AT-SPI): its buttons and texts
    found by their accessible names, pressed through their actions. Keys go to it through the
    X server. The screens rebuild their widgets often, so every step looks its object up again."""

    def __init__(self, desktop, pid):
        import pyatspi
        self._atspi = pyatspi
        self._desktop = desktop
        self._pid = pid

    start_registry = staticmethod(accessibility_unreachable)

    def _find(self, node, role, name):
        if node is None:
            return None
        if node.getRoleName() == role and (name is None or node.name == name) \
                and node.getState().contains(self._atspi.STATE_SHOWING):
            return node
        for index in range(node.childCount):
            found = self._find(node.getChildAtIndex(index), role, name)
            if found is not None:
                return found
        return None

    # Generous: a walk of the tree is many round trips on the bus, slow on a loaded machine.
    STEP_TIMEOUT = 30

    def _attempt(self, step, timeout=STEP_TIMEOUT):
        """Runs step(application) until it gives a value, through objects that went meanwhile."""
        def once():
            try:
                return step(accessible_application(self._pid))
            except Exception:  # an object of a screen that was rebuilt meanwhile
                return None
        return wait_for(once, timeout, 0.2)

    def shows(self, role, name, timeout=STEP_TIMEOUT):
        return self._attempt(lambda app: self._find(app, role, name) is not None, timeout)

    def lacks(self, role, name, timeout=10):
        return self._attempt(lambda app: app is not None and self._find(app, role, name) is None,
                             timeout)

    def act(self, role, name, action, timeout=STEP_TIMEOUT):
        """Does the named action ("Press", "SetFocus") of the showing object `name`."""
        def step(app):
            found = self._find(app, role, name)
            if found is None:
                return False
            actions = found.queryAction()
            for index in range(actions.nActions):
                if actions.getName(index) == action:
                    return actions.doAction(index)
            return False
        return self._attempt(step, timeout)

    def show_browser_card(self):
        """Turns on the pairing screen's switch "No app? Send from the phone's browser", unless
        the card shows already."""
        if self.shows("push button", "Use the Tessaril app instead", timeout=0):
            return True
        return self.act("push button", "No app? Send from the phone's browser", "Press")

    def remove_device(self, window, name):
        """Deletes the paired device `name` as a keyboard user does: its item in the sidebar's list
        (whose "Toggle" opens the device with the keyboard on its row), the menu key, "Delete",
        and "Remove" in the question that follows. Whether the item went."""
        self._desktop.activate(window)
        if not self.act("list item", name, "Toggle"):
            raise LabError(f"no row for {name} in the sidebar")
        # The menu opens with its first choice, "Rename", marked; "Delete" comes next.
        self._desktop.keys("shift+F10")
        if not wait_for(lambda: len((self._desktop.tool(
                ["xdotool", "search", "--all", "--onlyvisible", "--pid", str(self._pid),
                 "--name", ".*"]) or "").split()) > 1, 10):
            raise LabError("the row's menu did not open")
        self._desktop.keys("Down", "Return")
        if not self.shows("label", f"Remove {name}? This device will need to re-pair."):
            raise LabError("no question before the removal")
        if not self.act("push button", "Remove", "Press"):
            raise LabError("no Remove button in the question")
        return self.lacks("list item", name)


class Program:
    """The real program in the computer's namespace, with a temporary HOME, on the lab's desktop."""

    def __init__(self, binary, lab, desktop, folder, arguments=(), settings=None):
        self.binary = binary
        self._lab = lab
        self._desktop = desktop
        self._arguments = list(arguments)
        self.home = os.path.join(folder, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        self.data = os.path.join(self.home, ".local", "share", "tessaril")
        self.settings_path = os.path.join(self.home, ".config", "tessaril", "tessaril.conf")
        self.log_path = os.path.join(self.data, "tessaril.log")
        self._runtime = os.path.join(self.home, "runtime")
        self._process = None
        self.window = None
        self.port = None
        os.makedirs(self.downloads)
        os.makedirs(self._runtime, mode=0o700)
        os.makedirs(os.path.dirname(self.settings_path))
        values = {"device_name": COMPUTER_NAME}
        values.update(settings or {})
        with open(self.settings_path, "w", encoding="utf-8") as ini:
            ini.write("[General]\n")
            for key, value in values.items():
                ini.write(f"{key}={value}\n")

    def start(self):
        """Starts the program and waits for its server and its window; raises LabError."""
        env = self._desktop.environment()
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(name, None)
        # The window is read and driven through its accessibility tree, as a screen reader would.
        env.update({"HOME": self.home, "XDG_RUNTIME_DIR": self._runtime, "QT_QPA_PLATFORM": "xcb",
                    "QT_LOGGING_RULES": "qt.qpa.*=false", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        self._process = Process(self._lab.exec_in(self._lab.computer) + [self.binary]
                                + self._arguments, env=env,
                                log_path=os.path.join(self.home, "program-output.txt"))
        if not wait_for(lambda: "HTTPS server listening on port" in self.log()
                        or not self._process.running(), 30, 0.1) or not self._process.running():
            raise LabError("the program's server did not start:\n" + self.log()
                           + self._process.output())
        self.port = int(re.search(r"HTTPS server listening on port (\d+)", self.log()).group(1))
        self.window = self._desktop.wait_for_window(self._process.pid, "Tessaril")
        if not self.window:
            raise LabError("the program's window did not show:\n" + self.log())

    @property
    def pid(self):
        return self._process.pid

    def log(self):
        try:
            with open(self.log_path, "rb") as log:
                return log.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    def wait_for_log(self, text, timeout=15):
        return wait_for(lambda: text in self.log(), timeout)

    def settings_text(self):
        """The settings file as the program last wrote it (the paired devices are in it)."""
        with open(self.settings_path, encoding="utf-8", errors="replace") as ini:
            return ini.read()

    def downloaded(self):
        """Every entry of the download folder, hidden ones included."""
        return sorted(os.listdir(self.downloads))

    def stop(self):
        return self._process.stop(15) if self._process else None


def sha256_of(path):
    """The file's SHA-256, read in pieces."""
    digest = hashlib.sha256()
    with open(path, "rb") as source:
        for piece in iter(lambda: source.read(1 << 20), b""):
            digest.update(piece)
    return digest.hexdigest()


def make_large_file(path, size):
    """A file of `size` bytes without holding it in memory: sparse, with random blocks spread
    through it, so that a piece lost or moved shows in its hash."""
    with open(path, "wb") as target:
        target.truncate(size)
        block = 1 << 20
        for offset in range(0, size, size // 16):
            target.seek(offset)
            target.write(os.urandom(min(block, size - offset)))
    return path
