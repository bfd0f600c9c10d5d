// jwt_decode of any text: the frame's invariants, the two document shapes,
// and a success that accounts for every character of the token.
#include "fuzz_support.h"

using namespace jwtlens::fuzz;

namespace {

// Compared with the answer's names as one string, so a changed order fails as much as a missing or
// added member.
constexpr char SUCCESS_MEMBERS[] =
    "header,header_raw,payload,payload_raw,signature_b64,claims,valid,well_formed,expired,"
    "not_yet_valid,alg_none_warning,error,header_warnings";
constexpr char FAILURE_MEMBERS[] =
    "valid,well_formed,expired,not_yet_valid,alg_none_warning,error,header_warnings";
constexpr char FALLBACK[] =
    "{\"valid\":0,\"well_formed\":0,\"error\":\"JSON serialization failed\"}";

void check_document(const std::string &token, const std::string &text) {
  // The fall-back has only three members and would fail the failure shape below, so it is let
  // through first.
  if (text == FALLBACK) return;
  const jwtlens::JsonDoc doc = parse_result(text);
  const std::string names = member_names(doc);
  if (int_member(doc, "valid") == 1) {
    require(names == SUCCESS_MEMBERS, "success members", text);
    // expired and not_yet_valid are left open here: a token can decode well and still be out of
    // date.
    require(int_member(doc, "well_formed") == 1 && str_member(doc, "error").empty(),
            "success flags", text);
    // The raw parts are the token itself, cut at its first two dots.
    const std::string joined = str_member(doc, "header_raw") + "." +
                               str_member(doc, "payload_raw") + "." +
                               str_member(doc, "signature_b64");
    // A token a.b.c.d could pass only with c.d as its signature_b64.
    require(joined == token, "raw parts do not rebuild the token", text);
    const size_t records = yyjson_arr_size(member(doc, "claims"));
    // Members are counted, not distinct names, so a name repeated in the payload needs a record
    // for each occurrence.
    require(records == yyjson_obj_size(member(doc, "payload")), "one record per payload member",
            text);
  } else {
    require(names == FAILURE_MEMBERS, "failure members", text);
    require(int_member(doc, "valid") == 0 && int_member(doc, "well_formed") == 0 &&
                int_member(doc, "expired") == 0 && int_member(doc, "not_yet_valid") == 0 &&
                int_member(doc, "alg_none_warning") == 0,
            "failure flags", text);
    require(!str_member(doc, "error").empty(), "failure without a message", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const Fields f(data, size, 1);
  const std::string &token = *f.text(0);
  bool clock_moved = false;
  const auto [first, second] =
      run_twice([&] { return jwt_decode(token.c_str()); }, "jwt_decode", &clock_moved);
  // The expiry flags depend on the current time, so two answers may differ, but only if the clock
  // moved between the runs.
  require(first == second || clock_moved, "same token, different answer", first + "\n" + second);
  check_document(token, first);
  return 0;
}

// libFuzzer calls this in place of its own mutations; the new size it returns may not exceed
// max_size.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned seed) {
  return mutate_token_field(data, size, max_size, seed);
}
