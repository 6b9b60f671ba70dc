/*
 * Plays one member of a room between the session and the command line. Session events enter
 * through Handle and typed lines through Command; both end in Send, Received or Leave, and what
 * happens is reported as JSON through emit_. Blocks for the own ID turn back from Send into
 * Received without touching the session, so own_ must be right before anything is sent. Opened
 * sets it and has to run before the other two. Once left_ is set, by Leave or by a lost session,
 * further events, commands and sends are ignored.
 */
#include "tools/peer/PeerRoom.h"

#include <charconv>
#include <cstdio>

#include "access/AdminOrder.h"
#include "chat/ChatMessage.h"
#include "platform/text/cp1251.h"
#include "session/Greeting.h"
#include "tools/peer/Json.h"

namespace zv::peer {

namespace {

std::string Utf8(std::string_view cp1251) { return text::cp1251_to_utf8(cp1251); }

// Complaints go to standard error so that standard output holds nothing but JSON lines. The length
// is passed along because a string_view need not end in a zero byte.
void Complain(std::string_view what) {
  std::fprintf(stderr, "zvenira-peer: %.*s\n", static_cast<int>(what.size()), what.data());
}

// Splits "WORD REST" at the first space; REST may be empty.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view line) {
  // Command applies this twice where an ID follows: "private 7 hi there" gives "private" and "7 hi
  // there", then "7" and "hi there". Both parts point into the caller's line.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

// The whole text must be the number, so "7x", "-1" and an ID with a trailing space are refused.
std::optional<std::uint32_t> ParseId(std::string_view s) {
  std::uint32_t id = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return id;
}

std::optional<std::vector<std::uint8_t>> ParseHex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(s.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each pair must be used up: "0x" yields 0 but stops at the x, so it is refused. Empty text
    // gives an empty vector, not a failure, and the caller checks the length.
    const auto [end, ec] = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, bytes[i], 16);
    if (ec != std::errc() || end != s.data() + 2 * i + 2) return std::nullopt;
  }
  return bytes;
}

}  // namespace

// The session is kept by reference and must stay alive as long as methods that use it are called.
PeerRoom::PeerRoom(net::session& session, PeerIdentity me, Emit emit)
    : session_(session), me_(std::move(me)), emit_(std::move(emit)) {}

void PeerRoom::Opened(const std::vector<net::player_info>& present) {
  own_ = session_.own_player();
  if (const auto room = session_.room()) instance_ = room->instance;
  JsonObject open;
  open.Add("event", "open").Add("id", own_).Add("room", instance_.to_string());
  // Printed before the greetings, because the greeting to the own player is handled at once and
  // may print lines of its own.
  emit_(open.Str());
  std::vector<std::uint32_t> ids;
  for (const auto& p : present) ids.push_back(p.id);
  session::GreetPlayersPresent(Sender(), ids);
  session::GreetPlayer(Sender(), own_);
}

// The returned function holds this object's address, so it must not outlive the object. Through it
// the shared session code gets the own-ID shortcut and the left_ test of Send.
session::TSend PeerRoom::Sender() {
  return [this](std::uint32_t to, std::span<const std::uint8_t> block) { Send(to, block); };
}

void PeerRoom::Handle(const net::event& e) {
  if (left_) return;
  using type = net::event::type;
  switch (e.what) {
    case type::player_added:
      emit_(JsonObject().Add("event", "add").Add("id", e.player).Add("name", Utf8(e.name)).Str());
      session::GreetPlayer(Sender(), e.player);
      break;
    case type::player_removed:
      emit_(
          JsonObject().Add("event", "delete").Add("id", e.player).Add("name", Utf8(e.name)).Str());
      break;
    case type::message: Received(e.player, e.data); break;
    case type::host_changed:
      emit_(JsonObject().Add("event", "host").Add("id", e.player).Str());
      break;
    case type::rejoined:
      // Without the new ID, Send would pass blocks for ourselves to the network and NameOf would
      // not know us.
      own_ = e.player;
      emit_(JsonObject().Add("event", "rejoined").Add("id", own_).Str());
      break;
    case type::session_lost:
      // Set directly instead of through Leave, so a lost session is not closed again and its one
      // "left" line carries the reason.
      left_ = true;
      emit_(JsonObject().Add("event", "left").Add("reason", "lost").Str());
      break;
  }
}

