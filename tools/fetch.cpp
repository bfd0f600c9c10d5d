// Keys from where issuers publish them: the URL rule, one HTTPS fetch over
// libcurl, the documents' checks, the cache on disk, discovery, and the
// options of verify and serve.
#include "fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace fetch {

using cli::UsageError;

namespace {

// Wall-clock seconds, because fetch times are written to the cache and compared by later runs; the
// time limit in get() uses a steady clock instead.
int64_t now() { return static_cast<int64_t>(std::time(nullptr)); }

// Does nothing when no note callback is set, so callers can report progress without testing for
// one.
void tell(const Rules &rules, const std::string &line) {
  if (rules.note) rules.note(line);
}

// Sizes are compared first, so strncasecmp stays inside both views, which need not end in a NUL.
bool same_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// libcurl is set up once per process, before any handle; since 7.84 this is
// safe from any thread, and a function-local static runs it only once.
bool curl_ready() {
  // A failed set-up is remembered as well: every later call answers false, and refusal() and get()
  // turn that into an error.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Deleters for the libcurl objects below. unique_ptr does not call them on null, so a failed
// allocation needs no special case.
struct EasyFree {
  void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct UrlFree {
  void operator()(CURLU *u) const { curl_url_cleanup(u); }
};
struct CurlTextFree {
  void operator()(char *p) const { curl_free(p); }
};
struct SlistFree {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Url = std::unique_ptr<CURLU, UrlFree>;
using CurlText = std::unique_ptr<char, CurlTextFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

}  // namespace

// ---------------------------------------------------------------- the URL rule

bool is_url(std::string_view text) {
  // A plain, case-sensitive look at the prefix, enough to tell a URL from another argument.
  // Whether the URL may be fetched is for refusal() to say.
  return text.starts_with("https://") || text.starts_with("http://");
}

namespace {

// A host part as libcurl gives it: a name, dotted IPv4, or [IPv6].
bool is_loopback_host(const std::string &host) {
  // The name is accepted as it stands, without being resolved.
  if (same_ascii_case(host, "localhost")) return true;
  // inet_pton takes no brackets, so they are cut off first: "[::1]" is tested as "::1". The size
  // test leaves at least one character between them.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr a6;
    const std::string inner = host.substr(1, host.size() - 2);
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1 && IN6_IS_ADDR_LOOPBACK(&a6);
  }
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

// The scheme and host of `url`, lower-cased by libcurl; false when it does
// not parse as a URL.
bool scheme_and_host(std::string_view url, std::string &scheme, std::string &host) {
  Url u(curl_url());
  // With flags 0 libcurl guesses no scheme: a bare "host/path" fails here instead of being read as
  // http.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK)
    return false;
  // Both start as null because the && below skips the second call when the first fails.
  char *s = nullptr, *h = nullptr;
  const bool got = curl_url_get(u.get(), CURLUPART_SCHEME, &s, 0) == CURLUE_OK &&
                   curl_url_get(u.get(), CURLUPART_HOST, &h, 0) == CURLUE_OK;
  // Ownership is taken before the test of `got`, so a scheme already handed out is freed even when
  // the host could not be read.
  const CurlText scheme_text(s), host_text(h);
  if (!got) return false;
  scheme = s;
  host = h;
  return true;
}

// The scheme of `url`, lower-cased; empty when it does not parse.
std::string scheme_of(std::string_view url) {
  std::string scheme, host;
  return scheme_and_host(url, scheme, host) ? scheme : "";
}

}  // namespace

std::optional<std::string> refusal(const Rules &rules, std::string_view url) {
  std::string scheme, host;
  if (!curl_ready()) return "libcurl could not be initialised";
  if (!scheme_and_host(url, scheme, host)) return "not a URL";
  if (scheme == "https") return std::nullopt;
  if (scheme != "http") return "only https:// URLs are fetched";
  if (!rules.insecure_http)
    return "only https:// URLs are fetched (--insecure-http allows http:// to this machine)";
  if (!is_loopback_host(host)) return "--insecure-http allows http:// to a loopback address only";
  return std::nullopt;
}

// ---------------------------------------------------------------- one fetch

namespace {

// What one request brings back. The callbacks fill body, cache_control and too_big during the
// transfer; get_once() sets status afterwards.
struct Answer {
  long status = 0;
  std::string body;
  std::string cache_control;
  bool too_big = false;
};

// Called by libcurl for each piece of the body. The size is tested before appending, so body does
// not grow past BODY_LIMIT, while an answer of exactly that size is accepted.
size_t on_body(char *data, size_t size, size_t count, void *user) {
  auto *a = static_cast<Answer *>(user);
  const size_t n = size * count;
  if (a->body.size() + n > BODY_LIMIT) {
    // libcurl reports the short return as a plain write error; this flag lets transfer_error()
    // name the real cause.
    a->too_big = true;
    return 0;  // libcurl ends the transfer
  }
  a->body.append(data, n);
  return n;
}

// Called by libcurl once per header line, line ending included. A later Cache-Control line
// replaces an earlier one. "Cache-Control: max-age=600" leaves " max-age=600" and the line ending,
// which keep_for() copes with: it skips blanks before a directive and stops at the first
// non-digit.
size_t on_header(char *data, size_t size, size_t count, void *user) {
  auto *a = static_cast<Answer *>(user);
  const std::string_view line(data, size * count);
  constexpr std::string_view NAME = "cache-control:";
  if (line.size() > NAME.size() && same_ascii_case(line.substr(0, NAME.size()), NAME))
    a->cache_control = line.substr(NAME.size());
  return size * count;
}

// The system's CA bundle with `extra` after it: --cacert adds a CA instead
// of replacing the store.
Expected<std::string> ca_bundle(CURL *easy, const std::string &extra) {
  std::string bundle;
  char *system_path = nullptr;
  // The path libcurl was built to use. When there is none, or the file cannot be read, the bundle
  // holds the added CA alone; an unreadable --cacert file, in contrast, is an error.
  if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &system_path) == CURLE_OK && system_path) {
    Expected<cli::Wiped> system = cli::read_input(system_path, "the CA bundle");
    // The newline keeps the first PEM line of the added file on a line of its own when the system
    // file does not end in one.
    if (system.ok()) bundle.append(system->view()).append("\n");
  }
  Expected<cli::Wiped> added = cli::read_input(extra, "the file given to --cacert");
  if (!added.ok()) return added.error();
  bundle.append(added->view());
  return bundle;
}

std::string no_answer(const Rules &rules) {
  return "no answer within " + std::to_string(rules.timeout_ms / 1000) + " s";
}

// One line for a failed transfer: the TLS or network error as libcurl
// words it, or the limit it ran into.
std::string transfer_error(CURLcode code, const char *detail, const Answer &a, const Rules &rules) {
  // Tested first because a body cut off by on_body() arrives here as a write error, whose own text
  // would say nothing about size.
  if (a.too_big || code == CURLE_FILESIZE_EXCEEDED) return "the answer is larger than 1 MiB";
  if (code == CURLE_OPERATION_TIMEDOUT) return no_answer(rules);
  // The buffer stays empty when libcurl has no detail to give; the general text for the code then
  // stands in.
  std::string d = *detail ? detail : curl_easy_strerror(code);
  if (code == CURLE_PEER_FAILED_VERIFICATION) {
    constexpr std::string_view PREFIX = "SSL certificate problem: ";
    // Drops words the new message already says: "SSL certificate problem: certificate has expired"
    // becomes "certificate verify failed (certificate has expired)".
    if (d.starts_with(PREFIX)) d.erase(0, PREFIX.size());
    return "certificate verify failed (" + d + ")";
  }
  return d;
}

// One request of `url`, no redirect followed; `left_ms` of the time remain.
Expected<Answer> get_once(CURL *easy, const Rules &rules, const std::string &url, int64_t left_ms,
                          std::string &location) {
  // Returned on success whatever the HTTP status; judging the status and following a redirect is
  // left to get(). `location` is set only when the transfer itself succeeded.
  Answer a;
  char detail[CURL_ERROR_SIZE] = "";
  // Clears the options of the previous hop; curl_easy_reset keeps open connections, so a redirect
  // to the same host can reuse one.
  curl_easy_reset(easy);
  // The handle outlives this call: on every way out it lets go of `detail`,
  // `a` and the header list, which end here.
  struct Forget {
    CURL *easy;
    ~Forget() { curl_easy_reset(easy); }
  } forget{easy};
  Slist accept(curl_slist_append(nullptr, "Accept: application/json, application/jwk-set+json"));
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // A second bar behind refusal(): libcurl itself will not speak another protocol.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, rules.insecure_http ? "http,https" : "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // each hop passes the URL rule here
  // libcurl reads 0 as no limit at all. get() returns before calling when no time is left, so
  // left_ms is at least 1 here.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left_ms));
  // Ends the transfer early when the server announces too large a length; on_body() counts the
  // bytes that really arrive, for answers that announce none.
  curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(BODY_LIMIT));
  // Keeps libcurl from using signals for its timeouts, which does not go well with several
  // threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "jwtlens");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, accept.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &a);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &a);
  if (!rules.cacert.empty()) {
    const Expected<std::string> bundle = ca_bundle(easy, rules.cacert);
    if (!bundle.ok()) return bundle.error();
    // `bundle` ends with this block, before the transfer runs, so libcurl must take its own copy.
    // The const_cast is there because curl_blob holds a plain void pointer.
    curl_blob blob{const_cast<char *>(bundle->data()), bundle->size(), CURL_BLOB_COPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
  }
  const CURLcode code = curl_easy_perform(easy);
  if (code != CURLE_OK) return UsageError{transfer_error(code, detail, a, rules)};
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &a.status);
  char *next = nullptr;
  location.clear();
  // libcurl answers with an absolute URL, a relative Location already resolved against this one.
  // The text belongs to the handle, so it is copied out before Forget resets it.
  if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) location = next;
  return a;
}

