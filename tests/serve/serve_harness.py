"""Starts `jwtlens serve` on a free port and a headless Chromium for the tests
of tests/serve/ and for scripts/serve_screenshot.py."""
import http.client
import json
import os
import re
import shutil
import subprocess
import tempfile
import time

ADDRESS = re.compile(r"http://127\.0\.0\.1:(\d+)/")


class Server:
    """`jwtlens serve --port 0`, stopped (and checked to stop cleanly) on exit."""

    def __init__(self, tool, workdir, args=(), path=None, env=None):
        self.tool = tool
        self.workdir = workdir
        self.args = list(args)
        self.path = path  # PATH for the server, when given
        self.env = env or {}  # more of the server's environment
        self.port = None

    def __enter__(self):
        # The server appends to its own descriptor of the log and this side
        # reads through another: a shared file offset would let a read move
        # where the server writes next, over lines already there.
        fd, self.log_path = tempfile.mkstemp(prefix="serve-", suffix=".log", dir=self.workdir)
        os.close(fd)
        log = open(self.log_path, "a")
        env = dict(os.environ)
        if "LD_PRELOAD" in env:
            # A sanitizer runtime preloaded for this Python: the tool links its
            # own, and keeps its leak check.
            env.pop("LD_PRELOAD")
            env.pop("ASAN_OPTIONS", None)
        if self.path:
            env["PATH"] = self.path
        env.update(self.env)
        with log:
            self.proc = subprocess.Popen([self.tool, "serve", "--port", "0", *self.args],
                                         stdout=log, stderr=subprocess.STDOUT,
                                         stdin=subprocess.DEVNULL, env=env)
        # Only a hang stops the wait: a loaded machine may take a while.
        deadline = time.monotonic() + 60
        while self.port is None:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.proc.kill()
                raise RuntimeError("jwtlens serve did not print its address:\n" + self.output())
            m = ADDRESS.search(self.output())
            if m:
                self.port = int(m.group(1))
            else:
                time.sleep(0.05)
        self.url = f"http://127.0.0.1:{self.port}/"
        return self

    def output(self):
        with open(self.log_path) as log:
            return log.read()

    def __exit__(self, *exc):
        self.proc.terminate()
        try:
            code = self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise RuntimeError("jwtlens serve did not stop on SIGTERM")
        if code != 0 and exc[0] is None:
            raise RuntimeError(f"jwtlens serve exited with {code}:\n{self.output()}")
        os.unlink(self.log_path)

    def request(self, method, path, body=None, headers=None):
        """Sends one request; answers (status, response with its .text, parsed
        JSON or text).
        `headers` may replace Host; a dict or bytes body is sent as given."""
        headers = dict(headers or {})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        conn.putheader("Host", headers.pop("Host", f"127.0.0.1:{self.port}"))
        if isinstance(body, dict):
            body = json.dumps(body).encode()
            headers.setdefault("Content-Type", "application/json")
        for name, value in headers.items():
            conn.putheader(name, value)
        if body is not None:
            conn.putheader("Content-Length", str(len(body)))
        conn.endheaders(body)
        res = conn.getresponse()
        data = res.read().decode()
        conn.close()
        res.text = data
        is_json = res.getheader("Content-Type", "").startswith("application/json")
        return res.status, res, json.loads(data) if is_json else data


class NoBrowser(Exception):
    """The browser or its driver could not start: the test is skipped."""


def chromium(workdir, width=1280, height=800, dark=False, zone=None):
    """A headless Chromium under chromedriver, with an empty profile in
    `workdir` and no network of its own (it reaches only the test's server);
    its pages see the time zone `zone` when given."""
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError as e:
        raise NoBrowser(f"python3-selenium is not installed ({e})")
    driver_path = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    browser_path = shutil.which("chromium") or "/usr/bin/chromium"
    if not os.path.exists(driver_path) or not os.path.exists(browser_path):
        raise NoBrowser("chromium and chromium-driver are not installed")
    profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=workdir)
    opts = webdriver.ChromeOptions()
    opts.binary_location = browser_path
    for arg in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--disable-dev-shm-usage", f"--user-data-dir={profile}",
                f"--window-size={width},{height}", "--hide-scrollbars"]:
        opts.add_argument(arg)
    if os.geteuid() == 0:
        opts.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        driver = webdriver.Chrome(service=Service(driver_path), options=opts)
    except Exception as e:  # selenium raises its own types and OSError alike
        shutil.rmtree(profile, ignore_errors=True)
        raise NoBrowser(f"headless Chromium could not start: {str(e).splitlines()[0]}")
    resize(driver, width, height)
    if zone:
        driver.execute_cdp_cmd("Emulation.setTimezoneOverride", {"timezoneId": zone})
    if dark:
        driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
    driver.jwtlens_profile = profile
    return driver


def resize(driver, width, height):
    """Sets the page's viewport to width x height CSS pixels."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})


def close(driver):
    driver.quit()
    shutil.rmtree(driver.jwtlens_profile, ignore_errors=True)
