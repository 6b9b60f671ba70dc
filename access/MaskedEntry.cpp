/*
 * Keeps a hidden buffer in step with a masked edit; KeyDown sets a flag that the next KeyPress
 * reads and clears.
 */
#include "access/MaskedEntry.h"

#include "platform/text/cp1251.h"

namespace zv::access {

void TMaskedEntry::KeyDown(std::uint16_t key) {
  if (key != 8) return;
  if (!Buffer.empty()) Buffer.pop_back();
  BackspacePressed = true;
}

void TMaskedEntry::KeyPress(char16_t& key) {
  if (!BackspacePressed) {
    // Must precede the star, or the buffer would receive that instead.
    Buffer += zv::text::to_cp1251(std::u16string_view(&key, 1));
    key = u'*';
  }
  BackspacePressed = false;
}

}  // namespace zv::access
