"""The real program's window as a screen reader meets it, for the accessibility tests.

The program runs with a temporary HOME and a known access token, its window on an X server of the
lab's own (Xvfb with openbox), its accessibility always on; the window is read through AT-SPI
(python3-pyatspi) and heard through the events that AT-SPI carries to screen readers. A phone is
curl on 127.0.0.1. Every process started here is stopped by its pid, and goes too if the test
itself dies; every wait is bounded.

Each test runs in a D-Bus session of its own (dbus-run-session), with a runtime folder of its own,
where the session starts an accessibility bus of its own: the accessibility bus of a session
without one lives at a path of the user's (~/.cache/at-spi/bus), which any other session of the
same user starting one at the same time takes over.

Prints what Qt Test prints (PASS, SKIP, FAIL! with their places), so that tests/run_test and CTest
show skipped and failed cases as Qt tests' are shown.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "support"))

import lab_basics  # noqa: E402
from lab_basics import accessibility_unreachable, accessible_application  # noqa: E402
COMPUTER_NAME = "Studio PC"
PHONE_ID = "pixel-8-0001"
PHONE_NAME = "Pixel 8"
TIMEOUT = 15
# Set in the test's own D-Bus session: "own", or "none" where none can be made.
SESSION_MARK = "TESSARIL_ACCESSIBILITY_SESSION"


class Failed(Exception):
    """A check that did not hold."""


class Skipped(Exception):
    """What cannot run here, with the reason."""


def check(condition, message):
    if not condition:
        raise Failed(message)


def wait_for(predicate, timeout=TIMEOUT, interval=0.1):
    """Calls predicate until it gives a true value or `timeout` seconds have passed; the last
    value it gave."""
    return lab_basics.wait_for(predicate, timeout, interval)


def raising(error):
    """A case's body that only raises `error`: a skip or a failure of the whole lab."""
    def body():
        raise error
    return body


class Report:
    """Qt Test's lines for each case of one test."""

    def __init__(self, test):
        self.test = test
        self.failed = 0
        self._counts = {"PASS": 0, "SKIP": 0}
        self._started = time.monotonic()
        print(f"********* Start testing of {test} *********", flush=True)

    @staticmethod
    def _place(trace):
        frames = [frame for frame in traceback.extract_tb(trace)
                  if os.path.abspath(frame.filename).startswith(HERE) and frame.name != "check"]
        frame = frames[-1] if frames else traceback.extract_tb(trace)[-1]
        return f"   Loc: [{os.path.relpath(frame.filename, SOURCE_ROOT)}({frame.lineno})]"

    def case(self, name, body):
        label = f"{self.test}::{name}()"
        try:
            body()
        except Skipped as skip:
            self._counts["SKIP"] += 1
            print(f"SKIP   : {label} {skip}\n{self._place(skip.__traceback__)}", flush=True)
            return
        except Failed as failure:
            self.failed += 1
            print(f"FAIL!  : {label} {failure}\n{self._place(failure.__traceback__)}", flush=True)
            return
        except Exception as failure:  # a fault of the lab fails the case too
            self.failed += 1
            detail = "".join(traceback.format_exception(failure)).rstrip()
            print(f"FAIL!  : {label} {type(failure).__name__}: {failure}\n{detail}\n"
                  f"{self._place(failure.__traceback__)}", flush=True)
            return
        self._counts["PASS"] += 1
        print(f"PASS   : {label}", flush=True)

    def finish(self):
        elapsed = int((time.monotonic() - self._started) * 1000)
        print(f"Totals: {self._counts['PASS']} passed, {self.failed} failed, "
              f"{self._counts['SKIP']} skipped, 0 blacklisted, {elapsed}ms", flush=True)
        print(f"********* Finished testing of {self.test} *********", flush=True)
        return 1 if self.failed else 0


class Process(lab_basics.Process):
    """A process the lab started; stopped by its pid, and gone too when the test dies."""

    def __init__(self, argv, log_path, **kwargs):
        super().__init__(argv, log_path, end_with_the_test=True, **kwargs)


class Desktop(lab_basics.XServer):
    """An X server with a window manager."""

    def __init__(self, folder, tools=("Xvfb", "openbox", "wmctrl")):
        super().__init__(folder, tools, end_with_the_test=True, tool_timeout=TIMEOUT)


