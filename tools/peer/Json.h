#pragma once
// One JSON object a line: what the peer prints for every event. Names and texts come from the
// network, so every string is escaped whatever bytes it holds.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zv::peer {

// A JSON string literal, quotes included. Quotes, backslashes and control characters are
// escaped; a byte that does not belong to well-formed UTF-8 becomes U+FFFD, so the line stays
// valid JSON whatever the input.
std::string JsonString(std::string_view utf8);

// Lower-case hex of every byte, no separators.
std::string HexOf(std::span<const std::uint8_t> bytes);

// Builds {"key":value,...} in the order the fields are added.
class JsonObject {
 public:
  JsonObject& Add(std::string_view key, std::string_view text);
  JsonObject& Add(std::string_view key, const char* text) {
    return Add(key, std::string_view(text));
  }
  JsonObject& Add(std::string_view key, std::int64_t number);
  // value must already be JSON (an array or object built elsewhere).
  JsonObject& AddRaw(std::string_view key, std::string_view json);
  std::string Str() const { return body_ + "}"; }

 private:
  void Key(std::string_view key);
  std::string body_ = "{";
};

}  // namespace zv::peer
