// jwtlens debugger page. Every answer comes from the library through the
// local API; this script only sends the boxes' text and shows the documents.
'use strict';

const $ = (id) => document.getElementById(id);

async function api(path, body) {
  const init = body === undefined ? {} : {
    method: 'POST',
    headers: {'Content-Type': 'application/json'},
    body: JSON.stringify(body),
  };
  const res = await fetch(path, init);
  const doc = await res.json();
  if (!res.ok) throw new Error(doc.error || ('HTTP ' + res.status));
  return doc;
}

// Runs `work` `ms` after the last call; only the newest run may show its
// answer, so a slow reply never overwrites a newer one.
function latest(ms, work) {
  let timer = 0;
  let generation = 0;
  return () => {
    clearTimeout(timer);
    const mine = ++generation;
    timer = setTimeout(() => work(() => mine === generation), ms);
  };
}

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// Fills `target` with `text`: its first `prefixLength` characters muted, the
// rest as a token's parts in their colours.
function colourToken(target, text, prefixLength = 0) {
  target.replaceChildren();
  if (prefixLength) target.append(el('span', 'prefix', text.slice(0, prefixLength)));
  const classes = ['part-h', 'part-p', 'part-s'];
  text.slice(prefixLength).split('.').forEach((part, i) => {
    if (i > 0) target.append(el('span', 'dot', '.'));
    target.append(el('span', classes[i] || 'part-x', part));
  });
  // A trailing line break needs a character after it to take up its line.
  target.append(' ');
}

// The text of a base64url part, as UTF-8; null when it is not that.
function partText(part) {
  try {
    const b64 = part.replace(/-/g, '+').replace(/_/g, '/');
    const bytes = Uint8Array.from(atob(b64 + '='.repeat(-b64.length & 3)), (c) => c.charCodeAt(0));
    return new TextDecoder('utf-8', {fatal: true}).decode(bytes);
  } catch (e) {
    return null;
  }
}

// JSON text laid out over lines when that changes nothing but white space.
function readable(text) {
  try {
    const v = JSON.parse(text);
    if (JSON.stringify(v) === text) return JSON.stringify(v, null, 2);
  } catch (e) {
    // not JSON: shown as it is
  }
  return text;
}

// ---------------------------------------------------------------- keys

const KEY_TYPES = {
  secret: 'HMAC secret', rsa_public: 'RSA public key', rsa_private: 'RSA private key',
  ec_public: 'EC public key', ec_private: 'EC private key',
  ed25519_public: 'Ed25519 public key', ed25519_private: 'Ed25519 private key',
  jwk_set: 'JWK Set',
};
const MIN_SECRET_BYTES = 32;
const MIN_RSA_BITS = 2048;

// What each algorithm needs: its key family and, for EC, the curve's bits.
function algNeeds(alg) {
  const a = String(alg || '').toUpperCase();
  if (/^HS(256|384|512)$/.test(a)) return {family: 'secret', text: 'an HMAC secret'};
  if (/^RS(256|384|512)$/.test(a)) return {family: 'rsa', text: 'an RSA key'};
  const ec = {ES256: 256, ES384: 384, ES512: 521}[a];
  if (ec) return {family: 'ec', bits: ec, text: `an EC key on P-${ec}`};
  if (a === 'EDDSA' || a === 'ED25519') return {family: 'ed25519', text: 'an Ed25519 key'};
  return null;
}

// Inspection answers by key text, asked once per text.
const inspected = new Map();
function inspect(key) {
  if (!inspected.has(key)) {
    if (inspected.size > 16) inspected.clear();
    inspected.set(key, api('/api/inspect', {key}).catch((e) => ({ok: 0, error: e.message})));
  }
  return inspected.get(key);
}

function secretBytes(key, kind, info) {
  if (info.bits !== undefined) return info.bits / 8;
  if (kind === 'b64url') return Math.floor(key.replace(/=+$/, '').length * 3 / 4);
  return new TextEncoder().encode(key).length;
}

