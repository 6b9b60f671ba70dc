// libFuzzer target: any block the network can deliver (4 bytes or more) must read without
// touching memory past its end, and a text record's strings never exceed their field limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "chat/ChatMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;  // shorter blocks are never delivered
  // A copy of exactly the block's size, so that AddressSanitizer sees any read past its end.
  auto* block = static_cast<std::uint8_t*>(std::malloc(size));
  for (std::size_t i = 0; i < size; ++i) block[i] = data[i];
  const auto r = zv::chat::ReadRecord(std::span<const std::uint8_t>(block, size));
  if (r.nick.size() > 255 || r.text.size() > 255) std::abort();
  if (r.kind != zv::chat::mkText && (!r.nick.empty() || !r.text.empty())) std::abort();
  std::free(block);
  return 0;
}
