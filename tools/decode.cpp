// decode: the token's header, payload and claims, readable.
#include <array>
#include <cstdio>
#include <ctime>

#include "cli.h"

namespace cli {

const char DECODE_HELP[] =
    "usage: jwtlens decode [--json] [--color WHEN] [--date utc|local] [TOKEN|FILE|-]\n"
    "\n"
    "Prints the header and payload, one line per claim (times with their date and\n"
    "how far away they are), then warnings. The token is the argument, the file it\n"
    "names, or standard input when it is '-' or missing; blanks around it and a\n"
    "\"Bearer \" or \"Authorization: Bearer \" prefix are dropped. Parts longer than\n"
    "the library reads (header 4095 characters, payload and signature 8191) are\n"
    "named. No signature is checked.\n"
    "  --json          print the library's result document as it is\n"
    "  --color WHEN    auto (the default: on a terminal, unless NO_COLOR is set),\n"
    "                  always or never\n"
    "  --date ZONE     utc (the default) or local, for the dates of time claims\n"
    "Exit status: 0 when the token could be read, 1 when not, 2 for a usage error\n"
    "(an argument that is neither a file nor a token, say).\n";

namespace {

// The library's human text is "<UTC date> (<phrase>)"; for local time the
// date is rendered here and the phrase kept.
std::string human_time(yyjson_val *record, Zone zone) {
  const std::string human = member_str(record, "human");
  if (zone == Zone::utc) return human;
  const size_t open = human.find(" (");
  const time_t t = static_cast<time_t>(member_int(record, "value"));
  struct tm parts;
  std::array<char, 64> date;
  if (open == std::string::npos || !localtime_r(&t, &parts) ||
      !std::strftime(date.data(), date.size(), "%a %b %d %Y %H:%M:%S GMT%z", &parts))
    return human;
  return date.data() + human.substr(open);
}

// One claim line: the value as the payload holds it, in compact JSON (arrays,
// objects and null included), and for times the date and phrase.
void print_claim(yyjson_val *record, yyjson_val *value, Zone zone) {
  const std::string name = member_str(record, "name");
  const std::string shown = value ? write(value) : write(yyjson_obj_get(record, "value"));
  outf("  %-12s %s", name.c_str(), shown.c_str());
  if (member_str(record, "type") == "time") outf("  %s", human_time(record, zone).c_str());
  out("\n");
}

}  // namespace

Expected<bool> take_date(std::string_view a, Args &args, Zone &zone) {
  if (a != "--date") return false;
  const Expected<std::string_view> z = args.value();
  if (!z.ok()) return z.error();
  if (*z != "utc" && *z != "local") return UsageError{"--date takes utc or local"};
  zone = *z == "utc" ? Zone::utc : Zone::local;
  return true;
}

void print_claims(yyjson_val *root, Zone zone) {
  yyjson_val *claims = yyjson_obj_get(root, "claims");
  yyjson_val *payload = yyjson_obj_get(root, "payload");
  if (yyjson_arr_size(claims) == 0) return;
  out("Claims:\n");
  // One record per payload member, in payload order.
  const bool paired = yyjson_arr_size(claims) == yyjson_obj_size(payload);
  yyjson_obj_iter members = yyjson_obj_iter_with(payload);
  size_t i, n;
  yyjson_val *record;
  yyjson_arr_foreach(claims, i, n, record) {
    yyjson_val *key = paired ? yyjson_obj_iter_next(&members) : nullptr;
    print_claim(record, key ? yyjson_obj_iter_get_val(key) : nullptr, zone);
  }
}

namespace {

// `text` with every byte outside printable ASCII shown as \xNN: the token is
// the one raw input the output repeats, and the signature part is never
// checked, so it may carry what a terminal would take for control sequences.
std::string visible(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f)
      shown += c;
    else
      shown += {'\\', 'x', HEX[byte >> 4], HEX[byte & 15]};
  }
  return shown;
}

