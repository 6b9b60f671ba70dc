#pragma once
// 16-byte identifiers of applications, room instances and providers, in the registry form
// "{90BC04A3-1B33-4FE0-97DC-D1C4329C5622}". Bytes are kept in the order the text shows them.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::net {

struct guid {
  std::array<std::uint8_t, 16> bytes{};

  // Parses the registry form (braces required, hex digits of either case); nullopt otherwise.
  static std::optional<guid> parse(std::string_view text);
  // A fresh random identifier (version 4).
  static guid random();
  // The registry form, capital hex digits.
  std::string to_string() const;
  bool is_null() const;

  friend auto operator<=>(const guid&, const guid&) = default;
};

}  // namespace zv::net
