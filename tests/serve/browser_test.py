"""The debugger page in headless Chromium, driven from the keyboard:
python3 browser_test.py <jwtlens tool> <work dir>

Loads the example, checks what the page shows against the token's own parts
(decoded here with base64), breaks one signature character and sees the
failure, signs a token in the encode pane and checks it with Python's HMAC and
the API, then looks at the narrow layout. Then each of the page's rows: the
claims table and its times (the browser set to India's zone, UTC+05:30),
pasted "Bearer" prefixes, one message per bad token, the signature verdict
apart from the time and claim checks, private keys and keys that do not fit,
"Edit and re-sign", the copy buttons and the warnings. Saves serve_page.png
in the work dir. Exit status 77 (skipped) when no browser can start.
"""
import base64
import datetime
import hashlib
import hmac
import json
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import serve_harness  # noqa: E402

tool, workdir = sys.argv[1], Path(sys.argv[2])
KEYS = Path(__file__).resolve().parents[1] / "data" / "keys"
SKIP = 77
# The browser's zone in this test: no summer time, and an offset in half hours.
ZONE, ZONE_OFFSET, ZONE_NAME = "Asia/Kolkata", datetime.timedelta(hours=5, minutes=30), "GMT+5:30"
ZONE_SHOWN = ZONE  # the zone's name as the browser gives it: ICU still says Asia/Calcutta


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
    assert [c[0] for c in cells] == list(payload), cells
    return {c[0]: c for c in cells}


def time_lines(seconds):
    """The page's two lines for a time: in UTC and in the browser's zone."""
    utc = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return [f"UTC: {utc:%Y-%m-%d %H:%M:%S}",
            f"Local ({ZONE_SHOWN}, {ZONE_NAME}): {utc + ZONE_OFFSET:%Y-%m-%d %H:%M:%S}"]


def library_phrase(human):
    """The relative phrase in the library's human text of a time claim."""
    return human[human.rindex("(") + 1:-1]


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
    _, _, doc = server.request("POST", "/api/decode", {"token": token})
    phrase = library_phrase(doc["claims"][-1]["human"])
    assert iat[1:] == ["1516239022", "\n".join(["issued at", *time_lines(1516239022), phrase])], iat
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
        meaning = claims[claim["name"]][2].split("\n")
        assert meaning[1:] == [*time_lines(claim["value"]), library_phrase(claim["human"])], \
            (meaning, claim)
    _, _, want = server.request("POST", "/api/verify",
                                {"token": unsigned, "key": example["secret"]})
    wait_for(driver, "its verdict",
             lambda: text(driver, "verdict-reason") == "reason: " + want["reason"])


def fill(driver, element_id, value):
    """Puts `value` in a box as a paste would, with one input event."""
    driver.execute_script(
        "const e = document.getElementById(arguments[0]); e.value = arguments[1];"
        "e.dispatchEvent(new Event('input', {bubbles: true}))", element_id, value)


def sign(server, header, payload, key, descriptor=None):
    body = {"header": header, "payload": payload, "key": key}
    if descriptor:
        body["descriptor"] = descriptor
    _, _, doc = server.request("POST", "/api/encode", body)
    assert doc["ok"] == 1, doc
    return doc["token"]


def verdict(driver):
    return (driver.find_element(By.ID, "verdict").get_attribute("class"),
            text(driver, "verdict-title"), text(driver, "verdict-reason"),
            text(driver, "verdict-detail"))


def claims_table(driver, server):
    """Arrays and objects as compact JSON, what each known claim means, and
    every time in UTC and in the browser's zone with the library's phrase."""
    now = int(time.time())
    payload = {"iss": "https://issuer.test", "aud": ["api", "web"], "cnf": {"jkt": "x"},
               "auth_time": now - 3600, "nonce": "n-1", "email": "a@b.test", "exp": now + 9000,
               "team": "blue", "tags": ["x"], "extra": None}
    token = sign(server, {"alg": "HS256"}, payload, "k" * 32)
    fill(driver, "token", token)
    wait_for(driver, "the claims", lambda: len(driver.find_elements(
        By.CSS_SELECTOR, "#claims tbody tr")) == len(payload))
    claims = check_decoded(driver, token)
    _, _, doc = server.request("POST", "/api/decode", {"token": token})
    exp_phrase = library_phrase(next(c["human"] for c in doc["claims"] if c["name"] == "exp"))
    want = {
        "iss": ['"https://issuer.test"', "issuer"],
        "aud": ['["api","web"]', "audience"],
        "cnf": ['{"jkt":"x"}', "confirmation key"],
        "auth_time": [str(now - 3600), "\n".join(["time of authentication",
                                                  *time_lines(now - 3600)])],
        "nonce": ['"n-1"', "nonce"],
        "email": ['"a@b.test"', "email address"],
        "exp": [str(now + 9000), "\n".join(["expires", *time_lines(now + 9000), exp_phrase])],
        "team": ['"blue"', "(string)"],
        "tags": ['["x"]', "(array)"],
        "extra": ["null", "(null)"],
    }
    got = {name: cells[1:] for name, cells in claims.items()}
    assert got == want, {k: (got.get(k), want[k]) for k in want if got.get(k) != want[k]}


