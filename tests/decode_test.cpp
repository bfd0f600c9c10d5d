// jwt_decode through the public header.
#include <gtest/gtest.h>
#include <yyjson.h>

#include <cstring>
#include <string>

#include "jwt/base64url.h"
#include "jwt/resources.h"
#include "jwtlens.h"
#include "test_util.h"

namespace {

// Calls jwt_decode with known tokens and compares the whole JSON text it returns, so member order,
// spacing and number forms are all pinned. token_of builds a token; failure_doc and success_doc
// build the text wanted for it. The case that depends on the real clock parses the answer and
// checks single members instead. Answers lie in a buffer that the next call reuses, so a returned
// pointer shows its own answer only until then.
constexpr char FALLBACK[] =
    "{\"valid\":0,\"well_formed\":0,\"error\":\"JSON serialization failed\"}";

std::string b64(const std::string &bytes) { return jwtlens::b64url_of(bytes); }

// Both dots are written even for an empty signature, since splitting needs them. The signature
// goes in as given, without encoding.
std::string token_of(const std::string &header, const std::string &payload,
                     const std::string &signature = "") {
  return b64(header) + "." + b64(payload) + "." + signature;
}

// A failed decode has no header, payload or claims members. The message is pasted in unescaped, so
// it must not hold quotes or backslashes.
std::string failure_doc(const std::string &message) {
  return "{\"valid\":0,\"well_formed\":0,\"expired\":0,\"not_yet_valid\":0,\"alg_none_warning\":0,"
         "\"error\":\"" +
         message + "\",\"header_warnings\":[]}";
}

// A success document of a payload without members, so without claims and flags.
std::string success_doc(const std::string &header, const std::string &header_raw,
                        const std::string &payload, const std::string &payload_raw,
                        const std::string &signature, int alg_none = 0) {
  // The raw parts and the signature are pasted between quotes unescaped, so a caller whose text
  // needs escapes must pass it already escaped.
  return "{\"header\":" + header + ",\"header_raw\":\"" + header_raw + "\",\"payload\":" + payload +
         ",\"payload_raw\":\"" + payload_raw + "\",\"signature_b64\":\"" + signature +
         "\",\"claims\":[],\"valid\":1,\"well_formed\":1,\"expired\":0,\"not_yet_valid\":0,"
         "\"alg_none_warning\":" +
         std::to_string(alg_none) + ",\"error\":\"\",\"header_warnings\":[]}";
}

TEST(Decode, EmptyHeaderAndPayload) {
  EXPECT_STREQ(jwt_decode("e30.e30."),
               "{\"header\":{},\"header_raw\":\"e30\",\"payload\":{},\"payload_raw\":\"e30\","
               "\"signature_b64\":\"\",\"claims\":[],\"valid\":1,\"well_formed\":1,\"expired\":0,"
               "\"not_yet_valid\":0,\"alg_none_warning\":0,\"error\":\"\",\"header_warnings\":[]}");
}

// The cases follow the order of the checks, and where two parts are bad the earlier check names
// the error. The 12 bits of "e3" are 0x7b and four spare bits that are not zero; the wanted JSON
// message shows that such spare bits do not fail the Base64Url check.
TEST(Decode, EachCheckFailsWithItsMessage) {
  const std::string parts = "Invalid token. Not enough parts.";
  struct Case {
    std::string token, message;
  } cases[] = {
      {"", parts},
      {"e30", parts},
      {"e30.e30", parts},
      {std::string(4096, 'A') + "..", parts},  // over-long header part
      {"e30." + std::string(8192, 'A') + ".", parts},
      {"e30.e30." + std::string(8192, 'A'), parts},
      {"!..", "Invalid token. Header is not valid Base64Url."},
      {"..", "Invalid token. Header is not valid JSON."},       // zero bytes are not JSON
      {"e3.!.", "Invalid token. Header is not valid JSON."},    // "{", and the header comes first
      {"MA..", "Invalid token. Header is not a JSON object."},  // "0"
      {"WzFd.e30.", "Invalid token. Header is not a JSON object."},  // "[1]"
      {"e30.!.", "Invalid token. Payload is not valid Base64Url."},
      {"e30..", "Invalid token. Payload is not valid JSON."},
      {"e30.MA.", "Invalid token. Payload is not a JSON object."},
      {"e30.WzFd.", "Invalid token. Payload is not a JSON object."},
  };
  for (const Case &c : cases)
    EXPECT_EQ(jwt_decode(c.token.c_str()), failure_doc(c.message)) << c.token.substr(0, 20);
}

// With the over-long cases above this brackets two limits: 4095 characters of header are read and
// 4096 refused, 8191 of signature are kept and 8192 refused. The JSON message proves that the
// header got past the splitting.
TEST(Decode, PartsAtTheirLimitsAreRead) {
  // 4095 characters of "A" decode to 3071 zero bytes: read, but not JSON.
  EXPECT_EQ(jwt_decode((std::string(4095, 'A') + "..").c_str()),
            failure_doc("Invalid token. Header is not valid JSON."));
  const std::string sig(8191, 's');
  EXPECT_EQ(jwt_decode(("e30.e30." + sig).c_str()), success_doc("{}", "e30", "{}", "e30", sig));
}

TEST(Decode, NullTokenSetsTheLastErrorUntilTheNextCall) {
  const std::string parts = failure_doc("Invalid token. Not enough parts.");
  const char *out = jwt_decode(nullptr);
  EXPECT_EQ(out, parts);
  EXPECT_STREQ(jwt_last_error(), "token is NULL");

  // Both sides are char pointers, so this compares addresses, where the check against parts above
  // compares text. A kept pointer shows the next answer.
  EXPECT_EQ(jwt_decode(""), out);  // the same address
  EXPECT_EQ(std::string(out), parts);
  // An empty token gives the same document as a null one but no last error, so only jwt_last_error
  // tells the two apart.
  EXPECT_STREQ(jwt_last_error(), "");

  jwt_decode(nullptr);
  EXPECT_STREQ(jwt_decode("e30.e30."), success_doc("{}", "e30", "{}", "e30", "").c_str());
  EXPECT_STREQ(jwt_last_error(), "");
}

// The value is compared without regard to case but as a whole, so "none " with a space gives no
// warning. If the first top-level "alg" is null or an array, a later or nested one is not tried.
TEST(Decode, AlgNoneWarning) {
  struct Case {
    std::string header, part;  // part: a literal form, or empty to encode the header
    int warning;
  } cases[] = {
      {R"({"alg":"none"})", "eyJhbGciOiJub25lIn0", 1},
      {R"({"alg":"NONE"})", "eyJhbGciOiJOT05FIn0", 1},
      {R"({"ALG":"none"})", "eyJBTEciOiJub25lIn0", 0},  // the name must be exactly "alg"
      {R"({"alg":"nOnE","typ":"JWT"})", "", 1},
      {R"({"alg":"HS256"})", "", 0},
      {R"({"alg":"none "})", "", 0},
      {R"({"alg":["none"]})", "", 0},
      {R"({"x":{"alg":"none"}})", "", 0},
      {R"({"alg":"none","alg":"HS256"})", "", 1},  // the first "alg" counts
      {R"({"alg":"HS256","alg":"none"})", "", 0},
      {R"({"alg":null,"alg":"none"})", "", 0},
  };
  for (const Case &c : cases) {
    const std::string part = c.part.empty() ? b64(c.header) : c.part;
    EXPECT_EQ(jwt_decode((part + ".e30.").c_str()),
              success_doc(c.header, part, "{}", "e30", "", c.warning))
        << c.header;
  }
}

TEST(Decode, RawPartsAreKeptAsWritten) {
  struct Case {
    const char *token, *header_raw, *payload_raw, *signature;
  } cases[] = {
      {"e30.e30.a.b.c", "e30", "e30", "a.b.c"},  // a third dot stays in the signature part
      {"e30=!!.e30.", "e30=!!", "e30", ""},      // decoding stops at "="
      {"e30.e30==x*.", "e30", "e30==x*", ""},
      {"e30.e30.+/= \\\"\t", "e30", "e30", "+/= \\\\\\\"\\t"},  // never decoded, only escaped
  };
  for (const Case &c : cases)
    EXPECT_EQ(jwt_decode(c.token),
              success_doc("{}", c.header_raw, "{}", c.payload_raw, c.signature))
        << c.token;
}

// These bytes stand in the signature or after "=", so decoding never meets them and both parts
// pass their checks. They matter when the answer is written, and then FALLBACK replaces the whole
// document.
TEST(Decode, InvalidUtf8InARawPartFallsBack) {
  for (const char *token : {"e30.e30.\xff", "e30.e30.ab\xc3", "e30=\xff.e30.", "e30.e30=\xfe."})
    EXPECT_STREQ(jwt_decode(token), FALLBACK);
}

TEST(Decode, CopiesKeepOrderDuplicatesAndNumberKinds) {
  const std::string header = R"({"typ":"JWT","alg":"HS256","typ":"x","n":-0.5})";
  const std::string payload =
      R"({"b":1,"a":2.5,"b":-3,"a":1.0,"u":18446744073709551615,"s":-9223372036854775808,)"
      R"("o":{"z":[1,2.0,{"y":null}],"z":true}})";
  const std::string token = token_of(header, payload, "sig");
  // The payload copy keeps each number as written, but a claim's value is a signed 64-bit integer:
  // 2.5 becomes 2, and 18446744073709551615, which is above the largest such integer, becomes the
  // smallest one. An object gets a type but no value.
  const std::string claims =
      R"([{"name":"b","value":1,"type":"number"},{"name":"a","value":2,"type":"number"},)"
      R"({"name":"b","value":-3,"type":"number"},{"name":"a","value":1,"type":"number"},)"
      R"({"name":"u","value":-9223372036854775808,"type":"number"},)"
      R"({"name":"s","value":-9223372036854775808,"type":"number"},{"name":"o","type":"other"}])";
  EXPECT_EQ(jwt_decode(token.c_str()),
            "{\"header\":" + header + ",\"header_raw\":\"" + b64(header) +
                "\",\"payload\":" + payload + ",\"payload_raw\":\"" + b64(payload) +
                "\",\"signature_b64\":\"sig\",\"claims\":" + claims +
                ",\"valid\":1,\"well_formed\":1,\"expired\":0,\"not_yet_valid\":0,"
                "\"alg_none_warning\":0,\"error\":\"\",\"header_warnings\":[]}");
}

// Claims and flags against the real clock, with times far enough from it.
TEST(Decode, ClaimsAndFlagsAgainstTheClock) {
  const std::string token =
      token_of(R"({"alg":"HS256","typ":"JWT"})",
               R"({"sub":"1234567890","iat":1516239022,"exp":1,"nbf":32503680000})", "x");
  const char *out = jwt_decode(token.c_str());
  jwtlens::JsonDoc doc = jwtlens::parse_json(out, std::strlen(out));
  yyjson_val *root = jwtlens::object_root(doc);
  ASSERT_NE(root, nullptr) << out;
  // valid stays 1 beside both flags: it says that the token could be read, not that its times
  // allow its use.
  EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(root, "valid")), 1);
  EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(root, "expired")), 1);
  EXPECT_EQ(yyjson_get_sint(yyjson_obj_get(root, "not_yet_valid")), 1);

  yyjson_val *claims = yyjson_obj_get(root, "claims");
  ASSERT_EQ(yyjson_arr_size(claims), 4u);
  struct Expect {
    const char *name, *type, *human_begin, *human_end;
  } expect[] = {
      {"sub", "string", nullptr, nullptr},
      {"iat", "time", "Thu Jan 18 2018 01:30:22 GMT (issued ", " years ago)"},
      {"exp", "time", "Thu Jan 01 1970 00:00:01 GMT (expires ", " years ago)"},
      {"nbf", "time", "Wed Jan 01 3000 00:00:00 GMT (valid from ", " years from now)"},
  };
  for (size_t i = 0; i < 4; i++) {
    yyjson_val *rec = yyjson_arr_get(claims, i);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(rec, "name")), expect[i].name);
    EXPECT_STREQ(yyjson_get_str(yyjson_obj_get(rec, "type")), expect[i].type);
    const char *human = yyjson_get_str(yyjson_obj_get(rec, "human"));
    if (!expect[i].human_begin) {
      EXPECT_EQ(human, nullptr);
      continue;
    }
    ASSERT_NE(human, nullptr);
    const std::string h = human;
    // The number of years between the two ends grows with the clock, so just the ends are
    // compared.
    EXPECT_EQ(h.rfind(expect[i].human_begin, 0), 0u) << h;
    EXPECT_TRUE(h.ends_with(expect[i].human_end)) << h;
  }
}

