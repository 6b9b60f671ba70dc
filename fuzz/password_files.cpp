// libFuzzer target: any bytes read as a nick file give as many passwords as nicks, every stored
// string reads back whole after being written again, and no line written holds a line end or
// 0x1A; any block read as a disconnect order fails the check against a real administration file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "access/AdminOrder.h"
#include "access/PasswordFiles.h"
#include "access/Passwords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zv::access;
  const std::string_view contents(reinterpret_cast<const char*>(data), size);
  const TNickFile file = ParseNickFile(contents);
  if (file.Nicks.size() != file.Passwords.size()) std::abort();
  for (const auto& stored : file.Passwords) {
    const std::string line = EncodeLine(stored);
    if (line.find_first_of(std::string_view("\n\r\x1A", 3)) != std::string::npos) std::abort();
    if (DecodeLine(line) != stored) std::abort();
  }
  // A listed nick registered again reads back the same, but for small Latin letters (which a
  // file written by the program never lists) coming back as capitals.
  for (const auto& nick : file.Nicks)
    if (ParseNickFile(EncodeLine(ExtrStr(nick)) + "\r\n").Nicks.front() != CanonicalPassword(nick))
      std::abort();

  // Key derivation is slow: one administration file for the whole run.
  static const std::string admin_file = MakeAdminFile("admin");
  if (VerifyDisconnectOrder(std::span<const std::uint8_t>(data, size), admin_file, zv::net::guid{},
                            1))
    std::abort();
  return 0;
}