def bearer_and_bad_tokens(driver, server, example):
    """A pasted "Authorization: Bearer" or "Bearer" is dropped with a note; a
    token that cannot be read gets the library's one message and no verdict
    of its own."""
    token, secret = example["token"], example["secret"]
    fill(driver, "key", secret)
    for prefix in ["Authorization: Bearer ", "bearer  "]:
        box = tab_to(driver, "token")
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(prefix + token)
        wait_for(driver, f"the note for {prefix!r}", lambda: text(driver, "token-note") ==
                 f'Dropped "{prefix.strip()}" in front of the token.')
        wait_for(driver, "the verdict", lambda: text(driver, "verdict-title") ==
                 "Signature verified")
        check_decoded_after_prefix(driver, token, prefix)
    for bad in ["abc.!!!.ghi", "eyJhbGciOiJIUzI1NiJ9.!!!.abc", "not a token"]:
        fill(driver, "token", bad)
        _, _, doc = server.request("POST", "/api/decode", {"token": bad})
        wait_for(driver, f"the message for {bad!r}",
                 lambda: text(driver, "token-error") == doc["error"])
        assert doc["error"], doc
        assert text(driver, "token-note") == ""
        state, title, reason, detail = verdict(driver)
        assert "bad" not in state and (reason, detail) == ("", ""), verdict(driver)
        assert text(driver, "payload-json") == "" and text(driver, "warnings") == ""


def check_decoded_after_prefix(driver, token, prefix):
    """The prefix is shown muted and the rest decodes as the token itself."""
    spans = driver.find_elements(By.CSS_SELECTOR, "#token-colours span")
    assert spans[0].get_attribute("class") == "prefix" and \
        spans[0].get_attribute("textContent") == prefix, spans[0].get_attribute("outerHTML")
    assert json.loads(text(driver, "payload-json")) == b64url_json(token.split(".")[1])


