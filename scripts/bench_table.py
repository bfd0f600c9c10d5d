#!/usr/bin/env python3
"""Turns the Google Benchmark JSON of jwtlens_bench into the comparison table.

    bench_table.py --filter                 the regular expression of every case used
    bench_table.py RAW.json [--json OUT] [--markdown]
    bench_table.py "Mbed TLS=RAW1.json" "OpenSSL=RAW2.json" [...]
    bench_table.py RAW... --doc docs/performance.md --command "scripts/bench.sh ..."

Each figure is the median over the repetitions of one run, in nanoseconds of
wall time per call. The ratio is ours / peer: above 1 we are slower. A second
table gives jwt_verify's throughput on several threads: tokens per second of
all threads together and its ratio to one thread, then the CPU time one token
took and its ratio to one thread's. The first ratio needs idle cores; the
second does not, and stays near 1 unless the threads slow each other down.

With one run per crypto backend (NAME=RAW.json), ours gets a column per
backend and the throughput table a block per backend; the peers' figures are
those of the first run.
"""
import argparse
import json
import os
import subprocess
import sys

OPENSSL = "OpenSSL"
SODIUM = "libsodium"
MBEDTLS = "Mbed TLS"
LIBJWT = "libjwt"
NO_EDDSA = (LIBJWT, "has no EdDSA", None)