// The line that says what a key is, and its warnings.
function describeKey(key, kind, info) {
  if (info.ok !== 1) {
    return {text: 'Key: ' + (info.error || 'not a key this library can read'), warnings: []};
  }
  let text = 'Key: ' + (KEY_TYPES[info.type] || info.type);
  if (info.type === 'secret') text += ', ' + secretBytes(key, kind, info) + ' bytes';
  else if (info.bits !== undefined) text += ', ' + info.bits + ' bits';
  if (info.alg_hint) text += ', suits ' + info.alg_hint;
  const warnings = [];
  if (info.type === 'secret' && secretBytes(key, kind, info) < MIN_SECRET_BYTES) {
    warnings.push(`A secret under ${MIN_SECRET_BYTES} bytes can be guessed: use ` +
                  `${MIN_SECRET_BYTES} random bytes or more.`);
  }
  if (info.type.startsWith('rsa_') && info.bits < MIN_RSA_BITS) {
    warnings.push(`RSA keys under ${MIN_RSA_BITS} bits neither sign nor verify here.`);
  }
  return {text, warnings};
}

// Why `info`'s key cannot serve `alg` (to sign when `signing`), or "".
// A text read as a secret may be a key in a raw form, so only a key that
// says what it is can be found wrong.
function misfit(alg, info, signing) {
  const needs = algNeeds(alg);
  if (!needs || !info || info.ok !== 1 || !KEY_TYPES[info.type] || info.type === 'secret' ||
      info.type === 'jwk_set') {
    return '';
  }
  const family = info.type.split('_')[0];
  const name = KEY_TYPES[info.type];
  if (family !== needs.family || (needs.bits && info.bits !== needs.bits)) {
    const size = family === 'ec' ? ` on P-${info.bits}` : '';
    return `This key does not fit ${alg}: it is an ${name}${size}, and ${alg} needs ` +
           `${needs.text}.`;
  }
  if (signing && info.type.endsWith('_public')) {
    return `A public key cannot sign: ${alg} needs the private key.`;
  }
  return '';
}

// An Ed25519 private key other than a JWK: verification would take its seed
// for the public key and answer a mismatch.
function seedOnly(key, info) {
  return info && info.type === 'ed25519_private' && !key.trimStart().startsWith('{');
}

// The public half of an Ed25519 private key in PEM, as a JWK, made by the
// browser's own Ed25519; null where the browser has none (or the key is not
// one it reads).
async function ed25519PublicJwk(pem) {
  const m = /-----BEGIN PRIVATE KEY-----([A-Za-z0-9+/=\s]+)-----END PRIVATE KEY-----/.exec(pem);
  if (!m || !globalThis.crypto || !crypto.subtle) return null;
  try {
    const der = Uint8Array.from(atob(m[1].replace(/\s+/g, '')), (c) => c.charCodeAt(0));
    const key = await crypto.subtle.importKey('pkcs8', der, {name: 'Ed25519'}, true, ['sign']);
    const {x} = await crypto.subtle.exportKey('jwk', key);
    return JSON.stringify({kty: 'OKP', crv: 'Ed25519', x});
  } catch (e) {
    return null;
  }
}

// What verifies for `key`: the key text and its descriptor, or null.
async function verificationKey(key, kind, info) {
  if (!seedOnly(key, info)) return {key, descriptor: descriptor(kind, info)};
  const pub = await ed25519PublicJwk(key);
  return pub ? {key: pub} : null;
}

// The descriptor for a key: a private key verifies through its public half.
function descriptor(kind, info) {
  const isPrivate = info && info.ok === 1 && String(info.type).endsWith('_private');
  if (isPrivate && !kind.includes('private')) kind = kind ? kind + '_private' : 'private';
  return kind ? {kind} : undefined;
}

function showKeyLine(infoId, warnId, described) {
  $(infoId).textContent = described ? described.text : '';
  $(warnId).textContent = described ? described.warnings.join(' ') : '';
}

// ---------------------------------------------------------------- decoding

