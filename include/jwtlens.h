/*
 * jwtlens: read, check and make JSON Web Tokens in the compact JWS form.
 *
 * The library has ten functions with C linkage. Five of them are document
 * operations: they answer with one compact JSON object, the result document,
 * written into the calling thread's result buffer, whose address they return.
 *
 *   - The returned text stays valid until the next document operation of the
 *     same thread, which overwrites it. Copy what you need before that thread
 *     calls again; other threads' calls never touch it.
 *   - Document operations never fail by their return value: every outcome,
 *     failures included, is described inside the document. The address is
 *     never NULL and is the same on every call of one thread.
 *   - Status and flag members ("valid", "ok", "verified", "expired", ...) are
 *     the JSON integers 0 or 1, never true or false. A member with no value
 *     is left out, never null. Member order is fixed and part of the
 *     interface.
 *   - Results longer than 262143 bytes are cut, without any marker.
 *
 * Threads: every function may be called from any number of threads at once,
 * with no lock. Each thread has its own result buffer and last-error text; the
 * library starts no threads and takes no locks. A thread's result buffer
 * (256 KiB) is taken from the heap at its first document operation and freed
 * when the thread exits, so threads that never call cost nothing. The library
 * uses the default TLS model, so it may also be loaded with dlopen.
 *
 * Key cache: jwt_verify keeps the last four public keys of each thread that
 * read well (PEM or base64url DER texts, raw Ed25519 texts, JWKs and the
 * entries of JWK Sets), keyed by their exact text, so a thread verifying under
 * the same few keys parses each once. The answer is the same with or without
 * it. Keys read under a "private" kind, texts holding a private-key block, a
 * JWK or JWK Set with any private or secret member ("d" or another private
 * RSA number, "k", an "oct" key), HMAC secrets, and every signing key are
 * read per call and never kept.
 *
 * Stack: jwt_encode and jwt_example keep their working buffers (about 67 KB)
 * on the calling thread's stack; measured on x86-64, a thread that calls
 * jwt_encode uses at most about 82 KB of stack and one that calls jwt_example
 * about 90 KB, so give calling threads 128 KiB or more (the tests use
 * 256 KiB). The default 8 MiB main-thread stack and glibc's default thread
 * stacks are ample.
 *
 * Algorithms: HS256/384/512, RS256/384/512, ES256/384/512 (raw r||s
 * signatures), EdDSA (Ed25519) and its fully specified name "Ed25519" (RFC
 * 9864), the same scheme. PS256/384/512 (RSASSA-PSS, MGF1 with the same
 * SHA-2, salt as long as the digest, RSA keys of 2048 bits or more) and ES256K
 * (ECDSA on secp256k1) only when the descriptor's "algorithms" names them;
 * otherwise they answer as known and refused (PS) and unknown (ES256K).
 * "none" makes unsigned tokens and never verifies.
 *
 * Key texts: an HMAC secret; a PEM key (PKCS#8, SubjectPublicKeyInfo, PKCS#1,
 * SEC 1) or its base64url DER (kind "der_b64url"); a PEM certificate ("BEGIN
 * CERTIFICATE": its RSA, EC or Ed25519 subject key, Ed25519 certificates
 * included whatever signed them, and of several the first one's; for
 * verification and inspection only: neither its chain nor its dates are
 * checked, so trust in it is the caller's); raw Ed25519 keys; and JSON keys.
 * An EC key in any form serves the ES name of its curve alone (ES256 P-256,
 * ES384 P-384, ES512 P-521, ES256K secp256k1; otherwise "key does not match
 * algorithm"), its curve named by OID or spelt out in full (explicit
 * parameters that are exactly one of these four domains: version 1, the
 * base point in either form, a cofactor of 1 or none; any other domain is
 * refused); an
 * Ed25519 key is told by its object identifier, and X25519 and X448 keys are
 * no keys here. A text whose first non-blank character is "{" (a byte-order
 * mark before it counts as blank) is read as JSON: an object with "kty" is a
 * JWK (RFC 7517, 7518, 8037), an object with a "keys" array a JWK Set, and a
 * text that is not JSON is no key under any algorithm ("key_error", "key
 * text is not valid JSON"). Supported: "oct" (k), "RSA" (n, e; private: d, with p, q, dp, dq, qi
 * optional; 2048 to 4096 bits), "EC" (crv "P-256", "P-384", "P-521",
 * "secp256k1"; x, y;
 * private: d), "OKP" (crv "Ed25519"; x; private: d, the seed). Members are
 * base64url without padding, of the lengths the key fixes. A JWK serves only
 * its own family: an "oct" key HS names alone, an EC key the ES name of its
 * curve; its "alg", when given, must name the algorithm, "use" must be "sig"
 * and "key_ops" must hold "verify" (or "sign"). A defect is "key_error" with a
 * detail naming it, such as `JWK member "n" missing`. The descriptor's kind
 * plays no part for a JSON key. JSON text that is neither a JWK nor a set keeps
 * the meaning it has as any other text.
 */
