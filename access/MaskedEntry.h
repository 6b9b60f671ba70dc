#pragma once
// The masked entry behind every password edit: the real characters go to a hidden buffer and
// the edit shows "*". One buffer and one Backspace flag a masked edit (the wizard's four edits
// share one flag). Only typing at the end and Backspace keep the buffer in step with the edit:
// the buffer follows keys, not what the edit shows.
#include <cstdint>
#include <string>

namespace zv::access {

struct TMaskedEntry {
  std::string& Buffer;  // Windows-1251
  bool& BackspacePressed;

  // Key down: Backspace (8) drops the buffer's last character and lets the character that
  // follows reach the edit unchanged.
  void KeyDown(std::uint16_t key);
  // Key press: unless it follows a Backspace, the character joins the buffer and the edit gets
  // "*" instead.
  void KeyPress(char16_t& key);
};

}  // namespace zv::access
