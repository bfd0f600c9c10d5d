"""Keys fetched from where issuers publish them, through the tool:
python3 fetch_test.py <jwtlens tool> <work dir>

Every server is started here on 127.0.0.1: HTTPS from Python's http.server
with a CA and certificates made by openssl, tokens signed with
`cryptography`. Each case has its own cache folder (XDG_CACHE_HOME), and
the tool runs without proxy variables, so nothing leaves this machine.
"""
import json
import os
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from issuer import Issuer, Key, Pki, Route, Silent, jwk_set  # noqa: E402
from test_util import Checks  # noqa: E402

tool, workdir = sys.argv[1], Path(sys.argv[2])
work = Path(tempfile.mkdtemp(prefix="fetch-", dir=workdir))
pki = Pki(work)
CA = pki.path("ca.pem")
check = Checks()
KEY, NEW_KEY, ATTACKER = Key("k1"), Key("k2"), Key("evil")
PROXY_VARS = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
              "all_proxy", "NO_PROXY", "no_proxy"}


def claims(iss, **more):
    return {"iss": iss, "sub": "alice", "exp": int(time.time()) + 3600, **more}


class Run:
    """One run of the tool: exit status, standard output and error."""

    def __init__(self, args, cache, umask=None, env=None):
        full = {k: v for k, v in os.environ.items() if k not in PROXY_VARS}
        if "LD_PRELOAD" in full:  # a sanitizer runtime for Python: the tool has its own
            full.pop("LD_PRELOAD")
            full.pop("ASAN_OPTIONS", None)
        full["XDG_CACHE_HOME"] = str(cache)
        full.update(env or {})
        full = {k: v for k, v in full.items() if v is not None}
        start = time.monotonic()
        p = subprocess.run([tool, "verify", *args], capture_output=True, text=True, env=full,
                           preexec_fn=(lambda: os.umask(umask)) if umask is not None else None,
                           timeout=60)
        self.seconds = time.monotonic() - start
        self.code, self.out, self.err = p.returncode, p.stdout, p.stderr

    def __repr__(self):
        return f"exit {self.code}, stdout {self.out!r}, stderr {self.err!r}"


def new_cache():
    return Path(tempfile.mkdtemp(prefix="cache-", dir=work))


def expect(name, run, code, *err_texts, out_text=None):
    check(f"{name}: exit status ({run})", run.code, code)
    for t in err_texts:
        check(f"{name}: stderr holds {t!r} ({run.err!r})", t in run.err, True)
    if out_text is not None:
        check(f"{name}: stdout holds {out_text!r} ({run.out!r})", out_text in run.out, True)


def entries(cache):
    folder = cache / "jwtlens"
    return sorted(folder.glob("*.json")) if folder.exists() else []


def backdate(cache, url, seconds):
    """Moves the cached fetch of `url` `seconds` into the past, as if it
    were made that long ago."""
    for path in entries(cache):
        entry = json.loads(path.read_text())
        if entry["url"] == url:
            entry["fetched"] -= seconds
            path.write_text(json.dumps(entry))
            return
    raise AssertionError(f"no cache entry for {url}")


# ---------------------------------------------------------------- discovery

def discovery(iss):
    iss.discovery()
    iss.routes["/jwks"] = Route(jwk_set(KEY))
    token = KEY.token(claims(iss.url))
    cache = new_cache()

    # The token's own "iss", printed before anything is fetched; then the
    # second run is answered from the cache, without a request.
    first = Run([token, "--oidc", "--cacert", CA], cache)
    expect("--oidc from the token's iss", first, 0, "the token's issuer: " + iss.url,
           "fetched " + iss.url + "/jwks", out_text="verified (RS256, kid k1)")
    check("the issuer is printed before the first fetch",
          first.err.find("the token's issuer") < first.err.find("fetched"), True)
    hits = dict(iss.hits)
    again = Run([token, "--oidc", "--cacert", CA], cache)
    expect("--oidc, second run", again, 0, iss.url + "/jwks: from the cache (fetched")
    check("the second run makes no request", dict(iss.hits), hits)

    # An explicit issuer pins "iss": a token naming another issuer, signed
    # by the issuer's very key, is refused.
    expect("--oidc ISSUER", Run([token, "--oidc", iss.url, "--cacert", CA], cache), 0)
    expect("--oidc=ISSUER", Run(["--oidc=" + iss.url, token, "--cacert", CA], cache), 0)
    other = KEY.token(claims("https://other.example"))
    expect("the issuer is pinned", Run([other, "--oidc", iss.url, "--cacert", CA], cache), 1,
           out_text="not verified")
    expect("--iss names the issuer", Run([other, "--iss", iss.url, "--oidc", "--cacert", CA],
                                         cache), 1, out_text="not verified")
    expect("--iss and --oidc disagree",
           Run([token, "--iss", "https://x.example", "--oidc", iss.url, "--cacert", CA], cache),
           2, "name different issuers")
    no_iss = KEY.token({"sub": "alice"})
    expect("a token without iss", Run([no_iss, "--oidc", "--cacert", CA], cache), 2,
           "the token has no \"iss\"")
    expect("--oidc with a key option",
           Run([token, "--oidc", "--key", CA, "--cacert", CA], cache), 2, "give no other key")


