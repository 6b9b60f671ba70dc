#pragma once
// Windows-1251, the code page of every file, record and string of the system. The program
// talks Unicode to the screen and Windows-1251 to everything else; these are the conversions.
#include <string>
#include <string_view>

namespace zv::text {

// Unicode to Windows-1251; a character the code page lacks becomes '?'.
std::string to_cp1251(std::u16string_view text);
std::string utf8_to_cp1251(std::string_view utf8);

// Windows-1251 to Unicode. Every byte has a character (0x98, unassigned, maps to U+0098).
std::u16string from_cp1251(std::string_view bytes);
std::string cp1251_to_utf8(std::string_view bytes);

// The Unicode character of one byte.
char16_t cp1251_char(unsigned char byte);

}  // namespace zv::text
