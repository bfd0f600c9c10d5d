// The tests' big numbers against Python's integers: tests/data/bignum holds
// operands and the results Python gives for them (make_cases.py).
#include "bignum.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace jwtlens::bignum {
namespace {

// The hex runs from the lowest byte up, so "0102" is 0x0201, or 513.
Big of_hex(const std::string &le_hex) {
  const std::string bytes = from_hex(le_hex);
  return Big::of_le(std::span(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
}

// The value's bytes as long as the table writes them: le() at the exact
// length, compared byte for byte.
void expect_value(const Big &got, const std::string &want_hex) {
  // Each hex digit holds four bits, so "ff" leaves room for 8 and a result of 256, 9 bits long, is
  // reported here. Without this check le() would abort on it and end the whole run instead of
  // failing one case.
  if (got.bits() > 4 * want_hex.size()) {
    ADD_FAILURE() << "got " << got << ", longer than expected";
    return;
  }
  const std::vector<uint8_t> b = got.le(want_hex.size() / 2);
  EXPECT_EQ(std::string(b.begin(), b.end()), from_hex(want_hex)) << "got " << got;
}

TEST(Bignum, MatchesPythonIntegers) {
  std::istringstream table(data_file("bignum/cases.txt"));
  std::map<std::string, int> seen;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    // Puts the table line into every failure below, including those raised in expect_value, which
    // doesn't know its case.
    SCOPED_TRACE(line);
    std::istringstream in(line);
    std::string op;
    std::vector<std::string> w;
    in >> op;
    for (std::string word; in >> word;) w.push_back(word);
    seen[op]++;
    if (op == "add") {
      expect_value(of_hex(w[0]) + of_hex(w[1]), w[2]);
    } else if (op == "sub") {
      expect_value(of_hex(w[0]) - of_hex(w[1]), w[2]);
    } else if (op == "mul") {
      expect_value(of_hex(w[0]) * of_hex(w[1]), w[2]);
    } else if (op == "cmp") {
      const auto order = of_hex(w[0]) <=> of_hex(w[1]);
      // The ordering is folded to -1, 0 or 1, the form the table's third column takes; equality is
      // then checked on its own against the same column.
      EXPECT_EQ(order < 0 ? -1 : order > 0 ? 1 : 0, std::stoi(w[2]));
      EXPECT_EQ(of_hex(w[0]) == of_hex(w[1]), w[2] == "0");
    } else if (op == "divmod") {
      const auto [q, r] = Big::divmod(of_hex(w[0]), of_hex(w[1]));
      expect_value(q, w[2]);
      expect_value(r, w[3]);
    } else if (op == "shl" || op == "shr") {
      // The shift count is plain decimal, unlike the hex operand beside it.
      const size_t k = std::stoul(w[1]);
      expect_value(op == "shl" ? of_hex(w[0]) << k : of_hex(w[0]) >> k, w[2]);
    } else if (op == "dec") {
      expect_value(Big::of_decimal(w[0]), w[1]);
    } else if (op == "powmod") {
      // Base, exponent, modulus, then the result.
      expect_value(of_hex(w[0]).pow_mod(of_hex(w[1]), of_hex(w[2])), w[3]);
    } else if (op == "invmod") {
      expect_value(of_hex(w[0]).inv_mod(of_hex(w[1])), w[2]);
    } else {
      ADD_FAILURE() << "unknown operation";
    }
  }
  // A table that is empty or has lost an operation would otherwise pass without testing it.
  for (const char *op :
       {"add", "sub", "mul", "cmp", "divmod", "shl", "shr", "dec", "powmod", "invmod"}) {
    EXPECT_GT(seen[op], 0) << "no " << op << " case in the table";
  }
}

TEST(Bignum, BytesAndText) {
  // The two zero bytes at the end are the highest ones and add nothing to the value: 0x05 needs 3
  // bits above four full bytes, hence 35, and hex() starts at the 5.
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x00};
  const Big x = Big::of_le(bytes);
  EXPECT_EQ(x.hex(), "504030201");
  EXPECT_EQ(x.bits(), 35u);
  EXPECT_EQ(x.le(8), std::vector<uint8_t>({1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(x, Big(0x0504030201));
  EXPECT_EQ(Big().hex(), "0");
  EXPECT_EQ(Big().le(2), std::vector<uint8_t>(2, 0));
  EXPECT_TRUE(Big::of_le(std::span<const uint8_t>()).is_zero());
}

TEST(BignumDeathTest, MisuseAborts) {
  // Each statement runs in a child process, which must die with the given text on stderr. 256
  // needs a ninth bit, and 6 has no inverse modulo 9 because both divide by 3.
  EXPECT_DEATH(Big(1) - Big(2), "negative difference");
  EXPECT_DEATH(Big(1) / Big(), "division by zero");
  EXPECT_DEATH(Big(1).pow_mod(Big(1), Big()), "division by zero");
  EXPECT_DEATH(Big(256).le(1), "longer than its bytes");
  EXPECT_DEATH(Big::of_decimal("12a"), "not a decimal digit");
  EXPECT_DEATH(Big(6).inv_mod(Big(9)), "no inverse");
}

}  // namespace
}  // namespace jwtlens::bignum
