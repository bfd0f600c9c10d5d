/*
 * Exercises the two buffers that callers read answers from: g_last_error, which jwt_last_error()
 * returns directly, and g_out, which publish_text() and a finished Call write. A Call is
 * constructed, given members, then finished, which puts its JSON in g_out. The buffers outlive a
 * Call, so one test step can see what an earlier one left.
 */
#include "jwt/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "jwtlens.h"

namespace jwtlens {
namespace {

TEST(Frame, VersionIsConstantAndTouchesNothing) {
  EXPECT_STREQ(jwt_version(), "1.0.0");
  EXPECT_EQ(jwt_version(), jwt_version());
  // Planted by hand, so that a jwt_version() that cleared or wrote the error would show.
  g_last_error[0] = 'x';
  g_last_error[1] = '\0';
  EXPECT_STREQ(jwt_version(), "1.0.0");
  EXPECT_STREQ(jwt_last_error(), "x");
  EXPECT_EQ(jwt_last_error(), g_last_error.data());
  g_last_error[0] = '\0';
}

TEST(Frame, CallEmptiesLastErrorAndPublishesCompactly) {
  g_last_error[0] = 'x';
  Call call;
  EXPECT_STREQ(jwt_last_error(), "");
  call.add_int("ok", 1);
  call.add_str("s", "a/\"\xc3\xa9\n");
  yyjson_mut_val *arr = call.add_arr("list");
  ASSERT_NE(arr, nullptr);
  const char *stored = nullptr;
  const char *out = call.finish("{\"fallback\":1}", &stored);
  EXPECT_EQ(out, g_out.data());
  EXPECT_EQ(stored, out);
  EXPECT_STREQ(out, "{\"ok\":1,\"s\":\"a/\\\"\xc3\xa9\\n\",\"list\":[]}");
}

TEST(Frame, InvalidUtf8FallsBack) {
  Call call;
  // The byte 0xff never occurs in UTF-8, so the document cannot be written as JSON.
  call.add_str("s", "\xff");
  EXPECT_STREQ(call.finish("{\"fallback\":1}"), "{\"fallback\":1}");

  publish_text("before");
  Call quiet;
  quiet.add_str("s", "\xc3");
  EXPECT_STREQ(quiet.finish(nullptr), "before");  // no fall-back: left as it was
}

TEST(Frame, LongTextsAreCutAt262143Bytes) {
  Call call;
  // Longer than the limit, so the cut falls inside the string and the result is no longer complete
  // JSON.
  std::string big(300000, 'a');
  call.add_str("s", big.c_str());
  const char *out = call.finish("{}");
  EXPECT_EQ(std::string(out).size(), OUT_MAX_TEXT);
  EXPECT_EQ(std::string(out).substr(0, 6), "{\"s\":\"");

  publish_text(std::string(OUT_MAX_TEXT + 10, 'b'));
  EXPECT_EQ(std::string(g_out.data()).size(), OUT_MAX_TEXT);
}

TEST(Frame, FixedTextReplacesTheDocument) {
  Call call;
  call.add_int("ok", 1);
  EXPECT_STREQ(call.finish_text("{\"ok\":0}"), "{\"ok\":0}");
}

}  // namespace
}  // namespace jwtlens
