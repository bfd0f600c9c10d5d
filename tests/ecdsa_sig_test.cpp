#include "jwt/ecdsa_sig.h"

#include <gtest/gtest.h>

#include <vector>

namespace jwtlens {
namespace {

// Raw to DER and back gives the raw signature again, for every coordinate
// size and for the integer forms at the edges: leading zeros, a top bit that
// needs a 0x00 pad, a zero half, and the 0x81 long length of P-521.
TEST(EcdsaSignatureForms, RawToDerToRawRoundTrips) {
  for (size_t n : {size_t{1}, size_t{32}, size_t{48}, size_t{66}}) {
    std::vector<std::vector<unsigned char>> raws;
    raws.emplace_back(2 * n, 0x00);
    raws.emplace_back(2 * n, 0xff);
    raws.emplace_back(2 * n, 0x7f);
    std::vector<unsigned char> mixed(2 * n);
    for (size_t i = 0; i < mixed.size(); ++i) mixed[i] = static_cast<unsigned char>(i * 37 + 1);
    mixed[0] = 0x00;             // r begins with a zero byte and
    if (n > 1) mixed[1] = 0x80;  // then a top bit
    mixed[n] = 0x80;             // s needs the pad
    raws.push_back(mixed);
    for (const auto &raw : raws) {
      EcdsaDer der;
      const int32_t len = ecdsa_raw_to_der(raw, der);
      ASSERT_GT(len, 0) << n;
      EXPECT_EQ(der[1] == 0x81, len - 2 > 129) << n;
      std::vector<unsigned char> back(2 * n, 0xee);
      ASSERT_EQ(ecdsa_der_to_raw(std::span(der.data(), static_cast<size_t>(len)), n, back.data()),
                0)
          << n;
      EXPECT_EQ(back, raw) << n;
    }
  }
}

}  // namespace
}  // namespace jwtlens
