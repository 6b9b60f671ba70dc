#pragma once
// What the wizard and the panel share beyond the plain core.
#include <cstdio>
#include <filesystem>
#include <string>

#include <QPushButton>
#include <QString>
#include <sodium.h>

#include "platform/toolkit/Application.h"

namespace zv::access {

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The stand-in font is wider than the designed one: a caption that would be cut widens its
// button about its centre.
inline void FitCaption(QPushButton* button) {
  const int extra = button->sizeHint().width() - button->width();
  if (extra > 0)
    button->setGeometry(button->geometry().adjusted(-extra / 2, 0, extra - extra / 2, 0));
}

// Forgets a secret: the bytes are overwritten before the string lets its memory go.
inline void Wipe(std::string& s) {
  sodium_memzero(s.data(), s.size());
  s.clear();
}

// A password file that cannot be opened ends the program as soon as the event loop runs; one
// line on standard error says which, and the window goes on with its current step.
inline void EndForMissingFile(const std::filesystem::path& path) {
  std::fprintf(stderr, "zvenira: cannot open %s\n", path.c_str());
  if (Application) Application->Terminate();
}

}  // namespace zv::access
