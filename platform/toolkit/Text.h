#pragma once
// Windows-1251 bytes to and from the Unicode of the screen.
#include <string>
#include <string_view>

#include <QString>

#include "platform/text/cp1251.h"

inline QString FromCp1251(std::string_view bytes) {
  const std::u16string u = zv::text::from_cp1251(bytes);
  return QString(reinterpret_cast<const QChar*>(u.data()), static_cast<qsizetype>(u.size()));
}

inline std::string ToCp1251(const QString& text) {
  return zv::text::to_cp1251(
      std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), text.size()));
}

// For drawing received text: control characters become their visible symbols (U+2400 + code),
// so that nothing in a line can move the pen or break it.
inline QString FromCp1251Visible(std::string_view bytes) {
  QString text = FromCp1251(bytes);
  for (QChar& c : text)
    if (c.unicode() < 0x20)
      c = QChar(0x2400 + c.unicode());
    else if (c.unicode() == 0x7F)
      c = QChar(0x2421);
  return text;
}