// What the registered claims (RFC 7519) and the common OpenID and OAuth
// claims mean.
const CLAIM_MEANINGS = {
  iss: 'issuer', sub: 'subject', aud: 'audience', exp: 'expires', nbf: 'not before',
  iat: 'issued at', jti: 'token id', auth_time: 'time of authentication', nonce: 'nonce',
  azp: 'authorized party', scope: 'scope', scp: 'scope', client_id: 'client id',
  acr: 'authentication context class', amr: 'authentication methods', sid: 'session id',
  at_hash: 'access token hash', c_hash: 'code hash', s_hash: 'state hash',
  cnf: 'confirmation key', act: 'acting party', roles: 'roles', groups: 'groups',
  entitlements: 'entitlements', email: 'email address', email_verified: 'email verified',
  name: 'full name', given_name: 'given name', family_name: 'family name',
  middle_name: 'middle name', nickname: 'nickname', preferred_username: 'preferred username',
  profile: 'profile page', picture: 'picture', website: 'website', gender: 'gender',
  birthdate: 'birthdate', zoneinfo: 'time zone', locale: 'locale',
  phone_number: 'phone number', phone_number_verified: 'phone number verified',
  address: 'postal address', updated_at: 'profile updated at',
};
// Numbers that are times though the library annotates only exp, nbf and iat.
const OTHER_TIMES = new Set(['auth_time', 'updated_at']);
const TIME_CLAIMS = ['exp', 'nbf', 'iat'];

const LOCAL_ZONE = Intl.DateTimeFormat().resolvedOptions().timeZone;
const LOCAL_PARTS = new Intl.DateTimeFormat('en-US', {
  year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit',
  second: '2-digit', hourCycle: 'h23', timeZoneName: 'shortOffset',
});

// "UTC: 2018-01-18 01:30:22" and the same instant in the browser's zone;
// null beyond the dates a browser can show.
function timeTexts(seconds) {
  const d = new Date(seconds * 1000);
  if (!Number.isFinite(d.getTime()) || d.getUTCFullYear() > 9999 || d.getUTCFullYear() < 0) {
    return null;
  }
  const utc = 'UTC: ' + d.toISOString().slice(0, 19).replace('T', ' ');
  const p = Object.fromEntries(LOCAL_PARTS.formatToParts(d).map((x) => [x.type, x.value]));
  const zone = [LOCAL_ZONE, p.timeZoneName].filter(Boolean).join(', ');
  const local = `Local (${zone}): ${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}:${p.second}`;
  return {utc, local};
}

// The relative phrase of the library's human text: "issued 8 years ago".
function phrase(human) {
  const m = /\(([^()]*)\)\s*$/.exec(human || '');
  return m ? m[1] : '';
}

// Everything after the prefix a header or a log line carries.
const BEARER = /^\s*(?:authorization\s*:\s*)?bearer\s+/i;

const tokenBox = $('token');
const keyBox = $('key');
const keyKind = $('key-kind');
let decoded = null;  // the decoding shown, while the token is readable

function readToken() {
  const raw = tokenBox.value;
  const m = BEARER.exec(raw);
  return {token: (m ? raw.slice(m[0].length) : raw).trim(), prefix: m ? m[0] : ''};
}

function fitTokenBox() {
  tokenBox.style.height = 'auto';
  tokenBox.style.height = tokenBox.scrollHeight + 'px';
}

// The library calls arrays, objects and null "other".
function typeName(claim, value) {
  if (claim.type !== 'other') return claim.type;
  return Array.isArray(value) ? 'array' : value === null ? 'null' : typeof value;
}

function meaningCell(claim, value) {
  const cell = el('td', 'human');
  const meaning = CLAIM_MEANINGS[claim.name];
  cell.append(el('span', meaning ? 'what' : 'what muted', meaning || `(${typeName(claim, value)})`));
  const isTime = claim.type === 'time' ||
                 (OTHER_TIMES.has(claim.name) && typeof value === 'number');
  const times = isTime ? timeTexts(Number(claim.value)) : null;
  if (times) {
    cell.append(el('span', 'when utc', times.utc), el('span', 'when local', times.local));
  }
  if (claim.type === 'time') {
    cell.append(el('span', 'when phrase', times ? phrase(claim.human) : claim.human));
  }
  return cell;
}

function showClaims(claims, payload) {
  const body = $('claims').tBodies[0];
  body.replaceChildren();
  for (const c of claims) {
    const row = el('tr');
    row.append(el('td', 'name', c.name));
    const value = c.value !== undefined ? c.value : (payload || {})[c.name];
    row.append(el('td', 'value', value === undefined ? '(' + c.type + ')' : JSON.stringify(value)));
    row.append(meaningCell(c, value));
    body.append(row);
  }
}

