"""The dashboard in a real browser: Debian's headless Chromium, driven through
chromium-driver, against the real service with --dashboard and a seeded
database, inside the suite's private network namespace.

One browser for the module. Every page must load with no console error and show
the seeded data; the actions must reach the service; device-supplied text that
looks like markup must stay text; and a page under another site's name must be
unable to read or drive the API while pages from this machine can.
"""
import http.server
import os
import shutil
import tempfile
import threading
from pathlib import Path
from urllib.parse import quote

import pytest

import conftest
import storage_db as db

try:
    from selenium import webdriver
    from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
    from selenium.webdriver.chrome.service import Service as DriverService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:  # pragma: no cover - the module is skipped below
    webdriver = None

CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")
pytestmark = pytest.mark.skipif(webdriver is None or not CHROMIUM or not CHROMEDRIVER,
                                reason="chromium, chromium-driver and python3-selenium are not installed")

# Beside the plain build whichever build is under test (the sanitizer build in CI).
SHOTS = conftest.ROOT / ("build-win" if conftest.WINE else "build") / "dashboard-screenshots"
EVIL = "evil.test"

# Names a device gives itself; each would run script if parsed as markup.
PAYLOADS = {
    "name": '<img src=x onerror="window.__pwned=1">',
    "hostname": "<script>window.__pwned=2</script>",
    "vendor": '"><svg onload="window.__pwned=3"></svg>',
    "details": "<iframe src=javascript:window.__pwned=4></iframe>",
    "alert": "<b onmouseover=window.__pwned=5>hover</b>",
    "model": "<img src=x onerror=\"window.__pwned=8\">",
}


def seed(svc):
    """Four devices (one a gateway, one with a randomised MAC, one whose names
    are markup), their events over the last days, three alerts, one label."""
    now = db.ago(seconds=0)
    devs = [
        dict(id="dev-router", name="Home router", hostname="router.lan", ip="10.0.0.1", mac="00:11:22:33:44:01",
             vendor="Acme Networks", device_type="router", is_new=0, first_seen=db.ago(days=30), last_seen=now,
             open_ports="[53,80,443]"),
        dict(id="dev-phone", name="Pixel phone", hostname="pixel.lan", ip="10.0.0.23", mac="DA:A1:19:00:00:02",
             vendor=None, device_type="phone", is_new=1, first_seen=db.ago(days=2), last_seen=db.ago(hours=3)),
        dict(id="dev-printer", name="Office printer", hostname=None, ip="10.0.0.40", mac="00:80:77:00:00:03",
             vendor="Brother", device_type="printer", is_new=0, is_blocked=1, first_seen=db.ago(days=9),
             last_seen=db.ago(days=1), open_ports="[631,9100]"),
        dict(id="dev-evil", name=PAYLOADS["name"], hostname=PAYLOADS["hostname"], ip="10.0.0.66",
             mac="00:de:ad:00:00:04", vendor=PAYLOADS["vendor"], device_type="iot", first_seen=db.ago(hours=5),
             last_seen=db.ago(hours=1)),
    ]
    for d in devs:
        db.insert_device(svc, **d)
    # Models as devices announce them (the column the service adds to older files).
    db.executemany(svc, "UPDATE devices SET model = ? WHERE id = ?",
                   [("Archer AX55", "dev-router"), ("HL-L2350DW", "dev-printer"), (PAYLOADS["model"], "dev-evil")])
    db.executemany(svc, "INSERT INTO device_events (device_id, event_type, details, timestamp) VALUES (?, ?, ?, ?)", [
        ("dev-phone", "joined", "came online", db.ago(hours=20)),
        ("dev-phone", "left", "went offline", db.ago(hours=3)),
        ("dev-evil", "joined", PAYLOADS["details"], db.ago(minutes=50)),
        ("dev-router", "joined", None, db.ago(days=3)),
    ])
    db.executemany(svc, "INSERT INTO alerts (alert_type, title, message, device_id, severity, is_read, timestamp) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?)", [
        ("new_device", "New device: Pixel phone", "Pixel phone joined the network", "dev-phone", "info", 0, db.ago(hours=2)),
        ("security", "Open printer ports", PAYLOADS["alert"], "dev-evil", "warning", 0, db.ago(hours=1)),
        ("device_offline", "Printer went offline", "Office printer left", "dev-printer", "info", 1, db.ago(days=1)),
    ])
    db.execute(svc, "INSERT INTO device_custom_names (device_id, custom_name, icon, notes, updated_at) VALUES (?, ?, ?, ?, ?)",
               ("dev-router", "Gateway box", "router", "in the hall", now))


