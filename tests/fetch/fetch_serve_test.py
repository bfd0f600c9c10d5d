"""`jwtlens serve` fetching an issuer's keys for the page:
python3 fetch_serve_test.py <jwtlens tool> <work dir> browser|no-browser

POST /api/fetch-keys against an HTTPS issuer started here on 127.0.0.1 (its
CA given to the server with --cacert), then the page's "Fetch the issuer's
keys" button and JWK Set URL field in headless Chromium. Exit status 77 when
the API checks pass and no browser can start.
"""
import json
import sys
import tempfile
import time
from pathlib import Path

here = Path(__file__).resolve().parent
sys.path.insert(0, str(here))
sys.path.insert(0, str(here.parent / "serve"))
import serve_harness  # noqa: E402
from issuer import Issuer, Key, Pki, Route, jwk_set  # noqa: E402

tool, workdir, browser = sys.argv[1], Path(sys.argv[2]), sys.argv[3] == "browser"
SKIP = 77
work = Path(tempfile.mkdtemp(prefix="fetch-serve-", dir=workdir))
pki = Pki(work)
KEY, OTHER = Key("k1"), Key("k2")
# No proxy may stand between the server and 127.0.0.1.
ENV = {"XDG_CACHE_HOME": str(work / "cache"), "NO_PROXY": "*", "no_proxy": "*"}


def api(server, iss, foreign):
    """The route: the set with where it came from, refusals as {"error"},
    and the Host/Origin rules of every route."""
    fetch = lambda body, **h: server.request("POST", "/api/fetch-keys", body, h)  # noqa: E731
    check = []
    status, _, doc = fetch({"issuer": iss.url})
    check.append(("by issuer", status, doc.get("keys"), doc.get("jwks_uri"), doc.get("issuer"),
                  doc.get("cached"), 200, [KEY.jwk], iss.url + "/jwks", iss.url, 0))
    status, _, doc = fetch({"issuer": iss.url})
    check.append(("again, from the cache", status, doc.get("cached"), 200, 1))
    status, _, doc = fetch({"jwks_uri": iss.url + "/other"})
    check.append(("by URL", status, doc.get("keys"), "issuer" in doc, 200, [OTHER.jwk], False))
    status, _, doc = fetch({"jwks_uri": foreign.url + "/jwks"})
    check.append(("another CA", status, "certificate verify failed" in doc.get("error", ""),
                  502, True))
    status, _, doc = fetch({"jwks_uri": iss.url + "/private"})
    check.append(("private members", status, "private key material" in doc.get("error", ""),
                  502, True))
    for body in ({}, {"issuer": iss.url, "jwks_uri": iss.url + "/jwks"}, {"issuer": 7},
                 {"jwks_uri": ""}):
        status, _, doc = fetch(body)
        check.append((f"request {body}", status, "error" in doc, 400, True))
    status, _, doc = fetch({"issuer": iss.url}, Origin="http://evil.example")
    check.append(("a foreign Origin", status, 403))
    status, _, doc = fetch({"issuer": iss.url}, Host="evil.example")
    check.append(("a foreign Host", status, 403))
    failures = 0
    for name, *got_want in check:
        half = len(got_want) // 2
        if got_want[:half] != got_want[half:]:
            failures += 1
            print(f"FAIL api {name}: got {got_want[:half]!r}, want {got_want[half:]!r}")
    return failures


def page(server, iss):
    """The button fetches the set the token's issuer publishes and the
    signature verifies under it; the URL field fetches another set."""
    try:
        from selenium.webdriver.common.by import By
        from selenium.webdriver.common.keys import Keys
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError as e:
        raise serve_harness.NoBrowser(f"python3-selenium is not installed ({e})")

    driver = serve_harness.chromium(str(work))
    try:
        def wait_for(what, condition):
            try:
                WebDriverWait(driver, 30, poll_frequency=0.05).until(lambda d: condition())
            except Exception:
                raise AssertionError(f"timed out waiting for {what}")

        def el(element_id):
            return driver.find_element(By.ID, element_id)

        driver.get(server.url)
        button = el("fetch-issuer")
        assert not button.is_enabled(), "enabled without a token"
        plain = KEY.token({"iss": "http://127.0.0.1:1", "sub": "x"})
        el("token").send_keys(plain)
        wait_for("the decoded token", lambda: el("payload-json").text != "")
        assert not button.is_enabled(), "enabled for an http:// issuer"
        hits = sum(iss.hits.values())

        token = KEY.token({"iss": iss.url, "sub": "page", "exp": int(time.time()) + 600})
        el("token").send_keys(Keys.CONTROL, "a")
        el("token").send_keys(token)
        wait_for("the button", button.is_enabled)
        assert sum(iss.hits.values()) == hits, "fetched before the click"
        button.click()
        wait_for("the fetched set", lambda: el("key").get_attribute("value") != "")
        assert json.loads(el("key").get_attribute("value")) == {"keys": [KEY.jwk]}
        wait_for("where it came from", lambda: el("key-origin").text.startswith(
            "Keys from " + iss.url + "/jwks (issuer " + iss.url + ")"))
        wait_for("the verdict", lambda: el("verdict-title").text == "Signature verified")

        url = el("jwks-url")
        url.send_keys(iss.url + "/other", Keys.ENTER)
        wait_for("the other set's origin", lambda: el("key-origin").text.startswith(
            "Keys from " + iss.url + "/other"))
        assert json.loads(el("key").get_attribute("value")) == {"keys": [OTHER.jwk]}
        wait_for("the verdict under it", lambda: el("verdict-title").text == "Not verified")

        url.send_keys(Keys.CONTROL, "a")
        url.send_keys(iss.url + "/nothing", Keys.ENTER)
        wait_for("the refusal", lambda: el("key-origin").text.startswith(
            "Could not fetch the keys: " + iss.url + "/nothing: HTTP status 404"))
        errors = [e["message"] for e in driver.get_log("browser") if e["level"] == "SEVERE"
                  and "/api/fetch-keys" not in e["message"]]  # the 502 is logged as such
        assert not errors, errors
        driver.save_screenshot(str(workdir / "fetch_page.png"))
    finally:
        serve_harness.close(driver)


def main():
    with Issuer(pki) as iss, Issuer(pki, cert="other-server") as foreign:
        iss.discovery()
        iss.routes.update({"/jwks": Route(jwk_set(KEY)), "/other": Route(jwk_set(OTHER)),
                           "/private": Route({"keys": [KEY.private_jwk()]})})
        foreign.routes["/jwks"] = Route(jwk_set(KEY))
        args = ["--cacert", pki.path("ca.pem")]
        with serve_harness.Server(tool, str(work), args=args, env=ENV) as server:
            failures = api(server, iss, foreign)
        if failures:
            print(f"fetch_serve: {failures} API check(s) failed")
            return 1
        if not browser:
            print("fetch_serve: API checks passed (no browser in this build)")
            return 0
        with serve_harness.Server(tool, str(work), args=args,
                                  env=dict(ENV, XDG_CACHE_HOME=str(work / "cache2"))) as server:
            try:
                page(server, iss)
            except serve_harness.NoBrowser as e:
                print(f"SKIPPED the page: {e}")
                return SKIP
    print("fetch_serve: every check passed")
    return 0


sys.exit(main())
