"""The debugger page in headless Chromium, driven from the keyboard:
python3 browser_test.py <jwtlens tool> <work dir>

Loads the example, checks what the page shows against the token's own parts
(decoded here with base64), breaks one signature character and sees the
failure, signs a token in the encode pane and checks it with Python's HMAC and
the API, then looks at the narrow layout. Saves serve_page.png in the work
dir. Exit status 77 (skipped) when no browser can start.
"""
import base64
import hashlib
import hmac
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import serve_harness  # noqa: E402

tool, workdir = sys.argv[1], Path(sys.argv[2])
SKIP = 77


def b64url_json(part):
    return json.loads(base64.urlsafe_b64decode(part + "=" * (-len(part) % 4)))


def b64url(raw):
    return base64.urlsafe_b64encode(raw).rstrip(b"=").decode()


try:
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError as e:
    print(f"SKIPPED: python3-selenium is not installed ({e})")
    sys.exit(SKIP)


def wait_for(driver, what, condition, timeout=30):
    try:
        return WebDriverWait(driver, timeout, poll_frequency=0.05).until(lambda d: condition())
    except Exception:
        raise AssertionError(f"timed out waiting for {what}")


def text(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def tab_to(driver, element_id, limit=40):
    """Presses Tab until `element_id` has the focus; answers the element."""
    body = driver.switch_to.active_element
    for _ in range(limit):
        if driver.switch_to.active_element.get_attribute("id") == element_id:
            return driver.switch_to.active_element
        body.send_keys(Keys.TAB)
        body = driver.switch_to.active_element
    raise AssertionError(f"Tab never reached #{element_id}")


def check_decoded(driver, token):
    """The page shows the token's own header, payload, parts and claims."""
    header_part, payload_part, signature = token.split(".")
    header, payload = b64url_json(header_part), b64url_json(payload_part)
    assert json.loads(text(driver, "header-json")) == header
    assert json.loads(text(driver, "payload-json")) == payload
    spans = driver.find_elements(By.CSS_SELECTOR, "#token-colours span")
    coloured = [(s.get_attribute("class"), s.text) for s in spans
                if s.get_attribute("class") != "dot"]
    assert coloured == [("part-h", header_part), ("part-p", payload_part),
                        ("part-s", signature)], coloured
    rows = driver.find_elements(By.CSS_SELECTOR, "#claims tbody tr")
    cells = [[c.text for c in r.find_elements(By.TAG_NAME, "td")] for r in rows]
    assert [c[0].split("\n")[0] for c in cells] == list(payload), cells
    return {c[0].split("\n")[0]: c for c in cells}


def wait_for_example(driver):
    """The page sends decoding, verification and inspection as three requests
    whose answers come in any order: the verdict alone says nothing of the
    other two."""
    wait_for(driver, "the decoded example", lambda: text(driver, "payload-json") != "")
    wait_for(driver, "the key line", lambda: "HMAC secret" in text(driver, "key-info"))


def decoder(driver, server):
    driver.get(server.url)
    wait_for(driver, "the version", lambda: text(driver, "version") != "")
    # Keyboard alone: Tab to "Load example" and press Enter.
    tab_to(driver, "load-example").send_keys(Keys.ENTER)
    wait_for(driver, "the verdict", lambda: text(driver, "verdict-title") == "Signature verified")
    wait_for_example(driver)
    _, _, example = server.request("GET", "/api/example")
    token = example["token"]
    assert driver.find_element(By.ID, "token").get_attribute("value") == token
    assert driver.find_element(By.ID, "key").get_attribute("value") == example["secret"]
    claims = check_decoded(driver, token)
    iat = claims["iat"]
    assert "issued at" in iat[0] and iat[1] == "1516239022", iat
    assert iat[2].startswith("Thu Jan 18 2018 01:30:22 GMT (issued "), iat
    assert "HMAC secret" in text(driver, "key-info"), text(driver, "key-info")
    assert text(driver, "warnings") == ""
    driver.save_screenshot(str(workdir / "serve_page.png"))

    # One character of the signature changed by keyboard: the first one, since
    # the last carries unused bits.
    box = tab_to(driver, "token")
    box.send_keys(Keys.CONTROL, Keys.END)
    box.send_keys(Keys.ARROW_LEFT * len(token.split(".")[2]))
    first = token.split(".")[2][0]
    other = "A" if first != "A" else "B"
    box.send_keys(Keys.DELETE, other)
    broken = token[: token.rindex(".") + 1] + other + token[token.rindex(".") + 2:]
    assert box.get_attribute("value") == broken
    wait_for(driver, "the failure", lambda: text(driver, "verdict-title") == "Not verified")
    _, _, want = server.request("POST", "/api/verify", {"token": broken, "key": example["secret"]})
    assert want["verified"] == 0
    wait_for(driver, "the detail", lambda: text(driver, "verdict-detail") == want["detail"])
    assert text(driver, "verdict-reason") == "reason: " + want["reason"]
    check_decoded(driver, broken)

    # An unsigned token, expired and not yet valid: all three warnings.
    unsigned = (b64url(b'{"alg":"none"}') + "." +
                b64url(json.dumps({"exp": 1, "nbf": 4102444800}).encode()) + ".")
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(unsigned)

    def warnings():
        return [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#warnings li")]
    wait_for(driver, "the warnings", lambda: len(warnings()) == 3)
    assert [w.split(" ")[0] for w in warnings()] == ["alg", "Expired:", "Not"], warnings()
    claims = check_decoded(driver, unsigned)
    _, _, doc = server.request("POST", "/api/decode", {"token": unsigned})
    for claim in doc["claims"]:
        assert claims[claim["name"]][2] == claim["human"], (claims, claim)
    _, _, want = server.request("POST", "/api/verify",
                                {"token": unsigned, "key": example["secret"]})
    wait_for(driver, "its verdict",
             lambda: text(driver, "verdict-reason") == "reason: " + want["reason"])


def encoder(driver, server):
    secret = "a-secret-for-the-encode-pane"
    alg = tab_to(driver, "enc-alg")
    alg.send_keys("HS384")  # a select takes the typed option
    header = driver.find_element(By.ID, "enc-header")
    wait_for(driver, "the header", lambda: '"HS384"' in header.get_attribute("value"))
    payload = tab_to(driver, "enc-payload")
    payload.send_keys(Keys.CONTROL, "a")
    payload.send_keys('{"sub":"browser","n":7}')
    tab_to(driver, "enc-key").send_keys(secret)
    token_out = driver.find_element(By.ID, "enc-token")

    def hs384(t):
        h, p, _ = t.split(".")
        return b64url(hmac.new(secret.encode(), f"{h}.{p}".encode(), hashlib.sha384).digest())

    # The pane signs again on every keystroke: the token of the whole secret
    # is the one whose MAC, made here, matches.
    def signed():
        t = token_out.text.strip()
        return t if t.count(".") == 2 and b64url_json(t.split(".")[1]).get("sub") == "browser" \
            and text(driver, "enc-error") == "" and t.split(".")[2] == hs384(t) else None
    token = wait_for(driver, "a token carrying HMAC-SHA-384 under the whole secret", signed)
    h, p, s = token.split(".")
    assert b64url_json(h) == {"alg": "HS384", "typ": "JWT"}
    assert b64url_json(p) == {"sub": "browser", "n": 7}
    _, _, doc = server.request("POST", "/api/verify", {"token": token, "key": secret})
    assert doc["verified"] == 1, doc
    _, _, doc = server.request("POST", "/api/verify", {"token": token, "key": secret + "x"})
    assert doc["verified"] == 0, doc

    # Handed to the decoder, it verifies there too.
    tab_to(driver, "enc-use").send_keys(Keys.ENTER)
    wait_for(driver, "the handed token", lambda: driver.find_element(By.ID, "token")
             .get_attribute("value") == token)
    wait_for(driver, "its verdict", lambda: text(driver, "verdict-title") == "Signature verified")


def every_control_by_tab(driver):
    """Tab alone reaches every enabled control of the page, each once a round."""
    controls = [e.get_attribute("id") for e in driver.find_elements(
        By.CSS_SELECTOR, "button, textarea, select, input, [tabindex='0']") if e.is_enabled()]
    driver.execute_script("document.activeElement.blur(); window.scrollTo(0, 0)")
    seen = []
    for _ in range(len(controls) + 2):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        seen.append(driver.switch_to.active_element.get_attribute("id"))
    missing = set(controls) - set(seen)
    assert not missing, f"Tab never reaches {sorted(missing)} (order: {seen})"


def console_errors(driver):
    """Errors the page caused: script errors, refused loads, CSP violations."""
    return [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def narrow(server):
    driver = serve_harness.chromium(workdir, 420, 900, dark=True)
    try:
        driver.get(server.url)
        driver.find_element(By.ID, "load-example").click()
        wait_for(driver, "the verdict",
                 lambda: text(driver, "verdict-title") == "Signature verified")
        wait_for_example(driver)
        width = driver.execute_script("return document.documentElement.scrollWidth")
        assert width <= 420, f"the narrow page scrolls sideways ({width} px)"
        dark = driver.execute_script(
            "return matchMedia('(prefers-color-scheme: dark)').matches && "
            "getComputedStyle(document.documentElement).backgroundColor")
        assert dark == "rgb(20, 23, 30)", f"dark scheme not applied: {dark}"
        assert not console_errors(driver), console_errors(driver)
    finally:
        serve_harness.close(driver)


def main():
    with serve_harness.Server(tool, workdir) as server:
        try:
            driver = serve_harness.chromium(workdir)
        except serve_harness.NoBrowser as e:
            print(f"SKIPPED: {e}")
            return SKIP
        try:
            started = time.monotonic()
            decoder(driver, server)
            encoder(driver, server)
            every_control_by_tab(driver)
            errors = console_errors(driver)
            assert not errors, errors
        finally:
            serve_harness.close(driver)
        narrow(server)
        log = server.output()
    for secret in ["demo-hmac-key-needs-thirty-two-bytes-x", "a-secret-for-the-encode-pane"]:
        assert secret not in log, "the access log holds a secret"
    print(f"browser_test: all passed in {time.monotonic() - started:.1f} s; "
          f"screenshot {workdir / 'serve_page.png'}")
    return 0


sys.exit(main())