def refusals(iss, plain):
    """Each refusal: exit status 2, one line naming the URL and the cause."""
    url = iss.url
    iss.routes.update({
        "/a/.well-known/openid-configuration": Route({"issuer": url + "/b",
                                                      "jwks_uri": url + "/jwks"}),
        "/c/.well-known/openid-configuration": Route({"issuer": url + "/c",
                                                      "jwks_uri": plain.url + "/jwks"}),
        "/jwks": Route(jwk_set(KEY)),
        "/to-http": Route(status=302, headers={"Location": plain.url + "/jwks"}),
        "/r1": Route(status=302, headers={"Location": url + "/jwks"}),
        "/r2": Route(status=301, headers={"Location": "/r1"}),
        "/r3": Route(status=307, headers={"Location": url + "/r2"}),
        "/r4": Route(status=302, headers={"Location": url + "/r3"}),
        "/big": Route(b'{"keys":[' + b" " * (3 << 20) + b"]}"),
        "/big-chunked": Route(b'{"keys":[' + b" " * (3 << 20) + b"]}",
                              headers={"Content-Length": None}),
        "/private": Route({"keys": [KEY.jwk, KEY.private_jwk()]}),
        "/secret": Route({"keys": [{"kty": "oct", "kid": "s", "k": "c2VjcmV0"}]}),
        "/html": Route(b"<html>keys</html>", headers={"Content-Type": "text/html"}),
    })
    plain.routes["/jwks"] = Route(jwk_set(KEY))
    token = KEY.token(claims(url))
    with Issuer(pki, cert="other-server") as foreign, Silent() as silent:
        foreign.routes["/jwks"] = Route(jwk_set(KEY))
        rows = [
            ("a mismatching issuer", ["--oidc", url + "/a"],
             "names the issuer \"" + url + "/b\", not \"" + url + "/a\""),
            ("an http:// jwks_uri", ["--oidc", url + "/c"],
             "its jwks_uri " + plain.url + "/jwks: only https://"),
            ("an http:// --jwks", ["--jwks", plain.url + "/jwks"], "only https:// URLs"),
            ("http:// elsewhere with --insecure-http",
             ["--jwks", "http://192.0.2.1/jwks", "--insecure-http"], "loopback address only"),
            ("a certificate from another CA", ["--jwks", foreign.url + "/jwks"],
             foreign.url + "/jwks: certificate verify failed"),
            ("a redirect to http://", ["--jwks", url + "/to-http"],
             "away from https://: refused"),
            ("a redirect to http:// with --insecure-http",
             ["--jwks", url + "/to-http", "--insecure-http"], "away from https://: refused"),
            ("four redirects", ["--jwks", url + "/r4"], "more than 3 redirects"),
            ("a 3 MiB body", ["--jwks", url + "/big"], "larger than 1 MiB"),
            ("a 3 MiB body without a length", ["--jwks", url + "/big-chunked"],
             "larger than 1 MiB"),
            ("a 404", ["--jwks", url + "/nothing"], url + "/nothing: HTTP status 404"),
            ("a set with private members", ["--jwks", url + "/private"],
             "private key material (key 2 (kid k1))"),
            ("a set with a secret key", ["--jwks", url + "/secret"], "private key material"),
            ("not a set", ["--jwks", url + "/html"], "not a JWK Set"),
        ]
        for name, args, text in rows:
            cache = new_cache()
            run = Run([token, *args, "--cacert", CA], cache)
            expect(name, run, 2, text)
            check(f"{name}: one line", run.err.count("\n"), 1)
            check(f"{name}: nothing cached", entries(cache), [])

        expect("three redirects are followed", Run([token, "--jwks", url + "/r3", "--cacert", CA],
                                                   new_cache()), 0)
        slow = Run([token, "--jwks", silent.url + "/jwks", "--timeout", "1", "--cacert", CA],
                   new_cache())
        expect("a server that never answers", slow, 2,
               silent.url + "/jwks: no answer within 1 s")
        check(f"the timeout ends the wait ({slow.seconds:.1f} s)", slow.seconds < 8, True)

    # Plain HTTP on this machine with --insecure-http, and a warning.
    expect("--insecure-http to 127.0.0.1",
           Run([token, "--jwks", plain.url + "/jwks", "--insecure-http"], new_cache()), 0,
           "warning: " + plain.url + "/jwks is fetched over plain HTTP")


