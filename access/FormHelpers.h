#pragma once
// What the wizard and the panel share beyond the plain core.
#include <cstdio>
#include <filesystem>
#include <string>

#include <QString>
#include <sodium.h>

#include "platform/toolkit/Application.h"

namespace zv::access {

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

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
