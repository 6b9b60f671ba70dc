#pragma once
// Signed disconnect orders. A copy obeys an order to leave the room only when the order proves
// that its sender knows the administration password held in the receiver's own administration
// file; a forged, unsigned or misdirected order is ignored.
//
// The password (small Latin letters made capitals) gives an Ed25519 key pair through argon2id
// over a fixed application salt, so every machine whose file was made from the same password
// verifies the same orders. The order signs a domain tag, the room's instance GUID and the
// target's player ID; the 64-byte signature lies in the record's bytes 4..67, bytes 2-3 stay
// zero, so the record keeps its 288-byte layout and its kind.
//
// The administration file, as the setup tool writes it: line 1 the argon2id string of the
// password (unlocks the panel), line 2 the public verifying key in hex. Older readers look at
// line 1 only. A file whose line 1 is the scrambled password (made by hand) still works: the
// password is recovered from it and the key derived.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "chat/ChatMessage.h"
#include "platform/net/guid.h"

namespace zv::access {

// Fills the record as a disconnect order to target in the room instance, signed with the key
// of the administration password (Windows-1251, as typed). Key derivation takes a moment.
void SignDisconnectOrder(zv::chat::TChatMessage& record, std::string_view admin_password_cp1251,
                         const zv::net::guid& instance, std::uint32_t target);

// Whether a received block is a disconnect order to target in room instance, signed by the
// password the administration file holds. False for anything else, an unreadable file included.
bool VerifyDisconnectOrder(std::span<const std::uint8_t> block,
                           std::string_view admin_file_contents, const zv::net::guid& instance,
                           std::uint32_t target);

// The contents of ./PasAdm.pwf; nullopt when it cannot be opened.
std::optional<std::string> ReadAdminFile();

// Whether the administration password, given in scrambled form, unlocks the panel.
bool AdminPasswordMatches(std::string_view scrambled, std::string_view admin_file_contents);

// The administration file's contents for a password (Windows-1251, as typed).
std::string MakeAdminFile(std::string_view admin_password_cp1251);

}  // namespace zv::access