# ---------------------------------------------------------------- the cache

def cache_rules(iss):
    url = iss.url + "/jwks"
    iss.routes["/jwks"] = Route(jwk_set(KEY), headers={"Cache-Control": "public, max-age=600"})
    token = KEY.token(claims(iss.url))
    args = [token, "--jwks", url, "--cacert", CA]

    # Kept for max-age: fresh shortly before it runs out, fetched after
    # (with ten seconds to spare for a slow machine).
    cache = new_cache()
    expect("max-age: first fetch", Run(args, cache, umask=0), 0, "fetched " + url)
    folder = cache / "jwtlens"
    check("the cache folder's mode, whatever the umask", stat.S_IMODE(folder.stat().st_mode),
          0o700)
    check("the entry's mode", [stat.S_IMODE(p.stat().st_mode) for p in entries(cache)], [0o600])
    before = iss.hits[url[len(iss.url):]]
    backdate(cache, url, 590)
    expect("max-age: still fresh", Run(args, cache), 0, "from the cache (fetched 59")
    check("max-age: no request while fresh", iss.hits["/jwks"], before)
    backdate(cache, url, 15)
    expect("max-age: run out", Run(args, cache), 0, "fetched " + url)
    check("max-age: one request once stale", iss.hits["/jwks"], before + 1)

    # The bounds: a short max-age counts as 5 minutes, a long one as a day,
    # none as 15 minutes.
    for name, header, age, refetched in [("max-age=10", "max-age=10", 290, False),
                                         ("max-age=10", "max-age=10", 310, True),
                                         ("two days", "max-age=172800", 86390, False),
                                         ("two days", "max-age=172800", 86410, True),
                                         ("no max-age", None, 890, False),
                                         ("no max-age", None, 910, True)]:
        iss.routes["/jwks"] = Route(jwk_set(KEY), headers={"Cache-Control": header})
        cache = new_cache()
        Run(args, cache)
        backdate(cache, url, age)
        run = Run(args, cache)
        check(f"{name}, {age} s later: fetched again ({run})",
              ("fetched " + url) in run.err, refetched)

    # A damaged entry counts as none: the set is fetched and the entry mended.
    cache = new_cache()
    Run(args, cache)
    entries(cache)[0].write_text('{"url":"' + url + '","fetched":')
    expect("a damaged entry", Run(args, cache), 0, "fetched " + url)
    expect("the mended entry", Run(args, cache), 0, "from the cache")

    # A folder made by hand with a looser mode is held to 0700.
    cache = new_cache()
    (cache / "jwtlens").mkdir(mode=0o755)
    os.chmod(cache / "jwtlens", 0o755)
    Run(args, cache)
    check("an existing folder's mode", stat.S_IMODE((cache / "jwtlens").stat().st_mode), 0o700)

    # --no-cache neither reads nor writes; --refresh fetches and writes.
    cache = new_cache()
    hits = iss.hits["/jwks"]
    expect("--no-cache", Run([*args, "--no-cache"], cache), 0, "not cached: --no-cache")
    expect("--no-cache again", Run([*args, "--no-cache"], cache), 0)
    check("--no-cache: a request each run", iss.hits["/jwks"], hits + 2)
    check("--no-cache: no file", entries(cache), [])
    Run(args, cache)
    iss.routes["/jwks"] = Route(jwk_set(NEW_KEY))  # the cached set would verify, this cannot
    expect("--no-cache ignores a cached set", Run([*args, "--no-cache"], cache), 1)
    expect("--refresh", Run([*args, "--refresh"], cache), 1, "fetched " + url)
    expect("--refresh kept the new set", Run(args, cache), 1, "from the cache")

    # Without XDG_CACHE_HOME the cache is ~/.cache/jwtlens.
    home = new_cache()
    iss.routes["/jwks"] = Route(jwk_set(KEY))
    Run(args, new_cache(), env={"XDG_CACHE_HOME": None, "HOME": str(home)})
    check("~/.cache/jwtlens", len(list((home / ".cache" / "jwtlens").glob("*.json"))), 1)