// `url` fetched under the rules, following at most MAX_REDIRECTS redirects,
// none from https:// to http://. Errors are worded after the URL asked for.
Expected<Answer> get(const Rules &rules, const std::string &url) {
  // Names the URL asked for and, after a redirect, the hop that failed, as in "A (redirected to
  // B): HTTP status 404".
  const auto fail = [&](const std::string &hop, const std::string &why) {
    return UsageError{url + (hop == url ? "" : " (redirected to " + hop + ")") + ": " + why};
  };
  if (!curl_ready()) return fail(url, "libcurl could not be initialised");
  Easy easy(curl_easy_init());
  if (!easy) return fail(url, "out of memory");
  // One time budget covers all the hops. With a timeout of 10000 ms and 4000 ms spent on the first
  // request, the second gets 6000 ms. A steady clock is not moved by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  std::string hop = url;
  // `redirects` counts those already followed. Were MAX_REDIRECTS 3, four requests could be sent,
  // and a redirect answered by the fourth would be the error.
  for (int redirects = 0;; redirects++) {
    // The rule runs again on each hop, since a redirect may name any scheme or host.
    if (const std::optional<std::string> no = refusal(rules, hop)) return fail(hop, *no);
    const bool plain = scheme_of(hop) == "http";  // allowed by --insecure-http
    if (plain) tell(rules, "warning: " + hop + " is fetched over plain HTTP (--insecure-http)");
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    if (spent >= rules.timeout_ms) return fail(hop, no_answer(rules));
    std::string location;
    Expected<Answer> a = get_once(easy.get(), rules, hop, rules.timeout_ms - spent, location);
    if (!a.ok()) return fail(hop, a.error().message);
    // A 3xx answer without a target falls through to the status test below and is reported as an
    // HTTP status.
    if (a->status >= 300 && a->status < 400 && !location.empty()) {
      if (redirects == MAX_REDIRECTS)
        return fail(hop, "more than " + std::to_string(MAX_REDIRECTS) + " redirects");
      // From https only https may follow. A hop that is already plain may go to either scheme, and
      // refusal() judges the target on the next turn.
      if (!plain && scheme_of(location) != "https")
        return fail(hop, "redirected to " + location + ", away from https://: refused");
      hop = location;
      continue;
    }
    if (a->status != 200) return fail(hop, "HTTP status " + std::to_string(a->status));
    return a;
  }
}

}  // namespace