def start(workdir, args=()):
    svc = conftest.Service(workdir, args=["--dashboard", *args])
    svc.wait_listening(60 if conftest.WINE else 10)
    return svc


@pytest.fixture(scope="module")
def service():
    workdir = Path(tempfile.mkdtemp(prefix="tarvo-e2e-dash-"))
    svc = start(workdir)
    seed(svc)
    yield svc
    svc.stop()
    conftest.fail_on_sanitizer_reports([svc])
    shutil.rmtree(workdir, ignore_errors=True)


class Site:
    """A second web server on loopback: the attacker's page, under whatever name the browser gives it."""

    def __init__(self, root):
        handler = lambda *a, **kw: http.server.SimpleHTTPRequestHandler(*a, directory=str(root), **kw)  # noqa: E731
        http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture(scope="module")
def browser():
    profile = tempfile.mkdtemp(prefix="tarvo-chromium-")
    opts = webdriver.ChromeOptions()
    opts.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                 f"--user-data-dir={profile}", f"--host-resolver-rules=MAP {EVIL} 127.0.0.1",
                 "--window-size=1280,900"):
        opts.add_argument(flag)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    drv = webdriver.Chrome(service=DriverService(executable_path=CHROMEDRIVER), options=opts)
    drv.set_script_timeout(60)
    yield drv
    drv.quit()
    shutil.rmtree(profile, ignore_errors=True)


def console_errors(drv):
    return [e for e in drv.get_log("browser") if e["level"] == "SEVERE"]


def wait(drv, cond, limit=30, what="condition"):
    try:
        # An element found just before the page redrew it is looked up again at the next poll.
        return WebDriverWait(drv, limit, poll_frequency=0.1,
                             ignored_exceptions=(StaleElementReferenceException,)).until(lambda d: cond(d))
    except TimeoutException:
        main = drv.find_element(By.ID, "main").text if drv.find_elements(By.ID, "main") else drv.page_source[:2000]
        pytest.fail(f"timed out waiting for {what}; the page shows:\n{main}\nconsole: {drv.get_log('browser')}")


def open_page(drv, svc, route):
    """Loads the dashboard at a route and waits until the page says it has loaded."""
    page = route.split("/")[0]
    # A fresh document each time: going to the address already shown would change nothing.
    drv.get("about:blank")
    drv.get(f"{svc.url}/#/{route}")
    wait(drv, lambda d: d.execute_script("return document.body.dataset.ready") == page, what=f"page {route}")
    return drv.find_element(By.ID, "main")


def pwned(drv):
    return drv.execute_script("return window.__pwned === undefined ? null : window.__pwned")


