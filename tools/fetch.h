// Keys from where issuers publish them: a JWK Set at a URL, or the one an
// issuer names through OpenID Connect discovery, fetched with libcurl and
// kept in a cache on disk. The library never touches the network: verify and
// `jwtlens serve` hand it the fetched set as a key text. Every fetching rule
// lives in fetch.cpp, and only there.
#ifndef JWTLENS_TOOLS_FETCH_H
#define JWTLENS_TOOLS_FETCH_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli.h"

namespace fetch {

using cli::Expected;
using cli::Status;

constexpr int64_t DEFAULT_TIMEOUT_MS = 10'000;
constexpr size_t BODY_LIMIT = size_t{1} << 20;
constexpr int MAX_REDIRECTS = 3;
// How long a fetched document is kept: the answer's Cache-Control max-age
// within these bounds, or the default without one.
constexpr int64_t MIN_MAX_AGE = 5 * 60;
constexpr int64_t MAX_MAX_AGE = 24 * 60 * 60;
constexpr int64_t DEFAULT_MAX_AGE = 15 * 60;
// A token's unknown "kid" fetches a cached set again at most this often.
constexpr int64_t KID_REFETCH_INTERVAL = 60;

// How fetches are made; the tool's options or serve's fill it.
struct Rules {
  bool insecure_http = false;               // http:// to a loopback address, with a warning
  std::string cacert;                       // a CA file trusted besides the system's store
  int64_t timeout_ms = DEFAULT_TIMEOUT_MS;  // the whole fetch, redirects included
  bool read_cache = true;                   // off for --no-cache and --refresh
  bool write_cache = true;                  // off for --no-cache
  // Where progress and warnings go, one line each; nowhere when empty.
  std::function<void(std::string_view)> note;

  // Takes one fetching option (--insecure-http, --cacert, --timeout,
  // --no-cache, --refresh); false when `a` is not one.
  Expected<bool> take(std::string_view a, cli::Args &args);
};

// Where a fetched document came from.
struct Origin {
  std::string url;
  bool cached = false;
  int64_t fetched_at = 0;  // Unix time of the fetch, also for a cached copy
};

// A JWK Set of public keys as it was served, and what it may verify.
struct KeySet {
  std::string text;    // the set's JSON text
  Origin origin;       // of the set
  std::string issuer;  // the issuer it was discovered from, if any
  // The algorithms of its keys, narrowed to the issuer's
  // id_token_signing_alg_values_supported when discovery gave that list.
  std::vector<std::string> algorithms;
};

// "https://" or "http://": a --jwks value to fetch rather than a file name.
bool is_url(std::string_view text);

// The JWK Set at `url`. With a `kid` the cached set lacks, the set is
// fetched once more, but no sooner than a minute after its last fetch.
Expected<KeySet> jwks(const Rules &rules, std::string_view url, std::string_view kid = {});

// The JWK Set of `issuer`, through {issuer}/.well-known/openid-configuration,
// whose "issuer" must be `issuer` itself.
Expected<KeySet> discover(const Rules &rules, std::string_view issuer, std::string_view kid = {});

// The answer of serve's /api/fetch-keys, for `issuer` or else `jwks_uri`:
// {"keys":[..],"jwks_uri":..,"issuer":..,"cached":0|1,"fetched":T}, the set's
// keys with where they came from (a JWK Set may carry more members).
Expected<std::string> page_answer(const Rules &rules, const char *issuer, const char *jwks_uri);

// Verify's part: --jwks URL or --oidc [ISSUER], and the fetching options.
struct Source {
  Rules rules;
  std::string jwks_url;  // from --jwks URL
  bool oidc = false;
  std::string issuer;  // given to --oidc, or none: then --iss, or the token's "iss"

  bool wanted() const { return oidc || !jwks_url.empty(); }
  // Takes --oidc [ISSUER] or a fetching option; false for other options.
  // The issuer is the next argument only when it is a URL, since the
  // token may follow --oidc.
  Expected<bool> take(std::string_view a, cli::Args &args);
  // Fetches the set for `token`; `iss` is verify's --iss, if given.
  Expected<KeySet> fetch_for(std::string_view token, const std::string &iss) const;
};

// ---------------------------------------------------------------- parts, for tests

// Whether `url` may be fetched under `rules`: its scheme, and for http://
// a loopback host. Answers the refusal, or nothing.
std::optional<std::string> refusal(const Rules &rules, std::string_view url);
// Seconds to keep an answer with this Cache-Control header value.
int64_t keep_for(std::string_view cache_control);
// The cache folder: $XDG_CACHE_HOME/jwtlens when that is an absolute path,
// else ~/.cache/jwtlens; empty when neither is known.
std::string cache_dir();
// Why a JWK Set text is refused (not a set, private members), or nothing.
std::optional<std::string> set_refusal(std::string_view text);

}  // namespace fetch

#endif  // JWTLENS_TOOLS_FETCH_H