function tokenWarnings(doc) {
  const out = [];
  if (doc.alg_none_warning === 1) out.push('alg is "none": this token is not signed.');
  if (doc.expired === 1) out.push('Expired: its "exp" time has passed.');
  if (doc.not_yet_valid === 1) out.push('Not yet valid: its "nbf" time is still to come.');
  const payload = doc.payload;
  if (payload && typeof payload === 'object' && !Array.isArray(payload)) {
    for (const name of TIME_CLAIMS) {
      if (name in payload && typeof payload[name] !== 'number') {
        out.push(`"${name}" is ${JSON.stringify(payload[name])}, not a number of seconds: ` +
                 'verifiers ignore it or refuse the token.');
      }
    }
  }
  for (const w of doc.header_warnings || []) out.push(typeof w === 'string' ? w : JSON.stringify(w));
  return out;
}

function showDecoded(doc) {
  decoded = doc;
  showIssuer(doc && doc.payload);
  const parts = readToken().token.split('.');
  $('header-json').textContent = doc ? JSON.stringify(doc.header, null, 2) : '';
  $('payload-json').textContent = doc ? JSON.stringify(doc.payload, null, 2) : '';
  $('warnings').replaceChildren(...(doc ? tokenWarnings(doc) : []).map((w) => el('li', '', w)));
  showClaims(doc ? doc.claims || [] : [], doc && doc.payload);
  $('resign').disabled = !doc || parts.length !== 3;
  for (const id of ['copy-header', 'copy-payload']) $(id).disabled = !doc;
}

function showVerdict(state, title, reason, detail) {
  $('verdict').className = 'verdict ' + state;
  $('verdict-title').textContent = title;
  $('verdict-reason').textContent = reason;
  $('verdict-detail').textContent = detail;
}

// The claim's phrase from the decoding, for the verdict.
function claimPhrase(name) {
  const c = ((decoded && decoded.claims) || []).find((x) => x.name === name && x.type === 'time');
  return c ? phrase(c.human) : '';
}

// Failures of the time and claim checks, which run only after the signature
// has verified.
const AFTER_SIGNATURE = {
  expired: () => (claimPhrase('exp').replace(/^expires /, 'expired ') || 'expired'),
  not_yet_valid: () => 'not yet valid' + (claimPhrase('nbf') ? ` (${claimPhrase('nbf')})` : ''),
  missing_claim: (doc) => doc.detail,
  claim_mismatch: (doc) => doc.detail,
};

function showVerification(doc) {
  if (doc.verified === 1) {
    const kid = doc.kid !== undefined ? ', kid ' + doc.kid : '';
    return showVerdict('ok', 'Signature verified', 'alg ' + doc.alg + kid, '');
  }
  const after = AFTER_SIGNATURE[doc.reason];
  if (after) {
    return showVerdict('warn', 'Signature verified · ' + after(doc), 'reason: ' + doc.reason,
                       doc.detail);
  }
  showVerdict('bad', 'Not verified', 'reason: ' + doc.reason, doc.detail);
}

const refresh = latest(80, async (current) => {
  const {token, prefix} = readToken();
  const key = keyBox.value;
  const kind = keyKind.value;
  let doc = null;
  let info = null;
  let problem = '';
  try {
    [doc, info] = await Promise.all([token ? api('/api/decode', {token}) : null,
                                     key ? inspect(key) : null]);
  } catch (e) {
    problem = e.message;
  }
  if (!current()) return;
  $('token-note').textContent = prefix && token ?
      `Dropped "${prefix.trim()}" in front of the token.` : '';
  showKeyLine('key-info', 'key-warning', info && describeKey(key, kind, info));
  const readableToken = doc && doc.valid === 1;
  // One message for a token that cannot be read: the library's.
  $('token-error').textContent = problem || (doc && !readableToken ? doc.error : '');
  showDecoded(readableToken ? doc : null);
  $('copy-token').disabled = !token;
  if (token && !readableToken) return showVerdict('', 'Not checked', '', '');
  if (!token || !key) {
    return showVerdict('', token ? 'Paste its key to verify the signature.' :
                       'Paste a token and its key to verify the signature.', '', '');
  }
  const header = doc.header && typeof doc.header === 'object' ? doc.header : {};
  const wrongKey = misfit(header.alg, info, false);
  if (wrongKey) return showVerdict('bad', 'Not verified', 'the key does not fit', wrongKey);
  try {
    const checking = await verificationKey(key, kind, info);
    if (!current()) return;
    if (!checking) {
      return showVerdict('', 'Not checked', '', 'This browser cannot take the public half of ' +
                         'an Ed25519 private key: paste the public key.');
    }
    const verdict = await api('/api/verify', {token, ...checking});
    if (current()) showVerification(verdict);
  } catch (e) {
    if (current()) showVerdict('bad', 'Not verified', '', e.message);
  }
});

