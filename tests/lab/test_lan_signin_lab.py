"""A phone on the lab LAN signs in to the dashboard: Debian's headless Chromium runs
inside a second lab host and opens the service host's LAN listener. The sign-in page,
a wrong password, the right one, every page, sign-out, and the session kept over a
restart of the service."""
import os
import shutil
import subprocess
import tempfile

import pytest

from lab import MACS, NetnsCaller, _load_e2e_service_class

try:
    from selenium import webdriver
    from selenium.common.exceptions import TimeoutException
    from selenium.webdriver.chrome.service import Service as DriverService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:  # pragma: no cover - the module is skipped below
    webdriver = None

CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")
pytestmark = pytest.mark.skipif(webdriver is None or not CHROMIUM or not CHROMEDRIVER,
                                reason="chromium, chromium-driver and python3-selenium are not installed")

PASSWORD = "lab phone password"
PAGES = ["overview", "devices", "map", "timeline", "alerts", "security", "speed", "diagnostics", "settings"]


def set_password(host, db):
    harness = _load_e2e_service_class()
    r = subprocess.run(["ip", "netns", "exec", host.netns] + harness.service_command() +
                       ["--set-password", "-d", str(db)], input=PASSWORD + "\n", capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr


class Phone:
    """Chromium in a lab host; every WebDriver call runs on a thread in that namespace,
    so chromedriver, the browser and the driver's own connection are all there."""

    def __init__(self, host):
        self.caller = NetnsCaller(host.netns)
        self.profile = tempfile.mkdtemp(prefix="tarvo-lab-chromium-")
        self.drv = self.caller(self._start)

    def _start(self):
        opts = webdriver.ChromeOptions()
        opts.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--disable-dev-shm-usage", f"--user-data-dir={self.profile}", "--window-size=390,844"):
            opts.add_argument(flag)
        if os.geteuid() == 0:
            opts.add_argument("--no-sandbox")
        opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        drv = webdriver.Chrome(service=DriverService(executable_path=CHROMEDRIVER), options=opts)
        drv.set_script_timeout(60)
        return drv

    def __call__(self, fn, *a):
        return self.caller(fn, self.drv, *a)

    def wait(self, cond, what, limit=40):
        def run(drv):
            try:
                return WebDriverWait(drv, limit, poll_frequency=0.2).until(cond)
            except TimeoutException:
                return None
        got = self(run)
        if not got:
            text = self(lambda d: d.find_element(By.TAG_NAME, "body").text[:2000])
            pytest.fail(f"timed out waiting for {what}; the page shows:\n{text}")
        return got

    def close(self):
        try:
            self(lambda d: d.quit())
        finally:
            self.caller.close()
            shutil.rmtree(self.profile, ignore_errors=True)


def sign_in(phone, password):
    def type_and_send(drv):
        field = drv.find_element(By.ID, "signin-password")
        field.clear()
        field.send_keys(password)
        drv.find_element(By.ID, "signin-submit").click()
    phone(type_and_send)


def on_sign_in_page(drv):
    return drv.find_elements(By.ID, "signin-form")


def dashboard_ready(page):
    return lambda drv: drv.execute_script("return document.body && document.body.dataset.ready") == page


def severe_console(drv):
    # The sign-in page's own 401 (the page itself, as designed) is not a fault of the page.
    return [e for e in drv.get_log("browser") if e["level"] == "SEVERE" and "401" not in e["message"]]


def test_a_phone_signs_in_uses_every_page_and_signs_out(lab, workdir):
    lab.add_gateway(http=False)
    svc_host = lab.add_service_host()
    phone_host = lab.add_host("phone", 50, MACS["unknown"], hostname="phone.lab")
    db = workdir / "tarvo.db"
    set_password(svc_host, db)
    args = ["--dashboard", "--listen", svc_host.ip]
    svc = lab.start_service(workdir, db=db, args=args)
    url = f"http://{svc_host.ip}:{svc.port}/"
    phone = Phone(phone_host)
    try:
        phone(lambda d, u: d.get(u), url)
        phone.wait(on_sign_in_page, "the sign-in page")
        assert phone(lambda d: d.title).startswith("Sign in")

        sign_in(phone, "not the password")
        phone.wait(lambda d: "not right" in d.find_element(By.ID, "signin-message").text, "the wrong-password words")

        sign_in(phone, PASSWORD)
        phone.wait(dashboard_ready("overview"), "the dashboard after signing in")
        for page in PAGES:
            phone(lambda d, p: d.execute_script("location.hash = arguments[0]", "#/" + p), page)
            phone.wait(dashboard_ready(page), f"page {page}")
            assert not phone(lambda d: d.find_elements(By.CSS_SELECTOR, "#main .error")), page
        # Settings shows this browser among the sessions, from the phone's address.
        phone.wait(lambda d: phone_host.ip in d.find_element(By.ID, "access-sessions").text, "the sessions list")
        assert phone(severe_console) == []

        # The session is kept over a restart of the service.
        svc.stop()
        svc = lab.start_service(workdir, db=db, args=args, port=svc.port)
        phone(lambda d, u: d.get(u), url)
        phone.wait(dashboard_ready("overview"), "the dashboard after the restart")

        phone.wait(lambda d: d.find_elements(By.ID, "signout"), "the sign-out button")
        phone(lambda d: d.find_element(By.ID, "signout").click())
        phone.wait(on_sign_in_page, "the sign-in page after signing out")
        phone(lambda d, u: d.get(u + "#/devices"), url)
        phone.wait(on_sign_in_page, "the sign-in page for a page asked for after signing out")
    finally:
        phone.close()
