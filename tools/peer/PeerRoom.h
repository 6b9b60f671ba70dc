#pragma once
// A member of an open room that behaves on the wire as the chat window does: the greeting
// handshake, text lines to all or to one player, and disconnect orders. It prints one JSON
// line for everything that happens and takes commands one line at a time.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/session.h"
#include "session/Greeting.h"

namespace zv::peer {

// Strings are Windows-1251, as they travel.
struct PeerIdentity {
  std::string name;  // the player name the room knows this member by
  std::int32_t face = 0;
  std::string nick;
};

class PeerRoom {
 public:
  using Emit = std::function<void(const std::string& json_line)>;

  PeerRoom(net::session& session, PeerIdentity me, Emit emit);

  // With a password (Windows-1251) `disconnect` sends signed orders; without, bare ones.
  void SetAdminPassword(std::string password) { admin_password_ = std::move(password); }

  // The own player exists: greets every player present, then itself, as the chat window's
  // open and add-player handlers do.
  void Opened(const std::vector<net::player_info>& present);

  void Handle(const net::event& e);

  // One line of standard input (UTF-8). Bad commands are reported on standard error.
  void Command(std::string_view line);

  void Leave();
  bool Left() const { return left_; }

 private:
  // A send to the own ID never reaches the network: it is handled at once, here.
  void Send(std::uint32_t to, std::span<const std::uint8_t> block);
  session::TSend Sender();
  void Received(std::uint32_t from, std::span<const std::uint8_t> block);
  void SendOrder(std::uint32_t target);
  std::optional<std::string> NameOf(std::uint32_t id) const;  // Windows-1251
  void PrintPlayers();

  net::session& session_;
  PeerIdentity me_;
  Emit emit_;
  std::uint32_t own_ = 0;
  net::guid instance_;  // the open room's, which orders are signed for
  std::optional<std::string> admin_password_;
  bool left_ = false;
};

}  // namespace zv::peer
