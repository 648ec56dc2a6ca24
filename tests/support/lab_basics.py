"""What the labs of the tests that drive the real program share: bounded waits, processes stopped
by their pid, an X server with a window manager, and the program as AT-SPI shows it."""

import ctypes
import os
import shutil
import signal
import subprocess
import time

_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def wait_for(predicate, timeout, interval=0.1):
    """Calls predicate until it gives a true value or `timeout` seconds have passed; the last
    value it gave."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def _end_with_the_test():
    """In a child before it runs its program: it gets SIGTERM when the test's process dies,
    where a fault of a library ends the test without its clean-up."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class Process:
    """A process a lab started; stopped by its pid, first politely. With `end_with_the_test` it
    also goes when the test's process dies."""

    def __init__(self, argv, log_path=None, end_with_the_test=False, **kwargs):
        self.log_path = log_path
        if end_with_the_test:
            kwargs.setdefault("preexec_fn", _end_with_the_test)
        output = open(log_path, "wb") if log_path else subprocess.DEVNULL
        try:
            self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=output,
                                          stderr=subprocess.STDOUT, **kwargs)
        finally:
            if log_path:
                output.close()

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def stop(self, timeout=10):
        """Ends the process; its exit status (negative: the signal that ended it)."""
        if self.running():
            os.kill(self.popen.pid, signal.SIGTERM)
            try:
                self.popen.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(self.popen.pid, signal.SIGKILL)
                self.popen.wait(timeout)
        return self.popen.returncode

    def output(self):
        if not self.log_path or not os.path.exists(self.log_path):
            return ""
        with open(self.log_path, "rb") as log:
            return log.read().decode(errors="replace")


class XServer:
    """An X server (Xvfb) with a window manager (openbox), logging into `folder`; `tools` must be
    installed for it to start."""

    def __init__(self, folder, tools, size=(1280, 900), end_with_the_test=False,
                 tool_timeout=20):
        self._folder = folder
        self._tools = tools
        self._size = size
        self._end_with_the_test = end_with_the_test
        self._tool_timeout = tool_timeout
        self.display = None
        self._processes = []

    def start(self):
        """None, or why the desktop cannot start (a reason to skip)."""
        for tool in self._tools:
            if not shutil.which(tool):
                return f"{tool} is not installed (scripts/install-deps installs it)"
        read_end, write_end = os.pipe()
        server = Process(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                          f"{self._size[0]}x{self._size[1]}x24", "-nolisten", "tcp"],
                         os.path.join(self._folder, "xvfb.log"),
                         end_with_the_test=self._end_with_the_test, pass_fds=(write_end,))
        self._processes.append(server)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 15
        os.set_blocking(read_end, False)
        while b"\n" not in number and time.monotonic() < deadline and server.running():
            try:
                number += os.read(read_end, 16)
            except BlockingIOError:
                time.sleep(0.05)
        os.close(read_end)
        if b"\n" not in number:
            return "Xvfb did not start: " + server.output().strip()
        self.display = ":" + number.decode().strip()
        self._processes.append(Process(["openbox", "--sm-disable"],
                                       os.path.join(self._folder, "openbox.log"),
                                       end_with_the_test=self._end_with_the_test,
                                       env=self.environment()))
        if not wait_for(lambda: self.tool(["wmctrl", "-m"]) is not None, 15, 0.2):
            return "openbox did not start on the X server"
        return None

    def environment(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DISPLAY"] = self.display
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def tool(self, argv, timeout=None):
        """A desktop tool's output, or None when it failed."""
        try:
            done = subprocess.run(argv, capture_output=True,
                                  timeout=self._tool_timeout if timeout is None else timeout,
                                  env=self.environment())
        except (OSError, subprocess.TimeoutExpired):
            return None
        return done.stdout.decode(errors="replace") if done.returncode == 0 else None

    def stop(self):
        for process in reversed(self._processes):
            process.stop()


def accessibility_unreachable():
    """None when the accessibility registry answers (it must run before a Qt program starts, for
    the program to register), or why it cannot be reached (a reason to skip)."""
    try:
        import pyatspi
    except ImportError as missing:
        return f"python3-pyatspi is missing ({missing}); scripts/install-deps installs it"
    try:
        pyatspi.Registry.getDesktop(0).childCount
    except Exception as failure:  # the accessibility bus could not be reached
        return f"the accessibility bus cannot be reached: {failure}"
    return None


def accessible_application(pid):
    """The AT-SPI application of the process `pid`, or None while it has not registered."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        try:
            if application is not None and application.get_process_id() == pid:
                return application
        except Exception:  # an application that went meanwhile
            continue
    return None
