"""The browser engines the page is tested in, each under its WebDriver server, from Debian's
packages: Chromium (chromium, chromium-driver) and WebKitGTK's MiniBrowser (webkit2gtk-driver).
Firefox ESR is not among them: Debian 12 has no geckodriver, and the npm registry's geckodriver
package downloads its binary from elsewhere when it is installed.

Every engine trusts the program's self-signed certificate the way WebDriver lets a test:
acceptInsecureCerts. A phone's user would instead accept the browser's warning once.
"""

import glob
import os
import tempfile

from selenium import webdriver
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.remote.webdriver import WebDriver as RemoteWebDriver

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver"

# A phone's screen: its size in CSS pixels and its device pixels per CSS pixel.
PHONE_SIZE = (390, 844)
PHONE_SCALE = 3

# MiniBrowser's toolbar would keep its window wider than a phone's screen: the toolbar's parts
# are allowed to shrink.
_NARROW_TOOLBAR_CSS = "entry, button, toolbar, headerbar, box { min-width: 0; min-height: 0; " \
                      "padding: 0; margin: 0; }\n"


class EngineMissing(Exception):
    """What this machine lacks to run the engine (a reason to skip)."""


class Browser:
    """A browser under its WebDriver server; quit() ends both."""

    def __init__(self, name, driver, service=None):
        self.name = name
        self.driver = driver
        # The driver runs on this machine and reads chosen files where they are: nothing is
        # copied to it through the protocol (which would hold a whole file in memory).
        driver.file_detector = UselessFileDetector()
        self._service = service

    def quit(self):
        try:
            self.driver.quit()
        finally:
            if self._service:
                self._service.stop()


def _require(*paths):
    for path in paths:
        if not path or not os.access(path, os.X_OK):
            raise EngineMissing(f"{path} is missing (scripts/install-deps installs it)")


def start_chromium(folder, phone=False, dark=False):
    """Headless Chromium with an empty profile of its own. `phone`: a phone's screen and touch,
    through the DevTools protocol; `dark`: the dark colour scheme."""
    from selenium.webdriver.chrome.service import Service
    _require(CHROMIUM, CHROMEDRIVER)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1000,900",
                     "--user-data-dir=" + tempfile.mkdtemp(prefix="chromium-", dir=folder)):
        options.add_argument(argument)
    # Chromium's sandbox refuses to run as root; as anyone else it stays on.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("acceptInsecureCerts", True)
    # Chromium's own driver class, for the DevTools protocol; it stops chromedriver on quit.
    driver = webdriver.Chrome(options=options, service=Service(
        CHROMEDRIVER, log_path=os.path.join(folder, "chromedriver.log")))
    if phone:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": PHONE_SIZE[0], "height": PHONE_SIZE[1], "deviceScaleFactor": PHONE_SCALE,
            "mobile": True})
        driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled",
                               {"enabled": True, "maxTouchPoints": 5})
    if dark:
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    return Browser("chromium", driver)


def _minibrowser():
    found = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.*/MiniBrowser"))
    return found[-1] if found else None


def start_webkit(folder, display, phone=False, dark=False):
    """WebKitGTK's MiniBrowser on the X server `display`. `phone`: a window of a phone's width,
    drawn at a phone's scale (GDK_SCALE); `dark`: MiniBrowser's dark mode, which the page sees
    as prefers-color-scheme: dark. WebKitWebDriver offers no touch emulation."""
    from selenium.webdriver.webkitgtk.service import Service
    binary = _minibrowser()
    _require(WEBKIT_DRIVER, binary or "MiniBrowser (webkit2gtk-driver)")
    if not display:
        raise EngineMissing("MiniBrowser needs an X server, and none started")
    options = webdriver.WebKitGTKOptions()
    options.binary_location = binary
    options.add_argument("--automation")
    if dark:
        options.add_argument("--dark-mode")
    options.set_capability("acceptInsecureCerts", True)
    config = tempfile.mkdtemp(prefix="webkit-config-", dir=folder)
    os.makedirs(os.path.join(config, "gtk-3.0"))
    with open(os.path.join(config, "gtk-3.0", "gtk.css"), "w", encoding="utf-8") as css:
        css.write(_NARROW_TOOLBAR_CSS)
    env = dict(os.environ)
    env.update({"DISPLAY": display, "XDG_CONFIG_HOME": config,
                "XDG_CACHE_HOME": tempfile.mkdtemp(prefix="webkit-cache-", dir=folder),
                "XDG_DATA_HOME": tempfile.mkdtemp(prefix="webkit-data-", dir=folder),
                "GDK_SCALE": str(PHONE_SCALE if phone else 1), "NO_AT_BRIDGE": "1"})
    env.pop("WAYLAND_DISPLAY", None)
    service = Service(WEBKIT_DRIVER, log_path=os.path.join(folder, "webkitwebdriver.log"),
                      env=env)
    service.start()
    try:
        driver = RemoteWebDriver(command_executor=service.service_url, options=options)
    except Exception:
        service.stop()
        raise
    if phone:
        set_webkit_viewport(driver, *PHONE_SIZE)
    else:
        driver.set_window_size(1000, 900)
    return Browser("webkit", driver, service)


def set_webkit_viewport(driver, width, height):
    """Sizes MiniBrowser's window so that the page gets width × height CSS pixels (the toolbar
    takes its share of the height)."""
    driver.set_window_size(width, height)
    inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
    driver.set_window_size(width + (width - inner[0]), height + (height - inner[1]))


def start_firefox(folder, phone=False, dark=False):
    raise EngineMissing("Firefox ESR cannot be driven here: Debian 12 has no geckodriver, and "
                        "the npm registry's geckodriver package downloads its binary from "
                        "elsewhere when installed")