// Documents from a few hundred bytes to past 20 KiB, so that their memory
// outgrows the call's in-frame buffer at every point of its building: each
// is the whole document, byte for byte.
TEST(Decode, DocumentsOfEverySizeAreWhole) {
  const std::string header = "{\"alg\":\"HS256\"}";
  // The last round has n = 5994: a payload of 6002 bytes, which encodes to 8003 characters and
  // stays within the limit of 8191. With n above 6135 the payload part would be too long and the
  // answer a failure document.
  for (size_t n = 0; n <= 6000; n += 37) {
    // Successive lengths differ by 37, so the letter changes each round and text left from the
    // previous answer could not pass for the new one.
    const std::string text(n, static_cast<char>('a' + n % 26));
    const std::string payload = "{\"p\":\"" + text + "\"}";
    const std::string want =
        "{\"header\":" + header + ",\"header_raw\":\"" + b64(header) + "\",\"payload\":" + payload +
        ",\"payload_raw\":\"" + b64(payload) + "\",\"signature_b64\":\"c2ln\",\"claims\":[" +
        "{\"name\":\"p\",\"value\":\"" + text + "\",\"type\":\"string\"}]," +
        "\"valid\":1,\"well_formed\":1,\"expired\":0,\"not_yet_valid\":0,\"alg_none_warning\":0," +
        "\"error\":\"\",\"header_warnings\":[]}";
    EXPECT_EQ(jwt_decode(token_of(header, payload, "c2ln").c_str()), want) << n;
  }
}

}  // namespace