// Seconds a document may be kept, from the max-age of its Cache-Control value, held between
// MIN_MAX_AGE and MAX_MAX_AGE. DEFAULT_MAX_AGE applies when no max-age is found or when no digit
// follows it.
int64_t keep_for(std::string_view cache_control) {
  constexpr std::string_view NAME = "max-age=";
  for (size_t at = 0; (at = cache_control.find(NAME, at)) != std::string_view::npos; at++) {
    // A directive starts the value or follows a comma and blanks.
    size_t before = at;
    // In "public, max-age=600" the match is at 8; stepping back over the blank gives 7, and the
    // character before that is the comma, so it counts. In "x-max-age=5" the character before is
    // "-", so the search goes on.
    while (before > 0 && (cache_control[before - 1] == ' ' || cache_control[before - 1] == '\t'))
      before--;
    if (before > 0 && cache_control[before - 1] != ',') continue;
    int64_t seconds = 0;
    size_t i = at + NAME.size();
    const size_t digits_from = i;
    // Once the value is past MAX_MAX_AGE further digits are read but not added, so a very long
    // number cannot overflow; the clamp below then brings it down to the maximum.
    for (; i < cache_control.size() && cache_control[i] >= '0' && cache_control[i] <= '9'; i++)
      seconds = seconds > MAX_MAX_AGE ? seconds : seconds * 10 + (cache_control[i] - '0');
    if (i == digits_from) break;
    return seconds < MIN_MAX_AGE ? MIN_MAX_AGE : seconds > MAX_MAX_AGE ? MAX_MAX_AGE : seconds;
  }
  return DEFAULT_MAX_AGE;
}