// The token with its header, payload and signature in the colours of their
// sections and the dots plain; a token of more parts stays one plain text.
std::string painted_token(std::string_view token, const Palette &p) {
  const size_t first = token.find('.');
  const size_t second = token.find('.', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos ||
      token.find('.', second + 1) != std::string_view::npos)
    return visible(token);
  return p.paint(sgr::HEADER, visible(token.substr(0, first))) + "." +
         p.paint(sgr::PAYLOAD, visible(token.substr(first + 1, second - first - 1))) + "." +
         p.paint(sgr::SIGNATURE, visible(token.substr(second + 1)));
}

void print_warnings(yyjson_val *root, const Palette &p) {
  std::vector<std::string> warnings;
  if (member_int(root, "alg_none_warning") == 1)
    warnings.push_back(p.paint(sgr::WARN, "alg is \"none\": the token is not signed"));
  if (member_int(root, "expired") == 1)
    warnings.push_back(p.paint(sgr::BAD, "expired (exp is in the past)"));
  if (member_int(root, "not_yet_valid") == 1)
    warnings.push_back(p.paint(sgr::WARN, "not yet valid (nbf is in the future)"));
  if (warnings.empty()) return;
  out("Warnings:\n");
  for (const auto &w : warnings) outf("  %s\n", w.c_str());
}

}  // namespace

Expected<int> cmd_decode(Args &args) {
  Palette palette;
  Palette::When when = Palette::When::auto_;
  Zone zone = Zone::utc;
  const Expected<Common> c =
      walk(args, "decode", "token", [&](std::string_view a) -> Expected<bool> {
        const Expected<bool> took = take_date(a, args, zone);
        return !took.ok() || *took ? took : Palette::take(a, args, when);
      });
  if (!c.ok()) return c.error();
  if (c->help) return 0;
  palette.choose(when);
  const Expected<Wiped> token = read_token(c->operand);
  if (!token.ok()) return token.error();
  const std::optional<std::string> unreadable = unreadable_token(token->view());
  if (unreadable) note(*unreadable);
  if (unreadable && !c->json) return EXIT_NO;
  const char *result = jwt_decode(token->c_str());
  Doc doc = parse(result);
  yyjson_val *root = root_of(doc);
  const bool valid = member_int(root, "valid") == 1;
  if (c->json) {
    outf("%s\n", result);
    return valid ? 0 : EXIT_NO;
  }
  if (!valid) {
    // A mistyped file name with dots in it was tried as a token: say both.
    const bool text = c->operand && *c->operand != "-" && !is_file(*c->operand);
    note(member_str(root, "error") +
         (text ? " No file is named " + file_name_shown(*c->operand) + " either." : ""));
    return EXIT_NO;
  }
  const std::string header = write(yyjson_obj_get(root, "header"), YYJSON_WRITE_PRETTY_TWO_SPACES);
  const std::string payload =
      write(yyjson_obj_get(root, "payload"), YYJSON_WRITE_PRETTY_TWO_SPACES);
  outf("%s\n%s\n", palette.paint(sgr::HEADER, "Header:").c_str(),
       palette.paint(sgr::HEADER, header).c_str());
  outf("%s\n%s\n", palette.paint(sgr::PAYLOAD, "Payload:").c_str(),
       palette.paint(sgr::PAYLOAD, payload).c_str());
  print_claims(root, zone);
  print_warnings(root, palette);
  const bool signed_ = !member_str(root, "signature_b64").empty();
  outf("%s %s\n", palette.paint(sgr::SIGNATURE, "Signature:").c_str(),
       signed_
           ? palette.paint(sgr::SIGNATURE, "present, not checked (use 'jwtlens verify')").c_str()
           : "(none)");
  // The raw token shows which colour is which part; it is noise in a pipe.
  if (palette.on()) outf("Token:\n%s\n", painted_token(token->view(), palette).c_str());
  return 0;
}

}  // namespace cli
