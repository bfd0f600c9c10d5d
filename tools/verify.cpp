// verify: a token's signature under a key, with the checks a gateway asks for.
#include "cli.h"
#include "fetch.h"

namespace cli {

// Turns the command line into three inputs for jwt_verify (token, key text and a JSON key
// descriptor), then its result document into a printed verdict and an exit status. Each option is
// offered to a chain of parsers, and Checks gathers the ones that constrain the token. A key
// fetch, when asked for, has to come between parsing and descriptor_json, because it supplies the
// key text, the algorithm list and possibly the issuer to check. The library's result is parsed
// into its own document before jwt_decode is called for the claims or for the detail of a
// mismatch.
const char VERIFY_HELP[] =
    "usage: jwtlens verify [TOKEN|FILE|-] (--secret TEXT | --secret-file FILE |\n"
    "                      --secret-env NAME | --key FILE | --jwks URL|FILE |\n"
    "                      --oidc [ISSUER]) [--kind KIND] [--alg ALG]\n"
    "                      [--iss ISS] [--sub SUB] [--aud AUD] [--typ TYP] [--leeway DUR]\n"
    "                      [--require NAME]... [--quiet] [--json] [--color WHEN]\n"
    "                      [--date utc|local]\n"
    "\n"
    "Checks the signature under the key, then the exp and nbf claims and the checks\n"
    "asked for, and prints the verdict; a verified token's claims follow, as decode\n"
    "shows them. The token is read as for decode.\n"
    "  --secret TEXT       HMAC secret; visible to other local users while the\n"
    "                      command runs (in /proc/PID/cmdline): prefer the next two\n"
    "  --secret-file FILE  HMAC secret read from FILE ('-': standard input)\n"
    "  --secret-env NAME   HMAC secret read from the environment variable NAME\n"
    "  --key FILE          PEM key or certificate, DER (binary or base64url), JWK,\n"
    "                      JWK Set or raw Ed25519 public key; a private key verifies\n"
    "                      through its public half. A value beginning with\n"
    "                      '-----BEGIN' or '{' is the key text itself\n"
    "  --jwks URL|FILE     a JWK Set ({\"keys\":[...]}): the key the token's \"kid\"\n"
    "                      names, or without one each key that fits in turn; an\n"
    "                      https:// URL is fetched (and cached)\n"
    "  --oidc [ISSUER]     the JWK Set ISSUER publishes, found through OpenID Connect\n"
    "                      discovery; without ISSUER, --iss or the token's own \"iss\"\n"
    "                      (printed first); the token must then carry that \"iss\"\n"
    "  --cacert FILE       trust the CA in FILE besides the system's store\n"
    "  --timeout DUR       give up a fetch after DUR (default 10 s)\n"
    "  --no-cache          neither read nor keep fetched documents in the cache\n"
    "                      ($XDG_CACHE_HOME/jwtlens, else ~/.cache/jwtlens)\n"
    "  --refresh           fetch again, and keep the fresh copy\n"
    "  --insecure-http     allow http:// URLs to this machine (loopback) only\n"
    "  --kind KIND         key kind, e.g. b64url, der_b64url, pem_private\n"
    "  --alg ALG           accept only ALG and verify as ALG whatever the header says;\n"
    "                      without it a secret accepts HS256/384/512 and a key file\n"
    "                      RS256/384/512, PS256/384/512, ES256/384/512, ES256K and\n"
    "                      EdDSA (Ed25519); a JWK or a set accepts all of these,\n"
    "                      each key its own\n"
    "  --iss ISS, --sub SUB, --aud AUD  the claim must have this value\n"
    "  --typ TYP           the header's \"typ\" must name this media type (at+jwt\n"
    "                      matches application/AT+JWT)\n"
    "  --leeway DUR        clock skew allowed for exp and nbf (seconds, or 30s, 2m)\n"
    "  --require NAME      the claim must be present (repeat it or give NAME,NAME)\n"
    "  --quiet             print the verdict alone, without the claims\n"
    "  --json              print the library's result document as it is\n"
    "  --color WHEN        auto, always or never\n"
    "  --date ZONE         utc (the default) or local, for the dates of time claims\n"
    "The key descriptor the library gets carries these as \"kind\", \"alg_override\",\n"
    "\"algorithms\", \"iss\", \"sub\", \"aud\", \"typ\", \"leeway\" and \"require\".\n"
    "A \"jku\" or \"x5u\" in the token's header is never fetched.\n"
    "Exit status: 0 when verified, 1 when not, 2 for a usage error or a failed fetch.\n";

namespace {

// The library ignores a descriptor longer than this, so the tool refuses one.
constexpr size_t DESCRIPTOR_LIMIT = 1023;

// Kept apart from KEY_ALGORITHMS so that, without --alg, the text of a PEM file is not accepted as
// an HMAC secret merely because a token's header says HS256.
constexpr const char *SECRET_ALGORITHMS[] = {"HS256", "HS384", "HS512"};
// The PS names and ES256K are verified only when the descriptor names them.
constexpr const char *KEY_ALGORITHMS[] = {"RS256", "RS384", "RS512", "PS256",  "PS384", "PS512",
                                          "ES256", "ES384", "ES512", "ES256K", "EdDSA", "Ed25519"};

// What verify asks of a token besides its signature.
struct Checks {
  // An empty string means the option was not given; once() upholds this by refusing empty values.
  std::string alg, iss, sub, aud, typ;
  // Optional rather than 0 by default, so an explicit --leeway 0 still reaches the descriptor
  // while an absent one leaves the member out.
  std::optional<int64_t> leeway;
  std::vector<std::string> require;

