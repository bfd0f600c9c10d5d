// The base64url codec against a bit-string model of its rules, on buffers
// sized exactly so that AddressSanitizer sees any read or write past them.
// Input: one byte choosing the output capacity, then the text (decoded) or
// the bytes (encoded), which are not NUL-terminated.
#include "fuzz_support.h"

using namespace jwtlens::fuzz;
namespace b64url = jwtlens::b64url;
constexpr const char *B64U_ENC = b64url::ALPHABET;

namespace {

// The model: the characters before the first "=" as a string of bits, six
// per character; every complete eight bits are a byte. Empty when a character
// is outside the alphabet.
std::optional<std::string> model_decode(std::string_view text) {
  std::string bits;
  for (char c : text.substr(0, text.find('='))) {
    const char *at = c ? std::strchr(B64U_ENC, c) : nullptr;
    if (!at) return std::nullopt;
    const int v = static_cast<int>(at - B64U_ENC);
    for (int b = 5; b >= 0; b--) bits += (v >> b) & 1 ? '1' : '0';
  }
  std::string out;
  for (size_t i = 0; i + 8 <= bits.size(); i += 8)
    out += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
  return out;
}

// Capacities around the size that is needed, and a small arbitrary one.
size_t pick_capacity(uint8_t selector, size_t need) {
  switch (selector % 4) {
    case 0:
      return need;
    case 1:
      return need > 0 ? need - 1 : 0;
    case 2:
      return selector / 4u;
    default:
      return need + 16;
  }
}

void check_decode(uint8_t selector, const std::string &text) {
  const std::optional<std::string> want = model_decode(text);
  const size_t need = want ? want->size() : text.size();
  const size_t cap = pick_capacity(selector, need);
  std::vector<char> src(text.begin(), text.end());  // exactly the text, no NUL
  std::vector<uint8_t> dst(cap);
  const std::optional<size_t> len =
      b64url::decode(std::string_view(src.data(), src.size()), std::span(dst.data(), cap));
  if (!want || want->size() > cap) {
    require(!len, "decoding should have failed", text);
    return;
  }
  require(len.has_value(), "decoding should have succeeded", text);
  require(*len == want->size(), "decoded length", text);
  require(*len <= b64url::decoded_max(text.size()), "decoded_max is not a bound", text);
  require(want->empty() || std::memcmp(dst.data(), want->data(), want->size()) == 0,
          "decoded bytes", text);
}

void check_encode(uint8_t selector, const std::string &bytes) {
  const size_t n = bytes.size();
  const size_t t = n / 3 * 4 + (n % 3 == 0 ? 0 : n % 3 + 1);
  const size_t cap = pick_capacity(selector, t + 1);
  std::vector<char> dst(cap);
  const std::optional<size_t> r = b64url::encode(
      std::span(reinterpret_cast<const uint8_t *>(bytes.data()), n), std::span(dst.data(), cap));
  if (cap < t + 1) {
    require(!r, "encoding into too small a buffer should fail");
    return;
  }
  require(r == t && t == b64url::encoded_len(n) && dst[t] == '\0', "encoded length");
  const std::string text(dst.data(), t);
  require(text.find_first_not_of(B64U_ENC) == std::string::npos, "encoded character");
  const std::optional<std::string> back = model_decode(text);
  require(back && *back == bytes, "encoding does not decode back", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
  check_decode(data[0], rest);
  check_encode(data[0], rest);
  return 0;
}