function tokenChanged() {
  colourToken($('token-colours'), tokenBox.value, readToken().prefix.length);
  fitTokenBox();
  refresh();
}

tokenBox.addEventListener('input', tokenChanged);
keyBox.addEventListener('input', () => {
  $('key-origin').textContent = '';
  refresh();
});
keyKind.addEventListener('change', refresh);
window.addEventListener('resize', fitTokenBox);

$('load-example').addEventListener('click', async () => {
  try {
    const ex = await api('/api/example');
    tokenBox.value = ex.token;
    keyBox.value = ex.secret;
    keyKind.value = '';
    tokenChanged();
  } catch (e) {
    $('token-error').textContent = 'Could not load the example: ' + e.message;
  }
});

// ---------------------------------------------------------------- fetching keys

// The server fetches an issuer's keys only when one of these buttons asks.
let issuer = '';

function showIssuer(payload) {
  const iss = payload && typeof payload.iss === 'string' ? payload.iss : '';
  issuer = iss.startsWith('https://') ? iss : '';
  $('fetch-issuer').disabled = !issuer;
}

async function fetchKeys(request) {
  const origin = $('key-origin');
  origin.textContent = 'Fetching the keys…';
  try {
    const doc = await api('/api/fetch-keys', request);
    keyBox.value = JSON.stringify({keys: doc.keys}, null, 2);
    keyKind.value = '';
    const age = Math.max(0, Math.round(Date.now() / 1000 - doc.fetched));
    origin.textContent = 'Keys from ' + doc.jwks_uri +
        (doc.issuer ? ' (issuer ' + doc.issuer + ')' : '') +
        (doc.cached === 1 ? ', from the cache, fetched ' + age + ' s ago' : ', fetched now');
    refresh();
  } catch (e) {
    origin.textContent = 'Could not fetch the keys: ' + e.message;
  }
}

$('fetch-issuer').addEventListener('click', () => fetchKeys({issuer}));
$('fetch-url').addEventListener('click', () => fetchKeys({jwks_uri: $('jwks-url').value.trim()}));
$('jwks-url').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') $('fetch-url').click();
});

// Copies `text`; the button says whether it could.
async function copy(button, text) {
  const label = button.dataset.label || (button.dataset.label = button.textContent);
  try {
    await navigator.clipboard.writeText(text);
    button.textContent = 'Copied';
  } catch (e) {
    button.textContent = 'Copying refused';
  }
  setTimeout(() => { button.textContent = label; }, 1500);
}
$('copy-token').addEventListener('click', (e) => copy(e.currentTarget, readToken().token));
$('copy-header').addEventListener('click', (e) => copy(e.currentTarget, $('header-json').textContent));
$('copy-payload').addEventListener('click',
                                   (e) => copy(e.currentTarget, $('payload-json').textContent));

// ---------------------------------------------------------------- encoding

const encAlg = $('enc-alg');
const encHeader = $('enc-header');
const encPayload = $('enc-payload');
const encKey = $('enc-key');
const encKind = $('enc-kind');
let encoded = '';

function parsedObject(text) {
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch (e) {
    return null;
  }
}