def verdicts(driver, server):
    """The signature's verdict apart from the claims; a private key checks
    through its public half; a key that does not fit the algorithm is named."""
    now = int(time.time())
    secret = "s" * 32
    expired = sign(server, {"alg": "HS256"}, {"sub": "x", "exp": now - 600}, secret)
    fill(driver, "key", secret)
    fill(driver, "token", expired)
    _, _, doc = server.request("POST", "/api/decode", {"token": expired})
    phrase = library_phrase(doc["claims"][1]["human"])
    assert phrase.startswith("expires ") and phrase.endswith(" ago"), phrase
    wait_for(driver, "the expired verdict", lambda: verdict(driver)[1] ==
             "Signature verified · expired " + phrase[len("expires "):])
    assert verdict(driver)[0] == "verdict warn" and verdict(driver)[2] == "reason: expired"
    # The same token under the wrong secret is not verified at all.
    fill(driver, "key", secret + "x")
    wait_for(driver, "the mismatch", lambda: verdict(driver)[1:3] ==
             ("Not verified", "reason: signature_mismatch"))
    # Signed here with each private key, verified with it in the key box.
    for alg, name, kind in [("RS256", "rsa2048.pkcs8.pem", "RSA private key"),
                            ("ES256", "ec256.pkcs8.pem", "EC private key"),
                            ("RS256", "rsa2048.pkcs1.pem", "RSA private key"),
                            ("ES256", "ec256.sec1.pem", "EC private key")]:
        pem = (KEYS / name).read_text()
        token = sign(server, {"alg": alg}, {"sub": name}, pem)
        fill(driver, "token", token)
        fill(driver, "key", pem)
        # The key line and the payload are this row's, so the verdict is too.
        wait_for(driver, f"{name} verified", lambda: (
            text(driver, "key-info").startswith("Key: " + kind) and
            f'"sub": "{name}"' in text(driver, "payload-json") and
            verdict(driver)[1] == "Signature verified"))
        _, _, direct = server.request("POST", "/api/verify", {"token": token, "key": pem})
        assert direct["verified"] == 0, "the private key verifies without its kind: row is moot"
    # Ed25519 private keys, in PEM (whose public half the browser's own
    # Ed25519 makes) and as a JWK; the wrong one is a mismatch.
    jwk = json.dumps(json.loads((KEYS.parent / "jwk" / "private.json").read_text())["ed25519"])
    pem = (KEYS / "ed25519.pkcs8.pem").read_text()
    for name, key, other in [("pem", pem, jwk), ("jwk", jwk, pem)]:
        fill(driver, "token", sign(server, {"alg": "EdDSA"}, {"sub": "ed-" + name}, key))
        fill(driver, "key", key)
        wait_for(driver, f"the Ed25519 private {name} verified", lambda: (
            f'"sub": "ed-{name}"' in text(driver, "payload-json") and
            text(driver, "key-info").startswith("Key: Ed25519 private key") and
            verdict(driver)[1] == "Signature verified"))
        fill(driver, "key", other)
        wait_for(driver, f"the other Ed25519 key refused ({name})", lambda:
                 verdict(driver)[1:3] == ("Not verified", "reason: signature_mismatch"))
    # An ES256 token and an RSA key: named, not "verify failed".
    es = sign(server, {"alg": "ES256"}, {"sub": "es"}, (KEYS / "ec256.pkcs8.pem").read_text())
    fill(driver, "token", es)
    fill(driver, "key", (KEYS / "rsa2048.pub.pem").read_text())
    wait_for(driver, "the misfit", lambda: verdict(driver)[3] == "This key does not fit ES256: "
             "it is an RSA public key, and ES256 needs an EC key on P-256.")
    fill(driver, "key", (KEYS / "ec384.pub.pem").read_text())
    wait_for(driver, "the curve misfit", lambda: verdict(driver)[3] == "This key does not fit "
             "ES256: it is an EC public key on P-384, and ES256 needs an EC key on P-256.")
    # The encode pane says the same when signing.
    fill(driver, "enc-header", '{"alg":"ES256"}')
    fill(driver, "enc-key", (KEYS / "rsa2048.pkcs8.pem").read_text())
    wait_for(driver, "the signing misfit", lambda: text(driver, "enc-error") ==
             "This key does not fit ES256: it is an RSA private key, and ES256 needs an EC key "
             "on P-256.")
    assert driver.find_element(By.ID, "enc-alg").get_attribute("value") == "ES256"
    fill(driver, "enc-key", (KEYS / "ec256.pub.pem").read_text())
    wait_for(driver, "the public key refused for signing", lambda: text(driver, "enc-error") ==
             "A public key cannot sign: ES256 needs the private key.")
    # Signed with the EC private key and handed above with it, it verifies there.
    fill(driver, "enc-key", (KEYS / "ec256.pkcs8.pem").read_text())
    wait_for(driver, "the ES256 token", lambda: driver.find_element(By.ID, "enc-use").is_enabled())
    tab_to(driver, "enc-use").send_keys(Keys.ENTER)
    wait_for(driver, "its verdict above", lambda: (
        text(driver, "key-info").startswith("Key: EC private key") and
        json.loads(text(driver, "header-json")) == {"alg": "ES256"} and
        verdict(driver)[1] == "Signature verified"))


def resign_and_copy(driver, server, example):
    """"Edit and re-sign" carries the decoded token into the encode pane; the
    copy buttons copy what they name."""
    driver.execute_cdp_cmd("Browser.grantPermissions", {
        "origin": server.url.rstrip("/"),
        "permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
    token, secret = example["token"], example["secret"]
    fill(driver, "token", "Bearer " + token)
    fill(driver, "key", secret)
    wait_for(driver, "the verdict", lambda: text(driver, "verdict-title") == "Signature verified")

    def clipboard():
        return driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]('! ' + e))")
    for button, want in [("copy-token", token),
                         ("copy-payload", json.dumps(b64url_json(token.split(".")[1]), indent=2)),
                         ("copy-header", json.dumps(b64url_json(token.split(".")[0]), indent=2))]:
        tab_to(driver, button).send_keys(Keys.ENTER)
        wait_for(driver, f"{button} to copy", lambda: clipboard() == want)
        wait_for(driver, f"{button} to say so", lambda: text(driver, button) == "Copied")

    tab_to(driver, "resign").send_keys(Keys.ENTER)
    header, payload = (base64.urlsafe_b64decode(p + "=" * (-len(p) % 4)).decode()
                       for p in token.split(".")[:2])
    enc_payload = driver.find_element(By.ID, "enc-payload")
    wait_for(driver, "the encode pane", lambda: enc_payload.get_attribute("value") ==
             json.dumps(json.loads(payload), indent=2))
    assert json.loads(driver.find_element(By.ID, "enc-header").get_attribute("value")) == \
        json.loads(header)
    assert driver.find_element(By.ID, "enc-key").get_attribute("value") == secret
    assert driver.switch_to.active_element.get_attribute("id") == "enc-payload"
    # An edit there is signed with the same secret (checked with Python's HMAC).
    enc_payload.send_keys(Keys.CONTROL, Keys.END)
    enc_payload.send_keys(Keys.ARROW_UP, Keys.END, ',\n"role": "edited"')

    def resigned():
        t = driver.find_element(By.ID, "enc-token").text.strip()
        if t.count(".") != 2 or b64url_json(t.split(".")[1]).get("role") != "edited":
            return None
        h, p, sig = t.split(".")
        mac = hmac.new(secret.encode(), f"{h}.{p}".encode(), hashlib.sha256).digest()
        return t if sig == b64url(mac) else None
    t = wait_for(driver, "the re-signed token", resigned)
    assert b64url_json(t.split(".")[1]) == {**json.loads(payload), "role": "edited"}