  // Answers false for an option that is not its own, true once the option and its value are
  // stored, or the usage error. The false has to come before args.value() is called, so that the
  // next parser in the chain can still ask for that option's value.
  Expected<bool> take(std::string_view a, Args &args) {
    std::string *slot = text_slot(a);
    if (!slot && a != "--leeway" && a != "--require") return false;
    const Expected<std::string_view> v = args.value();
    if (!v.ok()) return v.error();
    Status taken;
    if (slot)
      taken = once(*slot, a, *v);
    else if (a == "--leeway")
      taken = set_leeway(*v);
    else
      taken = add_required(*v);
    if (!taken.ok()) return taken.error();
    return true;
  }

  // The value a claim check asked for, as JSON, or "" when none did.
  std::string expected(std::string_view claim) const {
    // Only these three claims have a value to quote; for another name, such as exp, the pointer
    // stays null and the caller gets "".
    const std::string *asked = claim == "iss"   ? &iss
                               : claim == "sub" ? &sub
                               : claim == "aud" ? &aud
                                                : nullptr;
    if (!asked || asked->empty()) return "";
    const Expected<std::string> json = json_string(*asked);
    return json.ok() ? *json : "";
  }

 private:
  // Where the value of a given-once text option goes, or null.
  std::string *text_slot(std::string_view a) {
    // The pointer leads into this object, so take() stores the value by writing through it.
    if (a == "--alg") return &alg;
    if (a == "--iss") return &iss;
    if (a == "--sub") return &sub;
    if (a == "--aud") return &aud;
    if (a == "--typ") return &typ;
    return nullptr;
  }
  // Refuses a second value instead of letting the last one win: --iss a --iss b fails with "give
  // --iss once". An empty value is an error too, since add_str would drop it from the descriptor
  // and the check the user asked for would silently not happen.
  static Status once(std::string &slot, std::string_view opt, std::string_view v) {
    if (!slot.empty()) return UsageError{"give " + std::string(opt) + " once"};
    if (v.empty()) return UsageError{std::string(opt) + " needs a value"};
    slot = v;
    return {};
  }
  // Unlike the text options, a repeated --leeway replaces the earlier one.
  Status set_leeway(std::string_view v) {
    const Expected<int64_t> s = parse_duration("--leeway", v);
    if (!s.ok()) return s.error();
    if (*s < 0) return UsageError{"--leeway cannot be negative"};
    leeway = *s;
    return {};
  }
  // Appends to what earlier --require options gave. For "exp,iss" the first pass finds the comma
  // at 3, stores exp and leaves "iss"; the second finds no comma, stores iss and empties the list.
  // In "exp,,iss" the second pass starts at a comma, so the name is empty and the option is
  // refused.
  Status add_required(std::string_view list) {
    while (!list.empty()) {
      const size_t comma = list.find(',');
      const std::string_view name = list.substr(0, comma);
      if (name.empty()) return UsageError{"--require takes claim names, e.g. exp,iss"};
      require.emplace_back(name);
      list = comma == std::string_view::npos ? "" : list.substr(comma + 1);
    }
    if (require.empty()) return UsageError{"--require takes claim names, e.g. exp,iss"};
    return {};
  }
};

// Leaves the member out when the value is empty, so an option not given adds no check. yyjson
// copies the value but not the name, which must therefore outlive the document; the callers pass
// literals.
void add_str(yyjson_mut_doc *d, yyjson_mut_val *obj, const char *name, const std::string &v) {
  if (!v.empty()) yyjson_mut_obj_add_strncpy(d, obj, name, v.data(), v.size());
}

// Takes both the constant arrays of C strings and vectors of std::string. The copying form of the
// yyjson call is needed because the temporary string for each name is gone at the end of the
// statement.
template <class Names>
void add_names(yyjson_mut_doc *d, yyjson_mut_val *obj, const char *name, const Names &names) {
  yyjson_mut_val *arr = yyjson_mut_obj_add_arr(d, obj, name);
  for (const auto &n : names) yyjson_mut_arr_add_strcpy(d, arr, std::string(n).c_str());
}

// The key descriptor: how to read the key, which algorithms it may verify,
// and the claim checks.
Expected<std::string> descriptor_json(const KeyInput &key, const std::string &kind,
                                      const Checks &checks,
                                      const std::vector<std::string> *fetched_algorithms) {
  Expected<MutDoc> doc = new_mut_doc();
  if (!doc.ok()) return doc.error();
  yyjson_mut_doc *d = doc->get();
  yyjson_mut_val *root = yyjson_mut_obj(d);
  yyjson_mut_doc_set_root(d, root);
  add_str(d, root, "kind", kind);
  add_str(d, root, "alg_override", checks.alg);
  // The first source that applies decides the list: --alg, then the algorithms that came with a
  // fetched set, then the form of the key. With --alg ES256 the list is just ["ES256"], whatever
  // the key is.
  if (!checks.alg.empty())
    add_names(d, root, "algorithms", std::vector<std::string>{checks.alg});
  else if (fetched_algorithms)
    add_names(d, root, "algorithms", *fetched_algorithms);
  else if (key.json()) {
    // JSON key text can hold a symmetric or an asymmetric key, or a set mixing both, so all 15
    // names are allowed: 12 from KEY_ALGORITHMS and 3 from SECRET_ALGORITHMS.
    std::vector<std::string> all(std::begin(KEY_ALGORITHMS), std::end(KEY_ALGORITHMS));
    all.insert(all.end(), std::begin(SECRET_ALGORITHMS), std::end(SECRET_ALGORITHMS));
    add_names(d, root, "algorithms", all);
  } else if (key.source == KeyInput::Source::key_file)
    add_names(d, root, "algorithms", KEY_ALGORITHMS);
  else
    add_names(d, root, "algorithms", SECRET_ALGORITHMS);
  add_str(d, root, "iss", checks.iss);
  add_str(d, root, "sub", checks.sub);
  add_str(d, root, "aud", checks.aud);
  add_str(d, root, "typ", checks.typ);
  // Tests for presence, not for a nonzero value, so 0 is written as well.
  if (checks.leeway) yyjson_mut_obj_add_sint(d, root, "leeway", *checks.leeway);
  if (!checks.require.empty()) add_names(d, root, "require", checks.require);
  Expected<std::string> text = write(d);
  // Measured on the finished JSON, so member names, quotes and the algorithm list count too: 1023
  // bytes pass and 1024 are refused. A failed write skips this test and is returned as it is.
  if (text.ok() && text->size() > DESCRIPTOR_LIMIT)
    return UsageError{"the checks make a key descriptor longer than 1023 bytes"};
  return text;
}

// The detail of a claim mismatch, with what was asked for and what the token
// holds: "aud does not match: expected \"api\", the token has [\"web\"]".
std::string mismatch_detail(const std::string &detail, const Checks &checks, const char *token) {
  // The claim's name is taken from the first word of the library's message: "aud does not match"
  // has its space at 3, which gives "aud". Without a space, or for a claim with no value asked
  // for, the message is returned unchanged.
  const size_t space = detail.find(' ');
  const std::string claim = detail.substr(0, space);
  const std::string expected = checks.expected(claim);
  if (space == std::string::npos || expected.empty()) return detail;
  Doc decoded = parse(jwt_decode(token));
  // A missing payload or claim ends as a null value and is reported as "none". A value that is
  // found is written as JSON, so a string shows its quotes and an array its brackets.
  yyjson_val *value = yyjson_obj_get(yyjson_obj_get(root_of(decoded), "payload"), claim.c_str());
  return detail + ": expected " + expected + ", the token has " + (value ? write(value) : "none");
}

}  // namespace

// Returns 0 when verified or for help and EXIT_NO when not; usage and fetch failures go back as
// errors, which keeps "the token is bad" apart from "the check could not be made".
Expected<int> cmd_verify(Args &args) {
  KeyInput key;
  Checks checks;
  fetch::Source source;
  source.rules.note = note;
  Palette::When when = Palette::When::auto_;
  Zone zone = Zone::utc;
  bool quiet = false;
  // Parsers are tried in turn until one takes the option; an error stops the chain because each
  // step first tests took.ok(). A false left at the end tells walk that none of them knew the
  // option.
  const Expected<Common> c = walk(args, "verify", "token", [&](std::string_view a) {
    if (a == "--quiet") {
      quiet = true;
      const Status flag = args.no_value();
      return flag.ok() ? Expected<bool>(true) : Expected<bool>(flag.error());
    }
    Expected<bool> took = Palette::take(a, args, when);
    if (took.ok() && !*took) took = take_date(a, args, zone);
    if (took.ok() && !*took) took = key.take(a, args);
    if (took.ok() && !*took) took = checks.take(a, args);
    if (took.ok() && !*took) took = source.take(a, args);
    return took;
  });
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  if (source.oidc && key.source != KeyInput::Source::none)
    return UsageError{"--oidc finds the keys itself: give no other key option"};
  if (key.source == KeyInput::Source::none && !source.oidc)
    return UsageError{"verify needs --secret, --secret-file or --key (or --secret-env NAME)"};
  // key.take() recorded the --jwks URL; it is handed over before wanted() and fetch_for() are
  // called on the source.
  source.jwks_url = key.jwks_url;
  Palette palette;
  palette.choose(when);
  const Expected<Wiped> token = read_token(c->operand);
  if (!token.ok()) return token.error();
  const std::optional<std::string> unreadable = unreadable_token(token->view());
  if (unreadable) note(*unreadable);
  // In text mode an unreadable token ends here, before any fetch. With --json the run goes on, so
  // that the library's own result document is still printed.
  if (unreadable && !c->json) return EXIT_NO;
  std::optional<fetch::KeySet> fetched;
  if (source.wanted()) {
    Expected<fetch::KeySet> set = source.fetch_for(token->view(), checks.iss);
    if (!set.ok()) return set.error();
    fetched = std::move(*set);
    // From here on the fetched set is handled like a key file the user named. This and the issuer
    // below must be set before descriptor_json reads them.
    key.source = KeyInput::Source::key_file;
    key.text = Wiped(fetched->text);
    if (!fetched->issuer.empty()) checks.iss = fetched->issuer;  // pinned to the one asked
  }
  // The pointer to the fetched algorithms is null when nothing was fetched, which makes
  // descriptor_json choose the list from the key.
  const Expected<std::string> descriptor =
      descriptor_json(key, key.verify_kind(), checks, fetched ? &fetched->algorithms : nullptr);
  if (!descriptor.ok()) return descriptor.error();
  const char *result = jwt_verify(token->c_str(), key.text.c_str(), descriptor->c_str(), nullptr);
  if (c->json) outf("%s\n", result);
  Doc doc = parse(result);  // a copy: the next library call reuses the result buffer
  yyjson_val *root = root_of(doc);
  // Has to wait for the result, since the algorithm is read from it.
  key.warn_short_secret(member_str(root, "alg"));
  // Only the integer 1 counts as verified.
  const bool verified = member_int(root, "verified") == 1;
  if (c->json) return verified ? 0 : EXIT_NO;
  if (verified) {
    const std::string kid = member_str(root, "kid");
    // Prints "verified (ES256, kid k1)", or "verified (ES256)" when the result has no kid.
    outf("%s (%s%s%s)\n", palette.paint(sgr::GOOD, "verified").c_str(),
         member_str(root, "alg").c_str(), kid.empty() ? "" : ", kid ", kid.c_str());
    if (quiet) return 0;
    Doc decoded = parse(jwt_decode(token->c_str()));
    print_claims(root_of(decoded), zone);
    return 0;
  }
  const std::string reason = member_str(root, "reason");
  std::string detail = member_str(root, "detail");
  // Must run before the verdict is printed; other reasons keep the library's detail as it is.
  if (reason == "claim_mismatch") detail = mismatch_detail(detail, checks, token->c_str());
  outf("%s: %s: %s\n", palette.paint(sgr::BAD, "not verified").c_str(), reason.c_str(),
       detail.c_str());
  return EXIT_NO;
}

}  // namespace cli
