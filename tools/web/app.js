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

// Fills `target` with the token's parts in their colours.
function colourToken(target, token) {
  target.replaceChildren();
  const classes = ['part-h', 'part-p', 'part-s'];
  token.split('.').forEach((part, i) => {
    if (i > 0) target.append(el('span', 'dot', '.'));
    target.append(el('span', classes[i] || 'part-x', part));
  });
  // A trailing line break needs a character after it to take up its line.
  target.append(' ');
}

function descriptor(kind) {
  return kind ? {kind} : undefined;
}

// ---------------------------------------------------------------- decoding

const CLAIM_NAMES = {
  iss: 'issuer', sub: 'subject', aud: 'audience', exp: 'expires',
  nbf: 'not valid before', iat: 'issued at', jti: 'token id',
};

const tokenBox = $('token');
const keyBox = $('key');
const keyKind = $('key-kind');

function fitTokenBox() {
  tokenBox.style.height = 'auto';
  tokenBox.style.height = tokenBox.scrollHeight + 'px';
}

function showClaims(claims) {
  const body = $('claims').tBodies[0];
  body.replaceChildren();
  for (const c of claims) {
    const row = el('tr');
    const name = el('td', 'name', c.name);
    if (CLAIM_NAMES[c.name]) name.append(el('span', 'what', CLAIM_NAMES[c.name]));
    row.append(name);
    const value = c.value === undefined ? '(' + c.type + ')' : JSON.stringify(c.value);
    row.append(el('td', 'value', value));
    row.append(el('td', 'human', c.type === 'time' ? c.human : c.type));
    body.append(row);
  }
}

function showWarnings(doc) {
  const list = $('warnings');
  list.replaceChildren();
  const add = (text) => list.append(el('li', '', text));
  if (doc.alg_none_warning === 1) add('alg is "none": this token is not signed.');
  if (doc.expired === 1) add('Expired: its "exp" time has passed.');
  if (doc.not_yet_valid === 1) add('Not yet valid: its "nbf" time is still to come.');
  for (const w of doc.header_warnings || []) add(typeof w === 'string' ? w : JSON.stringify(w));
}

function clearDecoded() {
  $('header-json').textContent = '';
  $('payload-json').textContent = '';
  $('warnings').replaceChildren();
  showClaims([]);
}

const decode = latest(80, async (current) => {
  const token = tokenBox.value.trim();
  if (!token) {
    if (current()) { clearDecoded(); $('token-error').textContent = ''; }
    return;
  }
  let doc;
  try {
    doc = await api('/api/decode', {token});
  } catch (e) {
    if (current()) $('token-error').textContent = e.message;
    return;
  }
  if (!current()) return;
  if (doc.valid !== 1) {
    clearDecoded();
    $('token-error').textContent = doc.error;
    return;
  }
  $('token-error').textContent = '';
  $('header-json').textContent = JSON.stringify(doc.header, null, 2);
  $('payload-json').textContent = JSON.stringify(doc.payload, null, 2);
  showClaims(doc.claims || []);
  showWarnings(doc);
});

// ---------------------------------------------------------------- verifying

function showVerdict(state, title, reason, detail) {
  $('verdict').className = 'verdict ' + state;
  $('verdict-title').textContent = title;
  $('verdict-reason').textContent = reason;
  $('verdict-detail').textContent = detail;
}

const verify = latest(120, async (current) => {
  const token = tokenBox.value.trim();
  if (!token || !keyBox.value) {
    if (current()) showVerdict('', 'Paste a token and its key to verify the signature.', '', '');
    return;
  }
  try {
    const doc = await api('/api/verify',
                          {token, key: keyBox.value, descriptor: descriptor(keyKind.value)});
    if (!current()) return;
    if (doc.verified === 1) showVerdict('ok', 'Signature verified', 'alg ' + doc.alg, '');
    else showVerdict('bad', 'Not verified', 'reason: ' + doc.reason, doc.detail);
  } catch (e) {
    if (current()) showVerdict('bad', 'Not verified', '', e.message);
  }
});

const KEY_TYPES = {
  secret: 'HMAC secret', rsa_public: 'RSA public key', rsa_private: 'RSA private key',
  ec_public: 'EC public key', ec_private: 'EC private key',
  ed25519_public: 'Ed25519 public key', ed25519_private: 'Ed25519 private key',
};