void PeerRoom::Send(std::uint32_t to, std::span<const std::uint8_t> block) {
  if (left_) return;
  if (to == own_)
    Received(own_, block);
  else
    session_.send(to, block);
}

void PeerRoom::Received(std::uint32_t from, std::span<const std::uint8_t> block) {
  if (left_ || block.size() < 4) return;
  const auto name = NameOf(from);
  if (!name) {
    // The chat window's component refuses data from a player it does not list.
    std::string complaint = "The player of specified ID is not found: ";
    complaint += std::to_string(from);
    Complain(complaint);
    return;
  }
  const auto record = chat::ReadRecord(block);
  // Printed before the record is answered, so a "left" or "ignored" line follows the message that
  // caused it.
  emit_(JsonObject()
            .Add("event", "message")
            .Add("from", from)
            .Add("name", Utf8(*name))
            .Add("kind", record.kind)
            .Add("face", record.face)
            .Add("text", Utf8(record.text))
            .Add("hex", HexOf(block))
            .Str());
  // Built anew for every record, since a rejoin changes the own ID.
  const session::TMember me{me_.face, me_.nick, instance_, own_};
  switch (session::AnswerRecord(Sender(), from, block, me).what) {
    case session::TAnswer::Leave: Leave(); break;
    case session::TAnswer::RefusedOrder:
      emit_(JsonObject().Add("event", "ignored").Add("from", from).Add("kind", record.kind).Str());
      break;
    default: break;
  }
}

// The signature covers this room and this target, so it has to be made for the same ID the record
// is sent to. An order to the own ID is handled here at once, like any block to ourselves.
void PeerRoom::SendOrder(std::uint32_t target) {
  auto record = chat::MakeRecord(chat::mkDisconnect);
  if (admin_password_) access::SignDisconnectOrder(record, *admin_password_, instance_, target);
  Send(target, record);
}

std::optional<std::string> PeerRoom::NameOf(std::uint32_t id) const {
  if (id == own_) return me_.name;
  for (const auto& p : session_.players())
    if (p.id == id) return p.name;
  return std::nullopt;
}

void PeerRoom::PrintPlayers() {
  std::string list = "[";
  // The own player comes first, so every later entry needs a comma before it.
  list += JsonObject().Add("id", own_).Add("name", Utf8(me_.name)).Str();
  for (const auto& p : session_.players()) {
    list += ',';
    list += JsonObject().Add("id", p.id).Add("name", Utf8(p.name)).Str();
  }
  list += ']';
  // The list is JSON already; Add would turn it into a quoted string.
  emit_(JsonObject().Add("event", "players").AddRaw("players", list).Str());
}

void PeerRoom::Command(std::string_view line) {
  if (left_) return;
  // Input with CRLF line ends still carries the carriage return, which would otherwise spoil an ID
  // or end up in the text.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto [word, rest] = SplitWord(line);
  if (word == "say") {
    // A typed line goes to everybody else, then to the own player, as the chat window sends it.
    session::SendLine(Sender(), 0, own_, me_.face, me_.nick, text::utf8_to_cp1251(rest));
  } else if (word == "private") {
    const auto [id_text, text] = SplitWord(rest);
    const auto id = ParseId(id_text);
    if (!id) return Complain("private needs a player ID: private ID TEXT");
    session::SendLine(Sender(), *id, own_, me_.face, me_.nick, text::utf8_to_cp1251(text));
  } else if (word == "disconnect") {
    const auto id = ParseId(rest);
    if (!id) return Complain("disconnect needs a player ID: disconnect ID");
    SendOrder(*id);
  } else if (word == "raw") {
    const auto [id_text, hex] = SplitWord(rest);
    const auto id = ParseId(id_text);
    const auto bytes = ParseHex(hex);
    if (!id || !bytes || bytes->size() < 4)
      return Complain("raw needs a player ID and at least 4 bytes in hex: raw ID HEX");
    Send(*id, *bytes);
  } else if (word == "players") {
    PrintPlayers();
  } else if (word == "leave") {
    Leave();
  } else if (!line.empty()) {
    std::string complaint = "unknown command: ";
    complaint += line;
    Complain(complaint);
  }
}

void PeerRoom::Leave() {
  if (left_) return;
  // Set before closing and printing, so that a second call, such as end of input after "leave",
  // returns early and prints no second line.
  left_ = true;
  session_.close();
  emit_(JsonObject().Add("event", "left").Str());
}

}  // namespace zv::peer