# Each page, a text the seeded database must put on it, and a text it must not show.
PAGES = [
    ("overview", ["4", "devices", "unread"]),
    ("devices", ["Gateway box", "Pixel phone", "Office printer", PAYLOADS["name"], "private", "blocked", "631, 9100",
                 "Model", "Archer AX55", "HL-L2350DW", PAYLOADS["model"]]),
    ("device/dev-printer", ["Office printer", "Model", "HL-L2350DW"]),
    ("device/dev-phone", ["Pixel phone", "went offline", "came online", "Last 24 hours", "private, randomised"]),
    ("map", ["Gateway", "This machine", "Phone (1)", "Printer (1)"]),
    ("timeline/168", ["came online", "went offline", "Pixel phone", PAYLOADS["details"]]),
    ("alerts", ["New device: Pixel phone", PAYLOADS["alert"], "Printer went offline"]),
    ("security", ["No security check has run yet."]),
    ("speed", ["No speed test yet."]),
    ("diagnostics", ["Ping", "Traceroute", "DNS lookup", "Port check", "Wi-Fi"]),
    ("settings", ["Scan interval", "Turn auto-scan on", "Not signed in.", "Desktop interface preferences",
                  "This service", "Discovery options", "Scan concurrency", "belong to the desktop interface",
                  "No sink is set up"]),
]


def test_every_page_loads_with_seeded_data_and_no_console_error(browser, service):
    SHOTS.mkdir(parents=True, exist_ok=True)
    browser.get_log("browser")
    for route, texts in PAGES:
        for size, (w, h) in (("desktop", (1280, 900)), ("phone", (390, 844))):
            browser.set_window_size(w, h)
            main = open_page(browser, service, route)
            shown = main.text
            for t in texts:
                assert t in shown, f"{route} at {size} lacks {t!r}:\n{shown}"
            assert "failed" not in shown.lower() and "could not" not in shown.lower(), shown
            name = route.split("/")[0]
            browser.save_screenshot(str(SHOTS / f"{name}-{size}.png"))
        assert console_errors(browser) == [], route
    # The phone width needs no sideways scrolling of the page itself (wide tables scroll in their box).
    browser.set_window_size(390, 844)
    open_page(browser, service, "devices")
    assert browser.execute_script("return document.documentElement.scrollWidth <= window.innerWidth + 1")
    browser.set_window_size(1280, 900)
    assert pwned(browser) is None


def test_markup_from_devices_is_shown_as_text_and_runs_nothing(browser, service):
    service.post("/api/devices/dev-evil/name", json={"name": "<script>window.__pwned=6</script>",
                                                     "icon": '"><img src=x onerror=window.__pwned=7>',
                                                     "notes": "<a href=javascript:alert(1)>x</a>"}).raise_for_status()
    for route in ("devices", "device/dev-evil", "map", "timeline/24", "alerts"):
        main = open_page(browser, service, route)
        # Nothing a device wrote became an element.
        assert browser.execute_script(
            "return document.querySelectorAll('main img, main script, main iframe, main b, main svg [onload], main [onerror]').length") == 0, route
        if route in ("devices", "device/dev-evil"):
            assert "<script>window.__pwned=6</script>" in main.text
        if route == "device/dev-evil":
            for t in (PAYLOADS["hostname"], PAYLOADS["vendor"], PAYLOADS["name"], PAYLOADS["model"],
                      "<a href=javascript:alert(1)>x</a>"):
                assert t in main.text
        assert pwned(browser) is None, route
    # Hovering and following every link on the device page still runs nothing.
    open_page(browser, service, "device/dev-evil")
    hrefs = browser.execute_script("return [...document.querySelectorAll('main a')].map(a => a.getAttribute('href'))")
    assert all(h.startswith("#/") for h in hrefs), hrefs
    assert console_errors(browser) == []


