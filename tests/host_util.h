// Helpers of the small standalone test hosts (no test framework there).
#ifndef JWTLENS_TESTS_HOST_UTIL_H
#define JWTLENS_TESTS_HOST_UTIL_H

#include <fstream>
#include <sstream>
#include <string>

namespace host {

// The whole file, or "" with ok false.
inline std::string read_file(const std::string &path, bool &ok) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  ok = in.good();
  return s.str();
}

// The value of a string member in a compact document, "" when absent.
inline std::string member(const std::string &doc, const std::string &name) {
  const std::string key = "\"" + name + "\":\"";
  const size_t at = doc.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return doc.substr(from, doc.find('"', from) - from);
}

}  // namespace host

#endif