#ifndef JWTLENS_H
#define JWTLENS_H

#include <stddef.h>
#include <stdint.h>

#if defined(JWTLENS_BUILDING)
#define JWTLENS_API __attribute__((visibility("default")))
#else
#define JWTLENS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lengths of raw Ed25519 material, in bytes. */
#define JWTLENS_ED25519_SEED_BYTES 32
#define JWTLENS_ED25519_PUBLIC_KEY_BYTES 32
#define JWTLENS_ED25519_SIGNATURE_BYTES 64

/* The longest token parts read, in characters. A token with a longer part is
 * answered as one that cannot be cut into its parts ("Invalid token. Not
 * enough parts." from jwt_decode, "malformed" from jwt_verify). */
#define JWTLENS_HEADER_PART_MAX 4095
#define JWTLENS_PAYLOAD_PART_MAX 8191
#define JWTLENS_SIGNATURE_PART_MAX 8191

/** The library's version, the constant text "1.0.0". Touches no state. */
JWTLENS_API const char *jwt_version(void);

/**
 * The calling thread's last-error text. Every document operation empties its
 * own thread's text on entry; the only text ever stored is "token is NULL",
 * by jwt_decode(NULL). Do not free or write it.
 */
JWTLENS_API const char *jwt_last_error(void);

/**
 * Decodes a compact token without any key.
 *
 * Success: {"header":{..},"header_raw":"..","payload":{..},"payload_raw":"..",
 * "signature_b64":"..","claims":[..],"valid":1,"well_formed":1,"expired":0|1,
 * "not_yet_valid":0|1,"alg_none_warning":0|1,"error":"","header_warnings":[]}.
 * Each claim record is {"name":..,"value":..,"type":..,"human":..}, with
 * "type" one of "time", "number", "string", "boolean", "other"; time claims
 * (iat, exp, nbf) carry a "human" text such as
 * "Thu Jan 18 2018 01:30:22 GMT (issued 8 years ago)".
 *
 * Failure: the last seven members only, all flags 0 and "error" holding one of
 * the "Invalid token. ..." messages. "valid" means readable, not genuine.
 *
 * @param token compact token text; NULL is answered as a failure and sets the
 *              last-error text to "token is NULL".
 */
JWTLENS_API const char *jwt_decode(const char *token);