def rotation(iss):
    """The issuer adds a key: a cached set without the token's kid is
    fetched once more, but not again within the minute."""
    url = iss.url + "/jwks"
    iss.routes["/jwks"] = Route(jwk_set(KEY))
    cache = new_cache()
    old = KEY.token(claims(iss.url))
    new = NEW_KEY.token(claims(iss.url))
    unknown = Key("k3").token(claims(iss.url))
    expect("rotation: the old set cached", Run([old, "--jwks", url, "--cacert", CA], cache), 0)
    iss.routes["/jwks"] = Route(jwk_set(KEY, NEW_KEY))
    hits = iss.hits["/jwks"]
    # Fetched less than a minute ago: the set is not asked for again yet.
    expect("rotation: too soon", Run([new, "--jwks", url, "--cacert", CA], cache), 1,
           "no key with kid k2 in " + url + " (fetched ")
    check("rotation: no request within the minute", iss.hits["/jwks"], hits)
    backdate(cache, url, 61)
    expect("rotation: the new kid", Run([new, "--jwks", url, "--cacert", CA], cache), 0,
           "kid k2 is not in the cached set", out_text="verified (RS256, kid k2)")
    check("rotation: exactly one more request", iss.hits["/jwks"], hits + 1)
    expect("rotation: another unknown kid within the minute",
           Run([unknown, "--jwks", url, "--cacert", CA], cache), 1,
           "no key with kid k3 in " + url + " (fetched ")
    check("rotation: no second request", iss.hits["/jwks"], hits + 1)
    expect("rotation: the new kid from the cache",
           Run([new, "--jwks", url, "--cacert", CA], cache), 0, "from the cache")


def header_urls(iss):
    """A "jku" or "x5u" in the header is never fetched: the set the user
    named decides."""
    iss.discovery()
    iss.routes["/jwks"] = Route(jwk_set(KEY))
    iss.routes["/evil"] = Route(jwk_set(ATTACKER))
    forged = ATTACKER.token(claims(iss.url), jku=iss.url + "/evil", x5u=iss.url + "/evil")
    expect("jku and x5u are ignored",
           Run([forged, "--jwks", iss.url + "/jwks", "--cacert", CA], new_cache()), 1,
           out_text="not verified")
    expect("with --oidc too", Run([forged, "--oidc", "--cacert", CA], new_cache()), 1)
    check("the header's URLs were never fetched", iss.hits["/evil"], 0)


def algorithms(iss):
    """The allow-list is the set's algorithms within the issuer's
    id_token_signing_alg_values_supported."""
    iss.routes["/jwks"] = Route(jwk_set(KEY))
    token = KEY.token(claims(iss.url))
    iss.discovery(id_token_signing_alg_values_supported=["ES256"])
    expect("RS256 not among the issuer's algorithms",
           Run([token, "--oidc", "--cacert", CA], new_cache()), 1,
           "none of the set's algorithms", out_text="not verified")
    iss.discovery(id_token_signing_alg_values_supported=["ES256", "RS256"])
    expect("RS256 among them", Run([token, "--oidc", "--cacert", CA], new_cache()), 0)


def proxies(iss):
    """The proxy variables work as libcurl reads them: a proxy that is not
    there fails the fetch, unless NO_PROXY names the host."""
    iss.routes["/jwks"] = Route(jwk_set(KEY))
    args = [KEY.token(claims(iss.url)), "--jwks", iss.url + "/jwks", "--cacert", CA]
    dead = {"HTTPS_PROXY": "http://127.0.0.1:1"}
    expect("through HTTPS_PROXY", Run(args, new_cache(), env=dead), 2, "127.0.0.1 port 1")
    expect("NO_PROXY", Run(args, new_cache(), env=dict(dead, NO_PROXY="127.0.0.1")), 0)


def encode_url(iss):
    """encode signs with a key of its own: a URL given to its --jwks is
    refused, not fetched."""
    iss.routes["/jwks"] = Route(jwk_set(KEY))
    hits = iss.hits["/jwks"]
    p = subprocess.run([tool, "encode", "--alg", "RS256", "--jwks", iss.url + "/jwks"],
                       capture_output=True, text=True)
    check(f"encode --jwks URL ({p.stderr!r})", (p.returncode, "not a URL" in p.stderr), (2, True))
    check("encode fetched nothing", iss.hits["/jwks"], hits)


with Issuer(pki) as iss, Issuer() as plain:
    for case in (discovery, algorithms, header_urls, rotation, cache_rules, proxies,
                 encode_url):
        iss.routes.clear()
        case(iss)
    iss.routes.clear()
    refusals(iss, plain)

if check.failures:
    print(f"{check.failures} check(s) failed; scratch files kept in {work}")
    sys.exit(1)
print("fetch: every check passed")