// ---------------------------------------------------------------- the documents

namespace {

// What a fetched text must be: a JWK Set, or a discovery document.
enum class Kind { jwks, discovery };

// True for a member whose value is JSON null too: yyjson_obj_get returns null only when the name
// is absent or `obj` is not an object.
bool has_member(yyjson_val *obj, const char *name) { return yyjson_obj_get(obj, name) != nullptr; }

// Counts from 1 for the reader, while `i` is the array index from 0.
std::string key_name(size_t i, yyjson_val *key) {
  const std::string kid = cli::member_str(key, "kid");
  return "key " + std::to_string(i + 1) + (kid.empty() ? "" : " (kid " + kid + ")");
}

// The algorithms a published key may verify: its "alg", or those of its type.
void add_key_algorithms(yyjson_val *key, std::vector<std::string> &out) {
  // An "alg" on the key narrows it to that one algorithm. Without it the type and curve decide,
  // and a key matching no case below adds nothing.
  const std::string alg = cli::member_str(key, "alg");
  const std::string kty = cli::member_str(key, "kty");
  const std::string crv = cli::member_str(key, "crv");
  std::vector<std::string> algs;
  if (!alg.empty())
    algs = {alg};
  else if (kty == "RSA")
    algs = {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512"};
  else if (kty == "EC" && crv == "P-256")
    algs = {"ES256"};
  else if (kty == "EC" && crv == "P-384")
    algs = {"ES384"};
  else if (kty == "EC" && crv == "P-521")
    algs = {"ES512"};
  else if (kty == "EC" && crv == "secp256k1")
    algs = {"ES256K"};
  else if (kty == "OKP" && crv == "Ed25519")
    algs = {"EdDSA", "Ed25519"};
  // `out` gathers over all keys of a set, keeping first-seen order and spelling. A key with "alg"
  // RS256 followed by an RSA key without one yields RS256 once, then RS384, RS512 and the three PS
  // names.
  for (const std::string &a : algs) {
    bool known = false;
    for (const std::string &o : out) known = known || same_ascii_case(o, a);
    if (!known) out.push_back(a);
  }
}

}  // namespace

// Nullopt when the text is a JWK Set of public keys. An empty "keys" array passes. One key with
// private material refuses the whole set, not just that key.
std::optional<std::string> set_refusal(std::string_view text) {
  const cli::Doc doc = cli::parse(text);
  yyjson_val *keys = yyjson_obj_get(cli::root_of(doc), "keys");
  if (!yyjson_is_arr(keys)) return "not a JWK Set (a JSON object with \"keys\")";
  size_t i, max;
  yyjson_val *key;
  yyjson_arr_foreach(keys, i, max, key) {
    // An array element that is not an object ends here too, as it has no members.
    if (!yyjson_is_str(yyjson_obj_get(key, "kty")))
      return "not a JWK Set: " + key_name(i, key) + " has no \"kty\"";
    // A symmetric key is secret in its "k". For the other types "d" is the private value of RSA,
    // EC and OKP keys, and "p" is an RSA prime.
    const bool secret = cli::member_str(key, "kty") == "oct" && has_member(key, "k");
    if (has_member(key, "d") || has_member(key, "p") || secret)
      return "the set holds private key material (" + key_name(i, key) +
             "); a published set holds public keys only: refused, and nothing is cached";
  }
  return std::nullopt;
}

namespace {

// Why a fetched or cached text is not the document asked for, or nothing.
// A discovery document must name `issuer` as its "issuer" (OpenID Connect
// Discovery 1.0, 4.3) and give a "jwks_uri" that the URL rule allows.
std::optional<std::string> document_refusal(const Rules &rules, Kind kind, std::string_view text,
                                            std::string_view issuer) {
  // Fetched and cached texts go through the same checks. A key set is not tied to an issuer, so
  // `issuer` is not looked at for one.
  if (kind == Kind::jwks) return set_refusal(text);
  const cli::Doc doc = cli::parse(text);
  yyjson_val *root = cli::root_of(doc);
  if (!yyjson_is_obj(root)) return "not a discovery document (a JSON object)";
  yyjson_val *named = yyjson_obj_get(root, "issuer");
  if (!yyjson_is_str(named)) return "the discovery document has no \"issuer\"";
  // Exact comparison by length and bytes: a trailing "/" or a difference in case makes another
  // issuer, and a NUL inside the JSON string does not cut the comparison short.
  if (std::string_view(yyjson_get_str(named), yyjson_get_len(named)) != issuer)
    return "the discovery document names the issuer \"" + std::string(yyjson_get_str(named)) +
           "\", not \"" + std::string(issuer) + "\": refused";
  const std::string jwks_uri = cli::member_str(root, "jwks_uri");
  if (jwks_uri.empty()) return "the discovery document has no \"jwks_uri\"";
  // Checked before the document is used or stored. A document cached under --insecure-http with an
  // http jwks_uri therefore fails here in a run without that option and is fetched anew.
  if (const std::optional<std::string> no = refusal(rules, jwks_uri))
    return "its jwks_uri " + jwks_uri + ": " + *no;
  return std::nullopt;
}

// Compares whole strings, case included; a "kid" that is not a string matches nothing.
bool set_has_kid(std::string_view text, std::string_view kid) {
  const cli::Doc doc = cli::parse(text);
  size_t i, max;
  yyjson_val *key;
  yyjson_arr_foreach(yyjson_obj_get(cli::root_of(doc), "keys"), i, max, key) {
    yyjson_val *k = yyjson_obj_get(key, "kid");
    if (yyjson_is_str(k) && std::string_view(yyjson_get_str(k), yyjson_get_len(k)) == kid)
      return true;
  }
  return false;
}

// ---------------------------------------------------------------- the cache

// One entry per URL, {"url","fetched","max_age","body"}, in a file named
// after a hash of the URL; the URL inside tells a collision from a hit.
struct Entry {
  // `fetched` is in seconds since the epoch and `max_age` in seconds, as limited by keep_for().
  std::string body;
  int64_t fetched = 0;
  int64_t max_age = 0;
};

std::string entry_name(std::string_view url) {
  // The product wraps modulo 2^64, as the hash intends. The cast keeps bytes above 0x7f from being
  // sign-extended. Sixteen hex digits, ".json" and the NUL take 22 of the 32 bytes of `name`.
  uint64_t h = 0xcbf29ce484222325u;  // FNV-1a
  for (const char c : url) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.json", static_cast<unsigned long long>(h));
  return name;
}

// Closes its descriptor at the end of the scope, on early returns too; -1 stands for none.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Must run before another call can change errno.
std::string errno_text() { return std::strerror(errno); }

// The cache folder, made with mode 0700 (its parent too, when missing) and
// held to that mode; answers why it cannot be used, or "".
std::string ready_dir(const std::string &dir) {
  // cache_dir() gives an absolute path, so there is a "/" to cut at. Just this one level above is
  // created, for instance .cache in the home folder; if its own parent is missing, mkdir fails and
  // the reason is returned.
  const std::string parent = dir.substr(0, dir.rfind('/'));
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) return parent + ": " + errno_text();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir + ": " + errno_text();
  struct stat st;
  // lstat does not follow a symbolic link, so a link in place of the folder fails the S_ISDIR
  // test.
  if (::lstat(dir.c_str(), &st) != 0) return dir + ": " + errno_text();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return dir + ": not a folder of this user";
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return dir + ": " + errno_text();
  return "";
}

// Whatever goes wrong, the answer is nullopt: document() treats a missing, damaged or foreign
// entry as a miss and fetches.
std::optional<Entry> load(const std::string &url) {
  const std::string dir = cache_dir();
  if (dir.empty()) return std::nullopt;
  Fd f;
  // O_NOFOLLOW refuses a symbolic link as the file itself. The checks then use fstat on the open
  // descriptor, so they concern the very file that is read.
  f.fd = ::open((dir + "/" + entry_name(url)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st;
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || st.st_uid != ::geteuid() || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(4 * BODY_LIMIT))
    return std::nullopt;
  // The body is kept as a JSON string, where escapes make it longer (a quote takes two bytes),
  // hence the allowance of four times BODY_LIMIT above. A short read counts as a miss.
  std::string text(static_cast<size_t>(st.st_size), '\0');
  if (::read(f.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return std::nullopt;
  const cli::Doc doc = cli::parse(text);
  yyjson_val *root = cli::root_of(doc);
  yyjson_val *body = yyjson_obj_get(root, "body");
  // Two URLs with the same hash share a file name; the one not named inside gets a miss, and
  // storing it replaces the other.
  if (cli::member_str(root, "url") != url || !yyjson_is_str(body)) return std::nullopt;
  return Entry{std::string(yyjson_get_str(body), yyjson_get_len(body)),
               cli::member_int(root, "fetched"), cli::member_int(root, "max_age")};
}

// Writes the entry through a private temporary file renamed into place, so
// that a reader sees the old entry or the new one; answers why not, or "".
std::string store(const std::string &url, const Entry &e) {
  const std::string dir = cache_dir();
  if (dir.empty()) return "neither XDG_CACHE_HOME nor HOME is set";
  if (std::string why = ready_dir(dir); !why.empty()) return why;
  Expected<cli::MutDoc> doc = cli::new_mut_doc();
  if (!doc.ok()) return doc.error().message;
  yyjson_mut_doc *d = doc->get();
  yyjson_mut_val *root = yyjson_mut_obj(d);
  yyjson_mut_doc_set_root(d, root);
  yyjson_mut_obj_add_strncpy(d, root, "url", url.data(), url.size());
  yyjson_mut_obj_add_sint(d, root, "fetched", e.fetched);
  yyjson_mut_obj_add_sint(d, root, "max_age", e.max_age);
  yyjson_mut_obj_add_strncpy(d, root, "body", e.body.data(), e.body.size());
  const Expected<std::string> text = cli::write(d);
  if (!text.ok()) return text.error().message;
  // In the cache folder itself, because rename replaces a file in one step only within one file
  // system. mkostemp writes the chosen name over the X's, so `temp` is the real path afterwards.
  std::string temp = dir + "/.new-XXXXXX";
  Fd f;
  f.fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600 whatever the umask
  if (f.fd < 0) return dir + ": " + errno_text();
  const bool written =
      ::write(f.fd, text->data(), text->size()) == static_cast<ssize_t>(text->size()) &&
      ::fchmod(f.fd, 0600) == 0;
  const std::string final_name = dir + "/" + entry_name(url);
  if (!written || ::rename(temp.c_str(), final_name.c_str()) != 0) {
    // The reason is taken before unlink, which may set errno itself.
    const std::string why = final_name + ": " + errno_text();
    ::unlink(temp.c_str());
    return why;
  }
  return "";
}

// ---------------------------------------------------------------- fetching with the cache

struct Got {
  // A checked document with where it came from: its URL, whether it was read from the cache, and
  // when it was fetched.
  std::string body;
  Origin origin;
};

std::string age_text(int64_t fetched_at) {
  return "fetched " + std::to_string(now() - fetched_at) + " s ago";
}

// The document at `url`: from the cache while it is fresh, else fetched,
// checked and cached. A set that lacks `kid` is fetched again when its
// last fetch is at least KID_REFETCH_INTERVAL old.
Expected<Got> document(const Rules &rules, const std::string &url, Kind kind,
                       std::string_view issuer, std::string_view kid) {
  // Comes before the cache, so a copy of a URL that the present options do not allow is not served
  // either.
  if (const std::optional<std::string> no = refusal(rules, url))
    return UsageError{url + ": " + *no};
  // Taken before the request, so an entry counts its age from the start of the fetch and does not
  // appear younger than it is.
  const int64_t t = now();
  if (rules.read_cache) {
    std::optional<Entry> e = load(url);
    // Fetched at 1000 with max_age 600, an entry is fresh from 1000 to 1599. A fetch time in the
    // future, as after the clock is set back, is not fresh. The content is checked again because
    // the rules or the issuer asked for may differ from when it was stored.
    const bool fresh = e && t >= e->fetched && t < e->fetched + e->max_age &&
                       !document_refusal(rules, kind, e->body, issuer);
    // An unknown kid may mean the issuer has added a key. The interval limits how often tokens
    // with unknown kids cause a fetch; before it has passed, the branch below serves the cached
    // set although it lacks the kid.
    if (fresh && kind == Kind::jwks && !kid.empty() && !set_has_kid(e->body, kid) &&
        t - e->fetched >= KID_REFETCH_INTERVAL) {
      tell(rules, "kid " + std::string(kid) + " is not in the cached set of " + url + " (" +
                      age_text(e->fetched) + "): fetching it again");
    } else if (fresh) {
      tell(rules, url + ": from the cache (" + age_text(e->fetched) + ")");
      return Got{std::move(e->body), {url, true, e->fetched}};
    }
  }
  // A failed fetch is an error; the cached entry is not used in its place.
  Expected<Answer> a = get(rules, url);
  if (!a.ok()) return a.error();
  // Comes before store(), so a refused document is not written to the cache.
  if (const std::optional<std::string> no = document_refusal(rules, kind, a->body, issuer))
    return UsageError{url + ": " + *no};
  const int64_t max_age = keep_for(a->cache_control);
  tell(rules, "fetched " + url +
                  (rules.write_cache ? " (kept " + std::to_string(max_age) + " s)"
                                     : " (not cached: --no-cache)"));
  if (rules.write_cache) {
    // Failing to store is no reason to fail: the document is already checked, so the user gets a
    // warning and the keys.
    if (const std::string why = store(url, {a->body, t, max_age}); !why.empty())
      tell(rules, "warning: cannot keep it in the cache: " + why);
  }
  return Got{std::move(a->body), {url, false, t}};
}

// Those of `algs` that the JSON array `names` lists, in any ASCII case.
std::vector<std::string> listed_in(yyjson_val *names, const std::vector<std::string> &algs) {
  // Keeps the order and spelling of `algs`, not those of `names`; elements that are not strings
  // are passed over.
  std::vector<std::string> kept;
  for (const std::string &a : algs) {
    size_t i, max;
    yyjson_val *n;
    bool listed = false;
    yyjson_arr_foreach(names, i, max, n) {
      listed = listed || (yyjson_is_str(n) && same_ascii_case(yyjson_get_str(n), a));
    }
    if (listed) kept.push_back(a);
  }
  return kept;
}

// Turns a checked document into the set handed to callers. `got` is moved from only at the end,
// since the note above that still reads its body and origin. A missing kid is reported, not
// refused.
KeySet key_set(const Rules &rules, Got got, std::string_view kid) {
  KeySet set;
  const cli::Doc doc = cli::parse(got.body);
  size_t i, max;
  yyjson_val *key;
  yyjson_arr_foreach(yyjson_obj_get(cli::root_of(doc), "keys"), i, max, key) {
    add_key_algorithms(key, set.algorithms);
  }
  if (!kid.empty() && !set_has_kid(got.body, kid))
    tell(rules, "no key with kid " + std::string(kid) + " in " + got.origin.url + " (" +
                    age_text(got.origin.fetched_at) + ")");
  set.text = std::move(got.body);
  set.origin = std::move(got.origin);
  return set;
}

}  // namespace

// A variable that is unset or not an absolute path is passed over. With neither usable the answer
// is "", on which load() misses and store() gives the reason, so fetching still works without a
// cache.
std::string cache_dir() {
  const char *xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/jwtlens";
  const char *home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/jwtlens";
  return "";
}

// The empty issuer is a placeholder: document_refusal() uses it for discovery documents only.
Expected<KeySet> jwks(const Rules &rules, std::string_view url, std::string_view kid) {
  Expected<Got> got = document(rules, std::string(url), Kind::jwks, {}, kid);
  if (!got.ok()) return got.error();
  return key_set(rules, std::move(*got), kid);
}

// Two steps: the discovery document, then the set its jwks_uri names. Each goes through document()
// and so has its own cache entry and lifetime.
Expected<KeySet> discover(const Rules &rules, std::string_view issuer, std::string_view kid) {
  std::string_view base = issuer;
  // OpenID Connect Discovery 1.0, 4.1: a terminating "/" goes before the path.
  if (base.ends_with('/')) base.remove_suffix(1);
  const std::string where = std::string(base) + "/.well-known/openid-configuration";
  Expected<Got> config = document(rules, where, Kind::discovery, issuer, {});
  if (!config.ok()) return config.error();
  const cli::Doc doc = cli::parse(config->body);
  yyjson_val *root = cli::root_of(doc);
  // document() has already made sure that jwks_uri is present and allowed by the URL rule.
  Expected<KeySet> set = jwks(rules, cli::member_str(root, "jwks_uri"), kid);
  if (!set.ok()) return set.error();
  set->issuer = issuer;
  // The issuer's own list can only narrow what the keys allow. Without such an array the
  // algorithms stay as they are; when nothing is common the list is left empty and the user is
  // told, with no error.
  yyjson_val *supported = yyjson_obj_get(root, "id_token_signing_alg_values_supported");
  if (yyjson_is_arr(supported)) {
    set->algorithms = listed_in(supported, set->algorithms);
    if (set->algorithms.empty())
      tell(rules,
           "none of the set's algorithms is in the issuer's "
           "id_token_signing_alg_values_supported");
  }
  return set;
}

// A non-null `issuer` selects discovery; otherwise `jwks_uri` must not be null. The answer holds
// the keys with the URL they came from, whether they were cached and when they were fetched.
Expected<std::string> page_answer(const Rules &rules, const char *issuer, const char *jwks_uri) {
  Expected<KeySet> set = issuer ? discover(rules, issuer) : jwks(rules, jwks_uri);
  if (!set.ok()) return set.error();
  const cli::Doc served = cli::parse(set->text);
  Expected<cli::MutDoc> doc = cli::new_mut_doc();
  if (!doc.ok()) return doc.error();
  yyjson_mut_doc *d = doc->get();
  yyjson_mut_val *root = yyjson_mut_obj(d);
  // A deep copy that belongs to `d`, as values of the parsed document cannot be linked into a
  // mutable one.
  yyjson_mut_val *keys = yyjson_val_mut_copy(d, yyjson_obj_get(cli::root_of(served), "keys"));
  // An answer missing a member for want of memory would pass as the keys.
  if (!served || !root || !keys) return UsageError{"out of memory"};
  yyjson_mut_doc_set_root(d, root);
  const Origin &o = set->origin;
  // The chain stops at the first member that cannot be added, which leaves `ok` false. "cached"
  // goes out as 0 or 1, not as a JSON boolean.
  const bool ok = yyjson_mut_obj_add_val(d, root, "keys", keys) &&
                  yyjson_mut_obj_add_strncpy(d, root, "jwks_uri", o.url.data(), o.url.size()) &&
                  (!issuer || yyjson_mut_obj_add_strcpy(d, root, "issuer", issuer)) &&
                  yyjson_mut_obj_add_int(d, root, "cached", o.cached ? 1 : 0) &&
                  yyjson_mut_obj_add_sint(d, root, "fetched", o.fetched_at);
  if (!ok) return UsageError{"out of memory"};
  return cli::write(d);
}

// ---------------------------------------------------------------- options

Expected<bool> Rules::take(std::string_view a, cli::Args &args) {
  // True means the option was consumed, false that it is not one of these and the caller should go
  // on, and an error that its value is wrong.
  if (a == "--insecure-http" || a == "--no-cache" || a == "--refresh") {
    if (const Status flag = args.no_value(); !flag.ok()) return flag.error();
    if (a == "--insecure-http") insecure_http = true;
    // --no-cache and --refresh both skip reading; --refresh still writes, so the next run finds
    // the new copy.
    if (a != "--insecure-http") read_cache = false;
    if (a == "--no-cache") write_cache = false;
    return true;
  }
  if (a != "--cacert" && a != "--timeout") return false;
  const Expected<std::string_view> v = args.value();
  if (!v.ok()) return v.error();
  if (v->empty()) return UsageError{std::string(a) + " needs a value"};
  if (a == "--cacert") {
    // Only tested here, so that a wrong path is reported with the options; ca_bundle() reads the
    // file at each request.
    if (!cli::is_file(*v)) return UsageError{"cannot read the file given to --cacert"};
    cacert = *v;
    return true;
  }
  const Expected<int64_t> s = cli::parse_duration("--timeout", *v);
  if (!s.ok()) return s.error();
  // The range is tested before the conversion to milliseconds, which thus ends at 3,600,000 at
  // most.
  if (*s <= 0 || *s > 3600) return UsageError{"--timeout takes 1 s to 1 hour"};
  timeout_ms = *s * 1000;
  return true;
}

// Handles --oidc itself and passes other options to Rules::take, with the same three-way answer.
Expected<bool> Source::take(std::string_view a, cli::Args &args) {
  if (a != "--oidc") return rules.take(a, args);
  if (oidc) return UsageError{"give --oidc once"};
  oidc = true;
  // The value is optional, so the next argument is taken only when it is attached to the option or
  // starts like a URL. "--oidc TOKEN" leaves the token for the caller, while "--oidc=" has an
  // attached but empty value and is refused below.
  if (args.has_inline_value() || (args.rest_count() > 0 && is_url(args.rest()[0]))) {
    const Expected<std::string_view> v = args.value();
    if (!v.ok()) return v.error();
    if (v->empty()) return UsageError{"--oidc takes an issuer URL, or nothing"};
    issuer = *v;
  }
  return true;
}

// Finds the keys for one token. Its kid is passed on so that a cached set lacking that key can be
// fetched again; an empty kid turns that off.
Expected<KeySet> Source::fetch_for(std::string_view token, const std::string &iss) const {
  const cli::Doc decoded = cli::parse(jwt_decode(std::string(token).c_str()));
  yyjson_val *root = cli::root_of(decoded);
  const std::string kid = cli::member_str(yyjson_obj_get(root, "header"), "kid");
  if (!oidc) return jwks(rules, jwks_url, kid);
  // The issuer is the one given to --oidc, else `iss`, else the token's own claim. When the first
  // two are both given they must be equal, byte for byte.
  std::string asked = !issuer.empty() ? issuer : iss;
  if (!issuer.empty() && !iss.empty() && iss != issuer)
    return UsageError{"--iss and --oidc name different issuers"};
  if (asked.empty()) {
    yyjson_val *claimed = yyjson_obj_get(yyjson_obj_get(root, "payload"), "iss");
    if (!yyjson_is_str(claimed))
      return UsageError{"--oidc needs an issuer: the token has no \"iss\" (give --oidc ISSUER)"};
    // Taken with its length, so the issuer asked for is the whole claim even if the string holds a
    // NUL.
    asked.assign(yyjson_get_str(claimed), yyjson_get_len(claimed));
    // The keys come from where the token says: the user sees that first.
    if (rules.note) rules.note("the token's issuer: " + asked);
  }
  return discover(rules, asked, kid);
}

}  // namespace fetch
