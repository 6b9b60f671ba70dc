#pragma once
// A strict reader for the JSON lines zvenira-peer prints: objects, arrays, strings, numbers,
// true/false/null. Anything that is not valid JSON (a raw control character inside a string,
// a bad escape, trailing bytes) throws, which is how the tests catch bad escaping.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::testing {

struct Json {
  enum class Type { null, boolean, number, string, array, object };
  Type type = Type::null;
  bool boolean = false;
  double number = 0;
  std::string string;
  std::vector<Json> array;
  std::map<std::string, Json> object;

  static Json Parse(std::string_view text);  // throws std::runtime_error

  bool Has(const std::string& key) const { return object.count(key) > 0; }
  const Json& operator[](const std::string& key) const;  // throws when missing
  std::int64_t Int() const { return static_cast<std::int64_t>(number); }
  const std::string& Str() const { return string; }
  // Shorthand for the peer's lines: the "event" field, or "" when there is none.
  std::string Event() const { return Has("event") ? (*this)["event"].string : std::string(); }
};

}  // namespace zv::testing