# operation, our case, [(peer library, what the peer does, its case)]; a peer
# without a case is a line saying what it lacks.
ROWS = [
    ("base64url decode (256 bytes)", "BM_b64url_decode_256", [
        (OPENSSL, "EVP_DecodeBlock, standard alphabet with padding", "BM_openssl_base64_decode_256"),
    ]),
    ("base64url decode (32 bytes)", "BM_b64url_decode_32", []),
    ("jwt_decode (HS256 token)", "BM_jwt_decode", [
        (LIBJWT, "jwt_decode without a key", "libjwt_decode"),
    ]),
    ("jwt_verify HS256", "bench_verify/HS256", [
        (MBEDTLS, "HMAC-SHA-256 + constant-time compare, same signing input",
         "mbedtls_hmac_sha256_verify"),
        (OPENSSL, "HMAC-SHA-256 + constant-time compare", "openssl_hmac_sha256_verify"),
        (OPENSSL, "the same through EVP_MAC, one context, key cleared after each",
         "openssl_evp_mac_sha256_verify"),
        (LIBJWT, "jwt_decode with the key (signature only, no exp check)",
         "libjwt_verify/HS256"),
    ]),
    ("jwt_verify RS256 (2048-bit)", "bench_verify/RS256_2048_pem", [
        (OPENSSL, "RSA PKCS#1 v1.5 verify, key parsed per call",
         "openssl_verify/RS256_key_parsed_per_call"),
        (OPENSSL, "RSA PKCS#1 v1.5 verify, key parsed once",
         "openssl_verify/RS256_key_parsed_once"),
        (LIBJWT, "jwt_decode with the PEM key (signature only)", "libjwt_verify/RS256_2048_pem"),
    ]),
    ("jwt_verify RS256, JWK", "bench_verify_jwk/RS256_jwk", [
        (OPENSSL, "RSA PKCS#1 v1.5 verify, key parsed per call",
         "openssl_verify/RS256_key_parsed_per_call"),
    ]),
    ("jwt_verify RS256, JWK Set of 6", "bench_verify_jwk/RS256_set_by_kid", [
        (OPENSSL, "RSA PKCS#1 v1.5 verify, key parsed per call",
         "openssl_verify/RS256_key_parsed_per_call"),
    ]),
    ("jwt_verify ES256", "bench_verify/ES256_p256_pem", [
        (OPENSSL, "ECDSA P-256 verify, key parsed per call",
         "openssl_verify/ES256_key_parsed_per_call"),
        (OPENSSL, "ECDSA P-256 verify, key parsed once", "openssl_verify/ES256_key_parsed_once"),
        (LIBJWT, "jwt_decode with the PEM key (signature only)", "libjwt_verify/ES256_p256_pem"),
    ]),
    ("jwt_verify EdDSA", "bench_verify/EdDSA_pem", [
        (OPENSSL, "Ed25519 verify, key parsed per call",
         "openssl_verify/EdDSA_key_parsed_per_call"),
        (OPENSSL, "Ed25519 verify, key parsed once", "BM_openssl_ed25519_verify_parsed_key"),
        (SODIUM, "Ed25519 verify, raw key", "sodium_ed25519_verify"),
        NO_EDDSA,
    ]),
    ("jwt_encode HS256", "bench_encode/HS256", [
        (OPENSSL, "HMAC-SHA-256", "openssl_hmac_sha256_sign"),
        (LIBJWT, "jwt_encode_str from the payload JSON", "libjwt_encode/HS256"),
    ]),
    ("jwt_encode RS256 (2048-bit)", "bench_encode/RS256_2048_pem", [
        (OPENSSL, "RSA PKCS#1 v1.5 sign, key parsed per call",
         "openssl_sign/RS256_key_parsed_per_call"),
        (OPENSSL, "RSA PKCS#1 v1.5 sign, key parsed once", "openssl_sign/RS256_key_parsed_once"),
        (LIBJWT, "jwt_encode_str, PEM key set per call", "libjwt_encode/RS256_2048_pem"),
    ]),
    ("jwt_encode ES256", "bench_encode/ES256_p256_pem", [
        (OPENSSL, "ECDSA P-256 sign, key parsed per call",
         "openssl_sign/ES256_key_parsed_per_call"),
        (OPENSSL, "ECDSA P-256 sign, key parsed once", "openssl_sign/ES256_key_parsed_once"),
        (LIBJWT, "jwt_encode_str, PEM key set per call", "libjwt_encode/ES256_p256_pem"),
    ]),
    ("jwt_encode EdDSA", "bench_encode/EdDSA_hex_seed", [
        (OPENSSL, "Ed25519 sign, key from seed per call", "openssl_sign/EdDSA_key_parsed_per_call"),
        (OPENSSL, "Ed25519 sign, key made once", "BM_openssl_ed25519_sign_parsed_key"),
        (SODIUM, "Ed25519 sign, key from seed per call", "sodium_ed25519_sign/key_from_seed_per_call"),
        (SODIUM, "Ed25519 sign, key expanded once", "sodium_ed25519_sign/key_expanded_once"),
        NO_EDDSA,
    ]),
    ("ed25519_sign", "BM_ed25519_sign", [
        (OPENSSL, "Ed25519 sign, key from seed per call", "openssl_sign/EdDSA_key_parsed_per_call"),
        (OPENSSL, "Ed25519 sign, key made once", "BM_openssl_ed25519_sign_parsed_key"),
        (SODIUM, "Ed25519 sign, key from seed per call", "sodium_ed25519_sign/key_from_seed_per_call"),
        (SODIUM, "Ed25519 sign, key expanded once", "sodium_ed25519_sign/key_expanded_once"),
    ]),
    ("ed25519_verify", "BM_ed25519_verify", [
        (OPENSSL, "Ed25519 verify, key made once", "BM_openssl_ed25519_verify_parsed_key"),
        (SODIUM, "Ed25519 verify", "sodium_ed25519_verify"),
    ]),
    ("ed25519_verify, a key not seen lately", "BM_ed25519_verify_new_key", [
        (SODIUM, "Ed25519 verify", "sodium_ed25519_verify"),
    ]),
    ("ed25519_public_key", "BM_ed25519_public_key", [
        (OPENSSL, "key object from seed, public half read",
         "BM_openssl_ed25519_public_key_from_seed"),
        (SODIUM, "key pair from seed", "sodium_ed25519_public_key"),
    ]),
]

PEERS = (OPENSSL, SODIUM, MBEDTLS, LIBJWT)
THROUGHPUT = "throughput_verify/"  # + family + "/real_time/threads:" + count
FAMILIES = ("HS256", "RS256", "ES256", "EdDSA")
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def all_cases():
    cases = []
    for _, ours, peers in ROWS:
        for name in [ours] + [p[2] for p in peers]:
            if name and name not in cases:
                cases.append(name)
    return cases


def case_filter():
    return "^(" + "|".join(all_cases() + [THROUGHPUT + ".*"]) + ")$"