const encode = latest(150, async (current) => {
  const key = encKey.value;
  const alg = (parsedObject(encHeader.value) || {}).alg;
  let doc;
  let info = null;
  try {
    info = key ? await inspect(key) : null;
    const wrongKey = misfit(alg, info, true);
    doc = wrongKey ? {ok: 0, error: wrongKey} : await api('/api/encode', {
      header: encHeader.value, payload: encPayload.value, key,
      descriptor: descriptor(encKind.value, null),
    });
  } catch (e) {
    doc = {ok: 0, error: e.message};
  }
  if (!current()) return;
  encoded = doc.ok === 1 ? doc.token : '';
  colourToken($('enc-token'), encoded);
  $('enc-error').textContent = doc.ok === 1 ? '' : doc.error;
  showKeyLine('enc-key-info', 'enc-key-warning', info && describeKey(key, encKind.value, info));
  $('enc-warning').textContent = String(alg).toLowerCase() === 'none' ?
      'alg is "none": the token carries no signature, and verifiers refuse it.' : '';
  $('enc-copy').disabled = $('enc-use').disabled = !encoded;
});

// The picker writes the header's "alg"; a header edited by hand moves the picker.
function pickAlg(alg) {
  const option = [...encAlg.options].find((o) => o.value.toLowerCase() === String(alg).toLowerCase());
  if (option) encAlg.value = option.value;
}
encAlg.addEventListener('change', () => {
  const header = parsedObject(encHeader.value) || {typ: 'JWT'};
  header.alg = encAlg.value;
  encHeader.value = JSON.stringify(header, null, 2);
  encode();
});
encHeader.addEventListener('input', () => {
  const header = parsedObject(encHeader.value);
  if (header) pickAlg(header.alg);
  encode();
});
for (const box of [encPayload, encKey]) box.addEventListener('input', encode);
encKind.addEventListener('change', encode);

function addTimeClaim(name, offset) {
  const payload = parsedObject(encPayload.value);
  if (!payload) {
    $('enc-error').textContent = 'The payload is not a JSON object.';
    return;
  }
  payload[name] = Math.floor(Date.now() / 1000) + offset;
  encPayload.value = JSON.stringify(payload, null, 2);
  encode();
}
$('enc-iat').addEventListener('click', () => addTimeClaim('iat', 0));
$('enc-exp').addEventListener('click', () => addTimeClaim('exp', 3600));

$('enc-copy').addEventListener('click', (e) => copy(e.currentTarget, encoded));

// Hands the token to the decoder with its key: a secret, or a private key,
// which verifies there through its public half.
$('enc-use').addEventListener('click', async () => {
  tokenBox.value = encoded;
  const info = encKey.value ? await inspect(encKey.value) : null;
  if (encAlg.value.startsWith('HS') ||
      (info && info.ok === 1 && String(info.type).endsWith('_private'))) {
    keyBox.value = encKey.value;
    keyKind.value = encKind.value === 'b64url' ? 'b64url' : encKind.value;
  }
  tokenChanged();
  tokenBox.focus();
});

// Fills the encode pane with the decoded token's own header and payload text,
// and its key when that can sign: a secret or a private key.
$('resign').addEventListener('click', async () => {
  const [h, p] = readToken().token.split('.');
  encHeader.value = readable(partText(h) ?? JSON.stringify(decoded.header));
  encPayload.value = readable(partText(p) ?? JSON.stringify(decoded.payload));
  pickAlg((decoded.header || {}).alg);
  const info = keyBox.value ? await inspect(keyBox.value) : null;
  const signs = info && info.ok === 1 && (info.type === 'secret' || info.type.endsWith('_private'));
  encKey.value = signs ? keyBox.value : '';
  encKind.value = keyKind.value === 'b64url' ? 'b64url' :
                  keyKind.value.startsWith('der_b64url') && signs ? 'der_b64url_private' : '';
  encode();
  encPayload.focus();
  encPayload.scrollIntoView({block: 'center'});
});

// ---------------------------------------------------------------- start

encHeader.value = JSON.stringify({alg: 'HS256', typ: 'JWT'}, null, 2);
const now = Math.floor(Date.now() / 1000);
encPayload.value = JSON.stringify({sub: '1234567890', name: 'Jane Doe', iat: now}, null, 2);
colourToken($('token-colours'), '');
colourToken($('enc-token'), '');
fitTokenBox();
api('/api/version').then((v) => { $('version').textContent = v.version; }, () => {});