def test_devices_table_searches_sorts_filters_and_exports(browser, service):
    open_page(browser, service, "devices")
    # Read in one script: the rows are replaced while the filters work.
    rows = lambda: browser.execute_script(  # noqa: E731
        "return [...document.querySelectorAll('#device-rows tr')].map(r => r.innerText)")
    assert len(rows()) == 4
    search = browser.find_element(By.CSS_SELECTOR, "input[type=search]")
    search.send_keys("printer")
    wait(browser, lambda d: len(rows()) == 1 and "Office printer" in rows()[0], what="search")
    search.clear()
    search.send_keys("archer ax")  # the model is searched too
    wait(browser, lambda d: len(rows()) == 1 and "Gateway box" in rows()[0], what="search by model")
    search.clear()
    search.send_keys(" ")
    wait(browser, lambda d: len(rows()) == 4, what="search cleared")
    # Sort by model: devices without one ("—") first, then in the collator's order.
    browser.find_element(By.XPATH, "//th/button[text()='Model']").click()
    models = lambda: browser.execute_script(  # noqa: E731
        "return [...document.querySelectorAll('#device-rows tr')].map(r => r.children[5].innerText)")
    assert models() == ["—", PAYLOADS["model"], "Archer AX55", "HL-L2350DW"], models()
    # Sort by IP, then the other way.
    ip_head = browser.find_element(By.XPATH, "//th/button[text()='IP']")
    ip_head.click()
    ips = lambda: browser.execute_script(  # noqa: E731
        "return [...document.querySelectorAll('#device-rows tr')].map(r => r.children[2].innerText)")
    assert ips() == ["10.0.0.1", "10.0.0.23", "10.0.0.40", "10.0.0.66"]
    ip_head.click()
    assert ips() == ["10.0.0.66", "10.0.0.40", "10.0.0.23", "10.0.0.1"]
    Select(browser.find_element(By.XPATH, "//label[text()='Type']/following-sibling::select")).select_by_value("phone")
    wait(browser, lambda d: len(rows()) == 1 and "Pixel phone" in rows()[0], what="type filter")
    Select(browser.find_element(By.XPATH, "//label[text()='Type']/following-sibling::select")).select_by_value("")
    Select(browser.find_element(By.XPATH, "//label[text()='New']/following-sibling::select")).select_by_value("new")
    wait(browser, lambda d: len(rows()) == 2, what="new filter")
    # What is shown is what is exported: the page's own CSV writer, with formula cells defused.
    csv = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        import('/page-devices.js').then(m => done(m.toCsv([{id: 'x', display: '=HYPERLINK("http://a")', name: null,
          customName: null, hostname: null, type: 'iot', ip: '10.0.0.9', mac: '02:00:00:00:00:09', privateMac: true,
          vendor: 'a,b', model: '@SUM(1)', online: false, lastSeen: '', firstSeen: '', ports: [80, 443], isNew: true, blocked: false}])));
    """)
    lines = csv.strip().split("\r\n")
    assert lines[0].startswith("id,name,")
    assert lines[1].startswith('"x","\'=HYPERLINK(""http://a"")",'), lines[1]
    assert ',"a,b","\'@SUM(1)",' in lines[1] and ',"80 443",' in lines[1] and ",true,false\r\n" in csv
    assert ",vendor,model,online," in lines[0]
    assert console_errors(browser) == []


# Cells a spreadsheet must not run, whatever character it splits on: each text as
# a device name, and what its CSV cell must read.
CSV_CELLS = [
    ("Printer;=cmd|' /C calc'!A0", '"Printer;\'=cmd|\' /C calc\'!A0"'),
    ("=1+2", '"\'=1+2"'),
    ("+1", '"\'+1"'),
    ("-1", '"\'-1"'),
    ("@SUM(A1)", '"\'@SUM(A1)"'),
    ("\t=x", '"\'\t\'=x"'),
    ("\r=x", '"\'\r\'=x"'),
    ("a|=b", '"a|\'=b"'),
    ("a,=b", '"a,\'=b"'),
    ("a\n@b", '"a\n\'@b"'),
    ('a"=b', '"a""\'=b"'),
    ("plain name", '"plain name"'),
    ("a=b", '"a=b"'),
    ("", '""'),
]


def test_csv_cells_run_nothing_in_any_locale(browser, service):
    open_page(browser, service, "devices")
    cells = browser.execute_async_script("""
        const [names, done] = arguments;
        import('/page-devices.js').then(m => done(names.map(n => m.csvCell(n))));
    """, [n for n, _ in CSV_CELLS])
    assert cells == [c for _, c in CSV_CELLS]
    # Split as a spreadsheet that ignores the quotes would: no piece starts a formula.
    for cell in cells:
        for sep in (",", ";", "\t", "|", "\r", "\n"):
            for piece in cell.split(sep):
                assert not piece.lstrip('"').startswith(("=", "+", "-", "@")), (cell, sep, piece)


def test_rename_and_block_reach_the_service(browser, service):
    open_page(browser, service, "device/dev-printer")
    form = browser.find_element(By.ID, "rename-form")
    name = form.find_element(By.XPATH, ".//label[text()='Custom name']/following-sibling::input")
    name.clear()
    name.send_keys("Printer upstairs")
    Select(form.find_element(By.TAG_NAME, "select")).select_by_value("printer")
    form.find_element(By.TAG_NAME, "textarea").send_keys("toner low")
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    wait(browser, lambda d: "Saved." in form.text, what="rename saved")
    # It persists: a fresh load of the page shows the label, and the service stored it.
    main = open_page(browser, service, "device/dev-printer")
    assert "Printer upstairs" in browser.find_element(By.TAG_NAME, "h1").text
    assert "toner low" in main.text
    entry = next(e for e in service.get("/api/dashboard/devices").json()["devices"] if e["device"]["id"] == "dev-printer")
    assert entry["customName"]["customName"] == "Printer upstairs"
    assert entry["customName"]["icon"] == "printer" and entry["customName"]["notes"] == "toner low"
    assert any(e["eventType"] == "renamed" for e in service.get("/api/devices/dev-printer/events").json())

    toggle = browser.find_element(By.ID, "block-toggle")
    assert toggle.text == "Unblock"  # seeded blocked
    toggle.click()
    wait(browser, lambda d: toggle.text == "Block", what="unblocked")
    assert service.get("/api/devices/dev-printer").json()["isBlocked"] is False
    toggle.click()
    wait(browser, lambda d: toggle.text == "Unblock", what="blocked")
    assert service.get("/api/devices/dev-printer").json()["isBlocked"] is True
    assert console_errors(browser) == []


def test_alerts_are_marked_read_one_and_all(browser, service):
    before = service.get("/api/alerts").json()["unreadCount"]
    assert before >= 2
    open_page(browser, service, "alerts")
    rows = browser.find_elements(By.CSS_SELECTOR, "#alerts-table tbody tr")
    states = [r.get_attribute("class") for r in rows]
    assert states == sorted(states, key=lambda c: c != "unread"), "unread alerts come first"
    browser.find_element(By.CSS_SELECTOR, "button.mark-read").click()
    wait(browser, lambda d: len(d.find_elements(By.CSS_SELECTOR, "button.mark-read")) == before - 1, what="one marked")
    assert service.get("/api/alerts").json()["unreadCount"] == before - 1
    browser.find_element(By.ID, "read-all").click()
    wait(browser, lambda d: not d.find_elements(By.CSS_SELECTOR, "button.mark-read"), what="all marked")
    assert service.get("/api/alerts").json()["unreadCount"] == 0
    assert console_errors(browser) == []


def test_settings_are_saved_and_autoscan_switched(browser, service):
    open_page(browser, service, "settings")
    form = browser.find_element(By.ID, "settings-form")
    interval = form.find_element(By.XPATH, ".//label[starts-with(text(),'Scan interval')]/following-sibling::input")
    interval.clear()
    interval.send_keys("45")
    Select(form.find_element(By.TAG_NAME, "select")).select_by_value("light")
    form.find_element(By.XPATH, ".//label[text()='Notify of new devices']/preceding-sibling::input").click()
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()
    wait(browser, lambda d: "Saved." in form.text, what="settings saved")
    st = service.get("/api/settings").json()
    assert st["scanInterval"] == 45 and st["theme"] == "light" and st["notifications"]["newDevice"] is True
    assert browser.execute_script("return document.documentElement.dataset.theme") == "light"

    toggle = browser.find_element(By.ID, "autoscan-toggle")
    assert toggle.text == "Turn auto-scan on"
    iv = browser.find_element(By.ID, "autoscan-interval")
    iv.clear()
    iv.send_keys("15")
    toggle.click()
    wait(browser, lambda d: d.find_element(By.ID, "autoscan-state").text == "on, every 15 min", what="auto-scan on")
    a = service.get("/api/autoscan/status").json()
    assert a["enabled"] is True and a["intervalMinutes"] == 15
    browser.find_element(By.ID, "autoscan-toggle").click()
    wait(browser, lambda d: d.find_element(By.ID, "autoscan-state").text == "off", what="auto-scan off")
    assert service.get("/api/autoscan/status").json()["enabled"] is False
    service.post("/api/settings", json=dict(st, theme="dark")).raise_for_status()
    assert console_errors(browser) == []


def test_settings_page_tells_the_desktop_preferences_from_what_the_service_does(browser, tmp_path):
    # The stored document says "on, every 30"; the service runs no monitoring and
    # has its own discovery options: the page must not blend the two.
    svc = start(tmp_path, args=["--scan-concurrency", "8", "--departure-misses", "3", "--whole-subnet"])
    try:
        main = open_page(browser, svc, "settings")
        wait(browser, lambda d: "Scan concurrency" in d.find_element(By.ID, "service-discovery").text, what="options")
        service_box = browser.find_element(By.ID, "service-state").text
        prefs_box = browser.find_element(By.ID, "desktop-prefs").text
        assert "Monitoring\noff" in service_box, service_box
        for shown in ("Silent hosts\noff", "Scan concurrency\n8", "Gone after\n3 missed cycles",
                      "Whole subnet\non"):
            assert shown in service_box, (shown, service_box)
        assert "The service only stores them" in prefs_box and "Scan automatically" in prefs_box
        # Each field on its own side: the preferences hold no service state, and the reverse.
        assert "Scan automatically" not in service_box and "Turn auto-scan on" not in prefs_box
        assert browser.execute_script("return document.getElementById('set-autoscan').checked") is True
        # Turning monitoring on changes the service's side only; the stored document stays.
        browser.find_element(By.ID, "autoscan-toggle").click()
        wait(browser, lambda d: d.find_element(By.ID, "autoscan-state").text == "on, every 5 min", what="monitoring on")
        assert svc.get("/api/settings").json()["autoScan"] is True
        assert svc.get("/api/dashboard/service").json() == {"discovery": {
            "silentHosts": False, "scanConcurrency": 8, "departureMisses": 3, "wholeSubnet": True}}
        assert "failed" not in main.text.lower()
        assert console_errors(browser) == []
    finally:
        svc.stop()


def test_settings_show_each_sink_and_send_a_test_message(browser, workdir):
    import sys
    sys.path.insert(0, str(Path(__file__).resolve().parent / "fakes"))
    import notify_peers as peers
    refuse = threading.Event()
    receiver = peers.make_receiver(conftest.free_port(), None, answer=lambda body: (500, {}) if refuse.is_set() else None)
    token = "hook-T0KEN"
    svc = start(workdir, ["--webhook", f"http://127.0.0.1:{receiver.server_port}/{token}"])
    try:
        main = open_page(browser, svc, "settings")
        wait(browser, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-sink-card='0']"), what="the sink's card")
        card = main.find_element(By.CSS_SELECTOR, "[data-sink-card='0']")
        assert f"webhook: http://127.0.0.1:{receiver.server_port} (path hidden)" in card.text, card.text
        assert token not in main.text and "not yet known" in card.text and "none yet" in card.text
        card.find_element(By.CSS_SELECTOR, "button[data-sink='0']").click()
        wait(browser, lambda d: "Test message delivered." in d.find_element(By.ID, "sinks").text, what="test delivered")
        got = peers.delivered(receiver.records)
        assert len(got) == 1 and got[0]["test"] is True and got[0]["type"] == "test"
        card = browser.find_element(By.CSS_SELECTOR, "[data-sink-card='0']")
        assert "Connected\nyes" in card.text, card.text
        # The receiver failing: the page says why.
        refuse.set()
        card.find_element(By.CSS_SELECTOR, "button[data-sink='0']").click()
        wait(browser, lambda d: "Not delivered: answered status 500" in d.find_element(By.ID, "sinks").text,
             what="test refused")
        assert "Last error\nanswered status 500" in browser.find_element(By.CSS_SELECTOR, "[data-sink-card='0']").text
        assert console_errors(browser) == []
    finally:
        svc.stop()
        receiver.shutdown()


def test_scan_now_shows_the_running_scan_then_its_result(browser, service):
    open_page(browser, service, "overview")
    btn = browser.find_element(By.ID, "scan-now")
    # The page marks the scan as running before the answer can arrive: watch the
    # state box for it rather than racing a fast scan.
    browser.execute_script("""
        window.__seen = [];
        new MutationObserver(() => window.__seen.push(document.querySelector('.scan-state').textContent))
          .observe(document.querySelector('.scan-state'), {childList: true, subtree: true, characterData: true});
    """)
    btn.click()
    wait(browser, lambda d: d.find_elements(By.CSS_SELECTOR, ".scan-result"), limit=120, what="scan result")
    seen = browser.execute_script("return window.__seen")
    assert any("A scan is running" in s for s in seen), seen
    assert "Scan finished:" in browser.find_element(By.CSS_SELECTOR, ".scan-result").text
    assert btn.is_enabled()
    assert service.get("/api/scan/status").json()["isScanning"] is False
    assert console_errors(browser) == []


def test_a_second_scan_reads_already_running(browser, service):
    open_page(browser, service, "overview")
    # While the page's POST is held back, another client's scan is running.
    first = threading.Thread(target=lambda: service.post("/api/scan", timeout=120))
    browser.execute_script("""
        const real = window.fetch;
        window.__release = null;
        window.fetch = (u, i) => (i && i.method === 'POST' && u === '/api/scan')
          ? new Promise(r => { window.__release = () => r(real(u, i)); }) : real(u, i);
    """)
    browser.find_element(By.ID, "scan-now").click()
    first.start()
    running = conftest.wait_for(lambda: service.get("/api/scan/status").json()["isScanning"], 30, 0.02)
    if not running:
        first.join()
        pytest.skip("the scan ended before a second one could be sent")
    browser.execute_script("window.__release()")
    wait(browser, lambda d: "already running" in d.find_element(By.CSS_SELECTOR, ".scan-state").text
         or d.find_elements(By.CSS_SELECTOR, ".scan-result"), limit=60, what="second scan answered")
    first.join()
    assert "A scan is already running." in browser.find_element(By.CSS_SELECTOR, ".scan-state").text
    # The 409 is the browser's resource error in the console; nothing else is.
    errs = [e for e in console_errors(browser) if "409" not in e["message"]]
    assert errs == []


def test_api_failure_is_shown_in_words(browser, service):
    open_page(browser, service, "device/no-such-device")
    assert "No stored device has this id." in browser.find_element(By.ID, "main").text
    # A service that has gone away: the loaded page says so on every page it is sent to.
    workdir = Path(tempfile.mkdtemp(prefix="tarvo-e2e-gone-"))
    svc = start(workdir)
    try:
        open_page(browser, svc, "overview")
        svc.stop()
        for route in ("devices", "alerts", "settings"):
            browser.execute_script("location.hash = arguments[0]", "#/" + route)
            wait(browser, lambda d: d.execute_script("return document.body.dataset.ready") == route
                 and "could not be reached" in d.find_element(By.ID, "main").text, what=f"{route} failure")
            assert pwned(browser) is None
    finally:
        svc.stop()
        conftest.fail_on_sanitizer_reports([svc])
        shutil.rmtree(workdir, ignore_errors=True)
    browser.get_log("browser")


ATTACK_JS = r"""
// Tries, as another site would, to read the inventory and to drive the service.
const svc = new URLSearchParams(location.search).get("svc");
const out = {};
async function attempt(name, f) {
  try { out[name] = await f(); } catch (e) { out[name] = "error: " + e.name; }
}
(async () => {
  await attempt("read", async () => { const r = await fetch(svc + "/api/devices"); return r.status + ":" + (await r.text()).length; });
  await attempt("login", async () => (await fetch(svc + "/api/cloud/login", {method: "POST",
    headers: {"Content-Type": "application/json"}, body: JSON.stringify({email: "x@evil.test", password: "p"})})).status);
  await attempt("readAll", async () => { await fetch(svc + "/api/alerts/read-all", {method: "POST", mode: "no-cors",
    headers: {"Content-Type": "text/plain"}, body: "x"}); return "sent"; });
  await attempt("rename", async () => { await fetch(svc + "/api/devices/dev-phone/name", {method: "POST", mode: "no-cors",
    headers: {"Content-Type": "text/plain"}, body: JSON.stringify({name: "owned"})}); return "sent"; });
  await attempt("block", async () => (await fetch(svc + "/api/devices/dev-phone/block", {method: "POST",
    headers: {"Content-Type": "application/json"}, body: JSON.stringify({blocked: true})})).status);
  document.title = "done";
  window.__attack = out;
})();
"""


@pytest.fixture(scope="module")
def attacker_site():
    root = Path(tempfile.mkdtemp(prefix="tarvo-evil-"))
    (root / "attack.js").write_text(ATTACK_JS)
    (root / "attack.html").write_text('<!doctype html><title>attack</title><script src="attack.js"></script>')
    site = Site(root)
    yield site
    site.close()
    shutil.rmtree(root, ignore_errors=True)


def run_attack(drv, page_origin, svc):
    drv.get(f"{page_origin}/attack.html?svc={quote(svc.url, safe='')}")
    wait(drv, lambda d: d.title == "done", what="the attack page to finish")
    return drv.execute_script("return window.__attack")


def test_another_site_can_neither_read_nor_drive_the_api(browser, attacker_site):
    workdir = Path(tempfile.mkdtemp(prefix="tarvo-e2e-victim-"))
    svc = start(workdir)
    try:
        db.insert_device(svc, id="dev-phone", name="Pixel phone", ip="10.0.0.23", mac="DA:A1:19:00:00:02")
        db.execute(svc, "INSERT INTO alerts (alert_type, title, message, severity, is_read, timestamp) VALUES "
                        "('new_device', 't', 'm', 'info', 0, ?)", (db.ago(minutes=1),))

        got = run_attack(browser, f"http://{EVIL}:{attacker_site.port}", svc)
        assert got["read"].startswith("error"), got  # the answer is not readable
        assert got["login"].startswith("error") and got["block"].startswith("error"), got
        assert svc.get("/api/alerts").json()["unreadCount"] == 1
        assert db.execute(svc, "SELECT COUNT(*) FROM device_custom_names")[0][0] == 0
        assert svc.get("/api/devices/dev-phone").json()["isBlocked"] is False
        assert svc.get("/api/cloud/status").json()["isLoggedIn"] is False
        assert "evil.test" in svc.log() + svc.stderr()  # the refusal is logged with the origin

        # The same page from another port of this machine is one of ours.
        got = run_attack(browser, f"http://127.0.0.1:{attacker_site.port}", svc)
        assert got["read"].startswith("200:"), got
        assert got["block"] == 200, got
        assert svc.get("/api/devices/dev-phone").json()["isBlocked"] is True
        assert svc.get("/api/alerts").json()["unreadCount"] == 0  # a simple POST from here is served
        browser.get_log("browser")
    finally:
        svc.stop()
        conftest.fail_on_sanitizer_reports([svc])
        shutil.rmtree(workdir, ignore_errors=True)