def medians(raw):
    """Median wall time per call in ns of every case, from the aggregates or,
    with a single repetition, from the one run."""
    out = {}
    for b in raw["benchmarks"]:
        if b.get("error_occurred"):
            continue
        ns = b["real_time"] * TO_NS[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                out[b["run_name"]] = ns
        else:
            out.setdefault(b["run_name"], ns)
    return out


def throughput(raw):
    """Per family and thread count, the median tokens per second of all
    threads together and the CPU time per token, each with its ratio to one
    thread."""
    rates = {}
    for b in raw["benchmarks"]:
        name = b["run_name"]
        if b.get("error_occurred") or not name.startswith(THROUGHPUT):
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        family = name[len(THROUGHPUT):].split("/")[0]
        threads = int(name.rsplit(":", 1)[1])
        if b.get("run_type") == "aggregate" or (family, threads) not in rates:
            cpu = b["cpu_time"] * TO_NS[b.get("time_unit", "ns")]
            rates[(family, threads)] = (b.get("items_per_second"), cpu)
    out = []
    for family in FAMILIES:
        one, one_cpu = rates.get((family, 1), (None, None))
        for threads in sorted(t for f, t in rates if f == family):
            tps, cpu = rates[(family, threads)]
            out.append({"family": family, "threads": threads, "tokens_per_s": tps,
                        "ratio_to_one_thread": tps / one if tps and one else None,
                        "cpu_ns_per_token": cpu,
                        "cpu_ratio_to_one_thread": cpu / one_cpu if cpu and one_cpu else None})
    return out


def machine():
    cpu, cores = "unknown", os.cpu_count()
    try:
        text = subprocess.run(["lscpu"], capture_output=True, text=True, check=True).stdout
        for line in text.splitlines():
            key, _, value = line.partition(":")
            if key.strip() == "Model name":
                cpu = value.strip()
    except (OSError, subprocess.CalledProcessError):
        pass
    return {"cpu": cpu, "cores": cores}


def build_table(runs):
    """runs: [(backend label or None, raw JSON)]; the peers come from the first."""
    times = [(label, medians(raw)) for label, raw in runs]
    peer_times = times[0][1]
    present = set(peer_times)
    skipped = [lib for lib in PEERS
               if not any(p[0] == lib and p[2] in present for _, _, ps in ROWS for p in ps)]
    several = len(runs) > 1
    rows = []
    for op, ours, peers in ROWS:
        mine = [t.get(ours) for _, t in times]
        row = {"operation": op, "case": ours, "ours_ns": mine[0], "peers": []}
        if several:
            row["ours_ns_by_backend"] = {label: m for (label, _), m in zip(times, mine)}
        for lib, what, case in peers:
            if lib in skipped:
                continue
            theirs = peer_times.get(case) if case else None
            ratios = [m / theirs if m is not None and theirs else None for m in mine]
            entry = {"peer": lib, "what": what, "case": case, "peer_ns": theirs,
                     "ratio_ours_per_peer": ratios[0]}
            if several:
                entry["ratio_by_backend"] = {label: r for (label, _), r in zip(times, ratios)}
            row["peers"].append(entry)
        rows.append(row)
    raw = runs[0][1]
    ctx = raw.get("context", {})
    return {
        "machine": machine(),
        "date": ctx.get("date"),
        "load_avg": ctx.get("load_avg"),
        "method": "median of the interleaved repetitions of one run, wall time per call",
        "repetitions": max((b.get("repetitions", 1) for b in raw["benchmarks"]), default=0),
        "backends": [label for label, _ in runs] if several else [],
        "skipped_peers": skipped,
        "rows": rows,
        "throughput": [dict(t, backend=label) for label, r in runs for t in throughput(r)]
        if several else throughput(raw),
    }


def ns_text(ns):
    return "n/a" if ns is None else f"{ns:,.0f}"


def ratio_text(r):
    if r is None:
        return "n/a"
    return f"{r:.2f}" if r < 10 else f"{r:.1f}" if r < 100 else f"{r:.0f}"


def backends_of(table):
    return table["backends"] or [None]


def lines_of(table):
    """(operation, ours per backend..., peer, peer ns, ratio per backend...)."""
    backends = backends_of(table)
    out = []
    for row in table["rows"]:
        by = row.get("ours_ns_by_backend", {None: row["ours_ns"]})
        first = (row["operation"],) + tuple(ns_text(by[b]) for b in backends)
        blank = ("",) * len(first)
        if not row["peers"]:
            out.append(first + ("(no peer)", "") + ("",) * len(backends))
        for i, p in enumerate(row["peers"]):
            ratios = p.get("ratio_by_backend", {None: p["ratio_ours_per_peer"]})
            out.append((first if i == 0 else blank) +
                       (f"{p['peer']}: {p['what']}", ns_text(p["peer_ns"]) if p["case"] else "") +
                       tuple(ratio_text(ratios[b]) if p["case"] else "" for b in backends))
    return out


def head_of(table):
    backends = backends_of(table)
    if backends == [None]:
        return HEAD, RIGHT
    head = (("operation",) + tuple(f"ours ({b}) ns/op" for b in backends) +
            ("peer", "peer ns/op") + tuple(f"ours ({b})/peer" for b in backends))
    right = (False,) + (True,) * len(backends) + (False, True) + (True,) * len(backends)
    return head, right


def throughput_lines(table):
    def num(v, fmt):
        return "n/a" if v is None else format(v, fmt)
    return [(t["family"] + (f" ({t['backend']})" if "backend" in t else ""), str(t["threads"]), num(t["tokens_per_s"], ",.0f"),
             num(t["ratio_to_one_thread"], ".2f"), ns_text(t["cpu_ns_per_token"]),
             num(t["cpu_ratio_to_one_thread"], ".2f"))
            for t in table["throughput"]]


THROUGHPUT_HEAD = ("jwt_verify", "threads", "tokens/s", "to one thread", "CPU ns/token",
                   "to one thread's")
THROUGHPUT_RIGHT = (False, True, True, True, True, True)


HEAD = ("operation", "ours ns/op", "peer", "peer ns/op", "ours/peer")
RIGHT = (False, True, False, True, True)


def text_table(head, right, body):
    lines = [head] + body
    widths = [max(len(l[i]) for l in lines) for i in range(len(head))]
    for l in lines:
        cells = [c.rjust(w) if r else c.ljust(w) for c, w, r in zip(l, widths, right)]
        print("  ".join(cells).rstrip())


def markdown_table(head, right, body):
    print("| " + " | ".join(head) + " |")
    print("|" + "|".join("---:" if r else "---" for r in right) + "|")
    for l in body:
        print("| " + " | ".join(l) + " |")


def print_tables(table, markdown):
    show = markdown_table if markdown else text_table
    show(*head_of(table), lines_of(table))
    if table["throughput"]:
        print()
        show(THROUGHPUT_HEAD, THROUGHPUT_RIGHT, throughput_lines(table))


DOC_BEGIN = "<!-- bench.sh --doc: begin -->"
DOC_END = "<!-- bench.sh --doc: end -->"


def write_doc(path, table, command):
    """Replaces the text between the doc's two markers with this run's tables,
    headed by the date, the command and the machine."""
    import contextlib
    import io
    with open(path) as f:
        text = f.read()
    begin, end = text.find(DOC_BEGIN), text.find(DOC_END)
    if begin < 0 or end < begin:
        raise SystemExit(f"{path}: no '{DOC_BEGIN}' ... '{DOC_END}' section to rewrite")
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        print_tables(table, True)
    m = table["machine"]
    head = (f"Run of {table['date'] or 'an unknown date'}: `{command}` on {m['cpu']}, "
            f"{m['cores']} cores, {table['repetitions']} repetitions.")
    body = f"{DOC_BEGIN}\n{head}\n\n{out.getvalue().rstrip()}\n"
    with open(path, "w") as f:
        f.write(text[:begin] + body + text[end:])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("raw", nargs="*", help="Google Benchmark JSON output, or NAME=FILE per backend")
    ap.add_argument("--filter", action="store_true", help="print the case filter and stop")
    ap.add_argument("--json", metavar="FILE", help="also write the table as JSON")
    ap.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    ap.add_argument("--doc", metavar="FILE", help="rewrite the tables between FILE's markers")
    ap.add_argument("--command", default="scripts/bench.sh", help="the command named in --doc")
    args = ap.parse_args()
    if args.filter:
        print(case_filter())
        return 0
    if not args.raw:
        ap.error("the benchmark JSON is needed")
    runs = []
    for arg in args.raw:
        label, sep, path = arg.rpartition("=")
        with open(path if sep else arg) as f:
            runs.append((label if sep else None, json.load(f)))
    table = build_table(runs)
    m = table["machine"]
    print(f"machine: {m['cpu']}, {m['cores']} cores; {table['method']} "
          f"({table['repetitions']} repetitions)")
    for lib in table["skipped_peers"]:
        print(f"peer {lib}: skipped, its cases are not in this build")
    print_tables(table, args.markdown)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(table, f, indent=2)
            f.write("\n")
    if args.doc:
        write_doc(args.doc, table, args.command)
    missing = [r["case"] for r in table["rows"]
               if None in r.get("ours_ns_by_backend", {None: r["ours_ns"]}).values()]
    if missing:
        print("missing our cases: " + ", ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