/**
 * Verifies a token's signature under a key, then its "exp" and "nbf" claims,
 * then the claim checks the descriptor asks for.
 *
 * Answer: {"verified":0|1,"reason":"..","alg":"..","detail":".."}, with reason
 * "ok", "malformed", "key_error", "unsupported_alg", "none_alg",
 * "signature_mismatch", "expired", "not_yet_valid", "missing_claim",
 * "claim_mismatch" or "internal_error". "alg" is the token header's own "alg"
 * (never the override).
 *
 * The descriptor is a JSON object of at most 1023 bytes. NULL, "" or a text
 * of blanks is none; any other text that is longer or not a JSON object
 * answers "key_error" with "bad descriptor" before anything else is looked
 * at (a policy that cannot be read is never dropped). Its members, all
 * optional (the first of each name counts):
 *   "kind"          words that say how to read the key: "b64url" (the HMAC
 *                   secret is base64url), "der_b64url" (the key is base64url
 *                   DER), "private".
 *   "alg_override"  verify as this algorithm, whatever the header says.
 *   "algorithms"    array of the algorithm names the token may use, compared
 *                   ignoring ASCII case. The chosen algorithm (after the
 *                   override) must be one of them, else "unsupported_alg"
 *                   with detail "algorithm not allowed: NAME". Naming
 *                   PS256, PS384, PS512 or ES256K is what turns them on.
 *   "leeway"        seconds (a number of at least 0) that widen the "exp"
 *                   and "nbf" checks; fractions are dropped, and any count
 *                   past 2^63-1 is taken as 2^63-1.
 *   "require"       array of claim names that must be present, with any value.
 *   "iss", "sub"    strings the claim must equal exactly.
 *   "aud"           a string the token's "aud" must equal, or hold as one
 *                   element of its array.
 *   "typ"           a media type the header's "typ" must name, compared
 *                   ignoring ASCII case and a leading "application/" on
 *                   either side ("at+jwt" matches "application/AT+JWT");
 *                   else, or without one, "claim_mismatch" ("typ does not
 *                   match").
 * A missing claim answers "missing_claim" ("missing claim: exp"), a claim of
 * another value "claim_mismatch" ("iss does not match"). A member of another
 * type than these answers "key_error" ("bad descriptor member: NAME").
 *
 * The token's form: "malformed" also for a header or a JSON payload object
 * that repeats a member name (`duplicate member "exp"`: readers that take
 * the last one would see another token), a header with "crit" (no extension
 * is implemented: `unsupported critical header: NAME`, or `bad "crit"
 * header`) or "b64" false ("unencoded payload (b64) is not supported"), a
 * payload whose first non-blank character is "{" and that is not JSON
 * ("payload is not valid JSON"), and an "exp" or "nbf" that is not a number
 * ("exp is not a number"). A payload of any other bytes verifies on its
 * signature alone.
 *
 * The checks run in this order and the first failure answers: the
 * descriptor's form, the arguments, the descriptor's members, the header's
 * form, the algorithm ("algorithms", then the known names, "none"), the
 * signature, the payload's form, "exp", "nbf", each name of "require" in
 * order, "iss", "sub", "aud", "typ". Running out of memory before the verdict
 * answers "internal_error" with detail "out of memory", also when it runs
 * out inside the crypto library while the key is read or the signature
 * checked: never "ok", and a good key or token is never answered
 * "key_error" or "signature_mismatch" for want of memory.
 *
 * Without "algorithms" the token's header picks the algorithm. A raw Ed25519
 * public key text is then also a valid HMAC secret, and an HS256 token signed
 * with that text verifies: give "algorithms" whenever the key could be taken
 * either way.
 *
 * Under a JWK Set the answer has a fifth member, "kid": the deciding key's
 * "kid" (cut to 255 bytes; "" when it has none, or no key decided). When the
 * header has a string "kid", the set's key of that "kid" that fits the
 * algorithm is the one used (none of that "kid": "key_error", `no key with
 * kid "X"`; none that fits: the first one's refusal; two that fit:
 * `JWK Set has two keys with kid "X"`); without one, the keys that fit the
 * algorithm are tried in order and the first that verifies decides (none
 * fits: "key_error"; none verifies: the family's mismatch). A set that holds
 * an "oct" key beside keys of another type is "key_error", `JWK Set mixes
 * secret and public keys`, for signing too.
 *
 * Keys refused as weak: an empty HMAC secret (`empty HMAC secret`), a JWK
 * "oct" key shorter than the hash (`JWK "oct" key shorter than the hash`),
 * an RSA key with the ROCA fingerprint (`RSA key has the ROCA weakness`).
 *
 * @param token      compact token text.
 * @param key_text   HMAC secret, PEM or base64url DER key, PEM certificate,
 *                   JWK or JWK Set, or a raw Ed25519 public key: 64
 *                   hexadecimal digits, or base64url of 32 bytes (43
 *                   characters); a 64-character text with any other character
 *                   is read as base64url.
 * @param descriptor optional key descriptor JSON, for example
 *                   {"kind":"der_b64url","algorithms":["RS256"],"iss":"me"};
 *                   may be NULL.
 * @param result_out optional; receives the returned address.
 */
JWTLENS_API const char *jwt_verify(const char *token, const char *key_text, const char *descriptor,
                                   const char **result_out);

/**
 * Builds and signs a compact token. The header is signed as the caller wrote
 * it (compacted, member order kept); its first "alg" member picks the
 * algorithm.
 *
 * Answer: {"ok":1,"token":"..","alg":".."} or {"ok":0,"error":".."}.
 *
 * @param header_json  header JSON object text (at most 16383 bytes).
 * @param payload_json payload JSON object text (at most 16383 bytes).
 * @param key_text     HMAC secret, PEM or base64url DER private key, an
 *                     Ed25519 seed (64 hex characters, base64url, or PEM), a
 *                     private JWK, or a JWK Set whose key the header's "kid"
 *                     names (a set without one refuses to sign). The header
 *                     is signed as given: a JWK's "kid" is not added to it.
 * @param descriptor   optional key descriptor JSON ({"kind":..}); may be NULL.
 *                     Its "algorithms" (see jwt_verify) must name the
 *                     header's algorithm, else the error is "unsupported
 *                     algorithm"; a descriptor that jwt_verify answers
 *                     "bad descriptor" is the error "bad descriptor". RSA
 *                     keys under 2048 bits are refused with "key does not
 *                     match algorithm"; an empty HMAC secret with "HMAC
 *                     signing failed"; the other weak and ambiguous keys
 *                     of jwt_verify with its detail as the error.
 *
 * When memory runs out while the key is read, the error is the family's
 * signing failure ("RSA sign failed", "ECDSA sign failed", "Ed25519 signing
 * failed", "HMAC signing failed"), as when it runs out while signing: the key
 * may be good, and the call may be made again; never "private key parse
 * failed" or "Ed25519 seed could not be parsed". When it runs out while the
 * header or payload is read or written, the error is "out of memory", never
 * that the text is no JSON object.
 */