def warnings(driver, server):
    """Time claims that are not numbers, short secrets, "none", small RSA keys."""
    token = sign(server, {"alg": "HS256"}, {"exp": "1700000000", "nbf": None, "iat": 5}, "k" * 32)
    fill(driver, "token", token)
    fill(driver, "key", "short")

    def items():
        return [li.text for li in driver.find_elements(By.CSS_SELECTOR, "#warnings li")]
    wait_for(driver, "the claim warnings", lambda: len(items()) == 2)
    assert items()[0].startswith('"exp" is "1700000000", not a number'), items()
    assert items()[1].startswith('"nbf" is null, not a number'), items()
    wait_for(driver, "the short secret", lambda: "under 32 bytes" in text(driver, "key-warning"))
    assert "5 bytes" in text(driver, "key-info"), text(driver, "key-info")
    fill(driver, "key", "k" * 32)
    wait_for(driver, "no key warning", lambda: text(driver, "key-warning") == "")
    fill(driver, "key", (KEYS / "rsa1024.pkcs8.pem").read_text())
    wait_for(driver, "the small RSA key", lambda: "under 2048 bits" in text(driver, "key-warning"))
    fill(driver, "enc-key", "short")
    fill(driver, "enc-header", '{"alg":"none"}')
    wait_for(driver, "the encode warnings", lambda: "under 32 bytes" in text(
        driver, "enc-key-warning") and 'alg is "none"' in text(driver, "enc-warning"))


def encoder(driver, server):
    secret = "a-secret-for-the-encode-pane"
    alg = tab_to(driver, "enc-alg")
    alg.send_keys("HS384")  # a select takes the typed option
    header = driver.find_element(By.ID, "enc-header")
    wait_for(driver, "the header", lambda: '"HS384"' in header.get_attribute("value"))
    payload = tab_to(driver, "enc-payload")
    payload.send_keys(Keys.CONTROL, "a")
    payload.send_keys('{"sub":"browser","n":7}')
    # No key yet: the library's own answer for that (HMAC is deterministic).
    boxes = {name: driver.find_element(By.ID, "enc-" + name).get_attribute("value")
             for name in ["header", "payload"]}
    _, _, keyless = server.request("POST", "/api/encode", {**boxes, "key": ""})
    wait_for(driver, "the keyless answer", lambda: (
        text(driver, "enc-error"), driver.find_element(By.ID, "enc-token").text.strip()) ==
        (keyless.get("error", ""), keyless.get("token", "")))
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
            driver = serve_harness.chromium(workdir, zone=ZONE)
        except serve_harness.NoBrowser as e:
            print(f"SKIPPED: {e}")
            return SKIP
        try:
            started = time.monotonic()
            global ZONE_SHOWN
            driver.get(server.url)
            ZONE_SHOWN = driver.execute_script("return Intl.DateTimeFormat()"
                                               ".resolvedOptions().timeZone")
            assert ZONE_SHOWN in ("Asia/Kolkata", "Asia/Calcutta"), ZONE_SHOWN
            decoder(driver, server)
            encoder(driver, server)
            every_control_by_tab(driver)
            _, _, example = server.request("GET", "/api/example")
            claims_table(driver, server)
            bearer_and_bad_tokens(driver, server, example)
            verdicts(driver, server)
            resign_and_copy(driver, server, example)
            warnings(driver, server)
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