// The bytes an HMAC secret gives: the text's, or its base64url decoding.
function secretBytes(key) {
  if (keyKind.value !== 'b64url') return new TextEncoder().encode(key).length;
  return Math.floor(key.replace(/=+$/, '').length * 3 / 4);
}

const inspectKey = latest(120, async (current) => {
  const key = keyBox.value;
  if (!key) {
    if (current()) $('key-info').textContent = '';
    return;
  }
  let text;
  try {
    const doc = await api('/api/inspect', {key});
    if (doc.ok !== 1) {
      text = 'Key: not a key this library can read';
    } else {
      text = 'Key: ' + (KEY_TYPES[doc.type] || doc.type);
      if (doc.bits !== undefined) text += ', ' + doc.bits + ' bits';
      if (doc.alg_hint) text += ', suits ' + doc.alg_hint;
      if (doc.type === 'secret' && secretBytes(key) < 32)
        text += ' (only ' + secretBytes(key) + ' bytes: use at least 32)';
    }
  } catch (e) {
    text = 'Key: ' + e.message;
  }
  if (current()) $('key-info').textContent = text;
});

function tokenChanged() {
  colourToken($('token-colours'), tokenBox.value);
  fitTokenBox();
  decode();
  verify();
}

tokenBox.addEventListener('input', tokenChanged);
keyBox.addEventListener('input', () => { inspectKey(); verify(); });
keyKind.addEventListener('change', () => { inspectKey(); verify(); });
window.addEventListener('resize', fitTokenBox);

$('load-example').addEventListener('click', async () => {
  try {
    const ex = await api('/api/example');
    tokenBox.value = ex.token;
    keyBox.value = ex.secret;
    keyKind.value = '';
    tokenChanged();
    inspectKey();
  } catch (e) {
    $('token-error').textContent = 'Could not load the example: ' + e.message;
  }
});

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
  let doc;
  try {
    doc = await api('/api/encode', {
      header: encHeader.value, payload: encPayload.value, key: encKey.value,
      descriptor: descriptor(encKind.value),
    });
  } catch (e) {
    doc = {ok: 0, error: e.message};
  }
  if (!current()) return;
  encoded = doc.ok === 1 ? doc.token : '';
  colourToken($('enc-token'), encoded);
  $('enc-error').textContent = doc.ok === 1 ? '' : doc.error;
  $('enc-copy').disabled = $('enc-use').disabled = !encoded;
});

// The picker writes the header's "alg"; a header edited by hand moves the picker.
encAlg.addEventListener('change', () => {
  const header = parsedObject(encHeader.value) || {typ: 'JWT'};
  header.alg = encAlg.value;
  encHeader.value = JSON.stringify(header, null, 2);
  encode();
});
encHeader.addEventListener('input', () => {
  const header = parsedObject(encHeader.value);
  if (header && [...encAlg.options].some((o) => o.value === header.alg)) encAlg.value = header.alg;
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

$('enc-copy').addEventListener('click', async () => {
  try {
    await navigator.clipboard.writeText(encoded);
    $('enc-error').textContent = '';
  } catch (e) {
    $('enc-error').textContent = 'Copying was refused; select the token and copy it.';
  }
});

// Hands the token to the decoder; an HMAC secret also checks it there.
$('enc-use').addEventListener('click', () => {
  tokenBox.value = encoded;
  if (encAlg.value.startsWith('HS')) {
    keyBox.value = encKey.value;
    keyKind.value = encKind.value === 'b64url' ? 'b64url' : '';
    inspectKey();
  }
  tokenChanged();
  tokenBox.focus();
});

// ---------------------------------------------------------------- start

encHeader.value = JSON.stringify({alg: 'HS256', typ: 'JWT'}, null, 2);
const now = Math.floor(Date.now() / 1000);
encPayload.value = JSON.stringify({sub: '1234567890', name: 'Jane Doe', iat: now}, null, 2);
colourToken($('token-colours'), '');
colourToken($('enc-token'), '');
fitTokenBox();
api('/api/version').then((v) => { $('version').textContent = v.version; }, () => {});