JWTLENS_API const char *jwt_encode(const char *header_json, const char *payload_json,
                                   const char *key_text, const char *descriptor);

/**
 * Classifies a key text.
 *
 * Answer: {"ok":1|0,"type":"..","bits":N,"alg_hint":".."}; "type" is one of
 * "secret", "invalid", "rsa_public", "rsa_private", "ec_public",
 * "ec_private", "ed25519_public", "ed25519_private"; "bits" is present only
 * when known.
 *
 * PEM keys of every label the loaders read (PKCS#8, SubjectPublicKeyInfo,
 * PKCS#1 "RSA PUBLIC KEY" and "RSA PRIVATE KEY", SEC 1 "EC PRIVATE KEY") are
 * named with their size; the hint is "RS256" (every RSA key), "ES256" (P-256,
 * P-384, P-521), "ES256K" (secp256k1) or "EdDSA", and "" for an EC key on a
 * curve no ES name takes. A text with a PEM block that no
 * loader reads (encrypted, OpenSSH, an unknown label) is "invalid" with "ok"
 * 0, never a secret; only a text without PEM or JSON is a "secret". A
 * certificate is its subject key ("rsa_public", "ec_public" or
 * "ed25519_public"). A JWK gets the same names ("oct": "secret" with bits 8 x
 * its length); its hint is its "alg" when it has one. A JWK Set is
 * {"ok":1,"type":"jwk_set","keys":[..]}, one such document per key, each ending
 * in its "kid" ("" when it has none); a set that verification refuses for
 * mixing secret and public keys has "ok" 0 and, before "keys",
 * "error":"JWK Set mixes secret and public keys". A text that begins with "{"
 * and is neither is "invalid" with "ok" 0.
 *
 * When the answer cannot be written for want of memory, or memory runs out
 * before the key is known (also inside the crypto library), it is
 * {"ok":0,"type":"internal_error","alg_hint":""}: never a class, "invalid"
 * least of all.
 *
 * @param key_text   key text; NULL counts as a secret.
 * @param result_out optional; receives the returned address.
 */
JWTLENS_API const char *jwt_key_inspect(const char *key_text, const char **result_out);

/**
 * A ready-made HS256 example token with everything needed to show it:
 * {"alg","token","secret","header_alg","header_typ","payload_name",
 * "header_raw","payload_raw"}. The same text on every call. Its demo secret
 * is published in the answer by design and guards nothing.
 */
JWTLENS_API const char *jwt_example(void);

/**
 * Derives the 32-byte Ed25519 public key of a 32-byte seed, in constant
 * time in the seed.
 * @return 0, or -1 if a pointer is NULL (or, built on OpenSSL, if memory
 *         runs out).
 */
JWTLENS_API int32_t ed25519_public_key(const uint8_t *seed, uint8_t *public_key_out);

/**
 * Signs a message with a 32-byte seed (pure Ed25519, RFC 8032). Runs in
 * constant time in the seed and allocates nothing (built on OpenSSL, its
 * SHA-512 takes one small allocation per hash).
 * @return 0, or -1 if a pointer is NULL (a NULL message is refused even with
 *         length 0) or, built on OpenSSL, if memory runs out.
 */
JWTLENS_API int32_t ed25519_sign(const uint8_t *seed, const uint8_t *message, uint64_t message_len,
                                 uint8_t *signature_out);

/**
 * Verifies a 64-byte Ed25519 signature under a 32-byte public key: S must be
 * below the group order L, and S*B = R + k*A holds without the cofactor.
 * As libsodium does, a public key or R that is not canonical (y >= p) or is
 * a point of small order (order 1, 2, 4 or 8) is refused: such a key is
 * satisfied by signatures anyone can make.
 * @return 1 when valid, 0 when not (or, built on OpenSSL, when memory runs
 *         out), -1 if a pointer is NULL.
 */
JWTLENS_API int32_t ed25519_verify(const uint8_t *public_key, const uint8_t *message,
                                   uint64_t message_len, const uint8_t *signature);

#ifdef __cplusplus
}
#endif

#endif /* JWTLENS_H */