class Program:
    """The real program with a temporary HOME, set up earlier with a token the phone knows."""

    def __init__(self, binary, desktop, folder):
        self._binary = binary
        self._desktop = desktop
        self.home = os.path.join(folder, "home")
        self.downloads = os.path.join(self.home, "Downloads")
        self.token = str(uuid.uuid4())
        self.port = None
        self._process = None
        self._runtime = os.path.join(self.home, "runtime")
        self._log = os.path.join(self.home, ".local", "share", "tessaril", "tessaril.log")
        os.makedirs(self.downloads)
        os.makedirs(self._runtime, mode=0o700)
        config = os.path.join(self.home, ".config", "tessaril")
        os.makedirs(config)
        with open(os.path.join(config, "tessaril.conf"), "w", encoding="utf-8") as ini:
            ini.write(f"[General]\ndevice_id={uuid.uuid4()}\nauth_token={self.token}\n"
                      f"server_port={free_port()}\ndevice_name={COMPUTER_NAME}\n")

    def start(self):
        """Starts the program and waits for its server; raises Failed."""
        env = self._desktop.environment()
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            env.pop(name, None)
        env.update({"HOME": self.home, "XDG_RUNTIME_DIR": self._runtime, "QT_QPA_PLATFORM": "xcb",
                    "QT_LOGGING_RULES": "qt.qpa.*=false", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        self._process = Process([self._binary], os.path.join(self.home, "output.txt"), env=env)
        listening = wait_for(lambda: re.search(r"HTTPS server listening on port (\d+)", self.log())
                             or not self._process.running(), 30)
        check(self._process.running() and listening,
              "the program's server did not start:\n" + self.log() + self._process.output())
        self.port = int(listening.group(1))

    @property
    def pid(self):
        return self._process.pid

    def log(self):
        try:
            with open(self._log, "rb") as log:
                return log.read().decode(errors="replace")
        except FileNotFoundError:
            return ""

    def stop(self):
        return self._process.stop(15) if self._process else None


def free_port():
    """A port of the loopback address that nobody listens on now; the program takes the first
    free one from there on anyway."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Phone:
    """A paired phone as the program sees one: curl on 127.0.0.1 with the program's token."""

    def __init__(self, program, folder):
        self._program = program
        self._folder = folder

    def _arguments(self, path, *extra):
        return ["curl", "-sS", "-k", "--noproxy", "*", "--max-time", str(TIMEOUT), "-o",
                os.devnull, "-w", "%{http_code}", "-H",
                f"Authorization: Bearer {self._program.token}", *extra,
                f"https://127.0.0.1:{self._program.port}{path}"]

    def _run(self, path, *extra):
        done = subprocess.run(self._arguments(path, *extra), capture_output=True,
                              timeout=TIMEOUT + 5)
        return int(done.stdout or 0)

    def pair(self):
        """The HTTP status of the pairing."""
        return self._run("/pair", "-H", "Content-Type: application/json", "--data-binary",
                         f'{{"deviceId":"{PHONE_ID}","deviceName":"{PHONE_NAME}"}}')

    def _file(self, name, size):
        path = os.path.join(self._folder, name)
        with open(path, "wb") as target:
            if size < 1024:
                target.write(b"x" * size)
            else:
                target.truncate(size)
        return path

    def _upload_arguments(self, name, path, *extra):
        return self._arguments("/receive", "-H", f"X-Device-Id: {PHONE_ID}", "-H",
                               f"X-Filename: {name}", "--data-binary", "@" + path, *extra)

    def send(self, name, size):
        """Sends a file of `size` bytes under `name`; the HTTP status."""
        done = subprocess.run(self._upload_arguments(name, self._file(name, size)),
                              capture_output=True, timeout=TIMEOUT + 5)
        return int(done.stdout or 0)

    def start_slow_send(self, name, size):
        """An upload that goes on at 64 KB/s; stop() the Process it gives to cut it."""
        return Process(self._upload_arguments(name, self._file(name, size), "--limit-rate",
                                               "64k"),
                       os.path.join(self._folder, "slow-send.txt"))


class Window:
    """The program's window through AT-SPI: snapshots of what shows, actions done on it, and the
    events a screen reader hears. The screens rebuild their widgets, so every step looks its
    objects up again."""

    def __init__(self, pid):
        import pyatspi
        from gi.repository import GLib
        self._atspi = pyatspi
        self._context = GLib.MainContext.default()
        self._pid = pid
        self.heard = []
        pyatspi.Registry.registerEventListener(self._hear, "object:state-changed:showing",
                                               "object:state-changed:focused")

    @staticmethod
    def start_registry():
        """The accessibility registry must run before a Qt program starts, for it to register;
        None, or why it cannot (a reason to skip)."""
        # Without its bus, the AT-SPI library ends the process rather than raising.
        if not os.path.exists(A11Y_BUS_SERVICE):
            return "at-spi2-core is missing (scripts/install-deps installs it)"
        if os.environ.get(SESSION_MARK) == "none" or not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            return "no D-Bus session of the test's own: dbus-run-session is missing " \
                   "(scripts/install-deps installs dbus)"
        try:
            from gi.repository import GLib  # noqa: F401
        except ImportError as missing:
            return f"python3-pyatspi is missing ({missing}); scripts/install-deps installs it"
        return accessibility_unreachable()

    def close(self):
        self._atspi.Registry.deregisterEventListener(self._hear, "object:state-changed:showing",
                                                     "object:state-changed:focused")

    def _hear(self, event):
        try:
            if event.source.get_process_id() != self._pid or not event.detail1:
                return
            kind = "focused" if event.type.endswith("focused") else "showing"
            self.heard.append((kind, event.source.getRoleName(), event.source.name, event.source))
        except Exception:  # an object that went meanwhile
            pass

    def pump(self, seconds):
        """Lets the events of `seconds` come in."""
        deadline = time.monotonic() + seconds
        while True:
            while self._context.iteration(False):
                pass
            if time.monotonic() >= deadline:
                return
            time.sleep(0.02)

    def hears(self, kind, role, name, timeout=TIMEOUT):
        """Whether a screen reader heard `role` `name` come into sight ("showing") or take the
        keyboard ("focused")."""
        def heard():
            self.pump(0.05)
            return any(entry[:3] == (kind, role, name) for entry in self.heard)
        return wait_for(heard, timeout, 0)

    def focused_menu(self, timeout=TIMEOUT):
        """The popup menu whose item took the keyboard, as screen readers learn of menus: Qt
        lists no popup among the application's windows."""
        def menu():
            self.pump(0.05)
            for kind, role, _, node in reversed(self.heard):
                if kind == "focused" and role == "menu item":
                    return node.parent
            return None
        return wait_for(menu, timeout, 0)

    def press_in(self, parent, role, name, action="Press"):
        """Does `action` of the child `role` `name` of `parent`."""
        for index in range(parent.childCount):
            child = parent.getChildAtIndex(index)
            if child.getRoleName() == role and child.name == name:
                actions = child.queryAction()
                for number in range(actions.nActions):
                    if actions.getName(number) == action:
                        return actions.doAction(number)
        return False

    def snapshot(self):
        """Every object of the window that shows, as (role, name, node), in the order of the
        tree."""
        found = []
        states = self._atspi

        def visit(node):
            if node is None or not node.getState().contains(states.STATE_SHOWING):
                return
            found.append((node.getRoleName(), node.name, node))
            for index in range(node.childCount):
                visit(node.getChildAtIndex(index))

        application = accessible_application(self._pid)
        if application is None:
            return []
        for index in range(application.childCount):
            visit(application.getChildAtIndex(index))
        return found

    def _attempt(self, step, timeout=TIMEOUT):
        """Runs step(snapshot) until it gives a value, through objects that went meanwhile."""
        def once():
            try:
                return step(self.snapshot())
            except Exception:  # an object of a screen that was rebuilt meanwhile
                return None
        return wait_for(once, timeout, 0.1)

    def find(self, role, name, timeout=TIMEOUT):
        """The node `role` `name` that shows, or None."""
        return self._attempt(lambda nodes: next(
            (node for r, n, node in nodes if r == role and n == name), None), timeout)

    def lacks(self, role, name, timeout=TIMEOUT):
        return self._attempt(lambda nodes: all(r != role or n != name for r, n, _ in nodes)
                             and bool(nodes), timeout)

    def act(self, role, name, action, timeout=TIMEOUT):
        """Does the action `action` ("Press", "ShowMenu", "SetFocus") of the object `name`."""
        def step(nodes):
            for r, n, node in nodes:
                if r == role and n == name:
                    actions = node.queryAction()
                    for index in range(actions.nActions):
                        if actions.getName(index) == action:
                            return actions.doAction(index)
            return None
        return self._attempt(step, timeout)

    def states(self, node):
        """The names of the node's states that tell what a control is: "selected", "checked"."""
        wanted = {self._atspi.STATE_SELECTED: "selected", self._atspi.STATE_CHECKED: "checked",
                  self._atspi.STATE_FOCUSED: "focused", self._atspi.STATE_FOCUSABLE: "focusable"}
        state = node.getState()
        return {word for value, word in wanted.items() if state.contains(value)}

    @staticmethod
    def actions(node):
        try:
            actions = node.queryAction()
        except NotImplementedError:
            return []
        return [actions.getName(index) for index in range(actions.nActions)]

    @staticmethod
    def value(node):
        """(current, minimum, maximum) of a node with a value, else None."""
        try:
            value = node.queryValue()
        except NotImplementedError:
            return None
        return value.currentValue, value.minimumValue, value.maximumValue


class Lab:
    """The desktop, the accessibility bus and the program, for one test; a context manager."""

    def __init__(self, binary, tools=("Xvfb", "openbox", "wmctrl")):
        self._binary = binary
        self._tools = tools
        self.folder = None
        self.desktop = None
        self.program = None
        self.window = None
        self.phone = None

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="tessaril-accessibility-")
        self.desktop = Desktop(self.folder, self._tools)
        why = Window.start_registry() or self.desktop.start()
        if not why and not shutil.which("curl"):
            why = "curl is not installed (scripts/install-deps installs it)"
        if why:
            raise Skipped(why)
        self.program = Program(self._binary, self.desktop, self.folder)
        self.program.start()
        self.window = Window(self.program.pid)
        check(self.window.find("frame", "Tessaril", 30), "the window does not show")
        phone_folder = os.path.join(self.folder, "phone")
        os.makedirs(phone_folder)
        self.phone = Phone(self.program, phone_folder)
        return self

    def __exit__(self, kind, value, trace):
        status = None
        if self.window:
            self.window.close()
        if self.program:
            status = self.program.stop()
        if self.desktop:
            self.desktop.stop()
        shutil.rmtree(self.folder, ignore_errors=True)
        if kind is None:
            check(status == 0, f"the program ended with {status}")
        return False


SESSION_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={runtime}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
A11Y_BUS_SERVICE = "/usr/share/dbus-1/services/org.a11y.Bus.service"


def in_own_session(main):
    """Runs `main` in a D-Bus session and runtime folder of this test's own (this script again,
    under dbus-run-session); its exit status. The session starts the accessibility bus and
    nothing else: no keyring of the user's, whose place is the program's own file then."""
    if os.environ.get(SESSION_MARK):
        return main()
    if not shutil.which("dbus-run-session") or not os.path.exists(A11Y_BUS_SERVICE):
        os.environ[SESSION_MARK] = "none"
        return main()
    runtime = tempfile.mkdtemp(prefix="tessaril-accessibility-runtime-")
    try:
        services = os.path.join(runtime, "services")
        os.makedirs(services)
        os.symlink(A11Y_BUS_SERVICE, os.path.join(services, os.path.basename(A11Y_BUS_SERVICE)))
        config = os.path.join(runtime, "session.conf")
        with open(config, "w", encoding="utf-8") as text:
            text.write(SESSION_CONFIG.format(runtime=runtime, services=services))
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        env[SESSION_MARK] = "own"
        return subprocess.run(["dbus-run-session", f"--config-file={config}", "--",
                               sys.executable, *sys.argv], env=env).returncode
    finally:
        shutil.rmtree(runtime, ignore_errors=True)


def arguments():
    """The program to test, from the command line: --program PATH."""
    if len(sys.argv) != 3 or sys.argv[1] != "--program":
        sys.exit(f"usage: {sys.argv[0]} --program PATH")
    return sys.argv[2]
