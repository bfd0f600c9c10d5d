#!/usr/bin/env python3
"""Regenerates docs/serve.png, the README's picture of the debugger page:
scripts/serve_screenshot.py [JWTLENS_TOOL] [OUTPUT.png]

Starts `jwtlens serve` on a free port (default tool: build/tools/jwtlens, so
run scripts/test.sh or a build first), loads the example in headless Chromium
(Debian: chromium, chromium-driver, python3-selenium), signs a token in the
encode pane, and saves the whole page at 1280 pixels wide.
"""
import sys
import tempfile
from pathlib import Path

root = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(root / "tests" / "serve"))
import serve_harness  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

tool = sys.argv[1] if len(sys.argv) > 1 else str(root / "build" / "tools" / "jwtlens")
out = Path(sys.argv[2] if len(sys.argv) > 2 else root / "docs" / "serve.png")


def shown(driver, element_id, text):
    WebDriverWait(driver, 10).until(lambda d: text in d.find_element(By.ID, element_id).text)


with tempfile.TemporaryDirectory(dir=root / "build") as work:
    with serve_harness.Server(tool, work) as server:
        # A zone other than UTC, so that the local times differ from the UTC ones.
        driver = serve_harness.chromium(work, 1280, 800, zone="Europe/Berlin")
        try:
            driver.get(server.url)
            driver.find_element(By.ID, "load-example").click()
            shown(driver, "verdict-title", "Signature verified")
            driver.find_element(By.ID, "enc-key").send_keys("a secret of my own, 32 bytes or more")
            driver.find_element(By.ID, "enc-exp").click()
            shown(driver, "enc-token", ".")
            driver.execute_script("document.activeElement.blur()")
            height = driver.execute_script("return document.documentElement.scrollHeight")
            serve_harness.resize(driver, 1280, height)
            out.parent.mkdir(parents=True, exist_ok=True)
            driver.save_screenshot(str(out))
        finally:
            serve_harness.close(driver)
print(f"wrote {out}")
