/*
 * Carries out the wizard's connection steps that touch none of its controls. NewConnection and
 * ApplicationGuid throw EDXPlayError when they fail, so their callers need not handle a null
 * session or an unparsed GUID. NewRoom only fills in settings, and ProbePlayers joins a room
 * briefly to read its players' names, answering a failed join with an empty list.
 */
#include "session/RoomSteps.h"

#include "platform/net/wire.h"
#include "platform/toolkit/Wait.h"
#include "session/DXPlay.h"

namespace RoomSteps {

std::unique_ptr<zv::net::session> NewConnection(const zv::net::guid& provider,
                                                const zv::net::options& options) {
  auto connection = zv::net::session::create(provider, options);
  if (!connection)
    throw EDXPlayError(
        QStringLiteral("%1 cannot be initialized").arg(QStringLiteral("DirectPlay")));
  return connection;
}

zv::net::guid ApplicationGuid(const QString& text) {
  const auto parsed = zv::net::guid::parse(text.toStdString());
  if (!parsed) throw EDXPlayError(QStringLiteral("%1 is not a valid GUID").arg(text));
  return *parsed;
}

zv::net::create_room_params NewRoom(const zv::net::guid& application, const std::string& name,
                                    int max_players) {
  zv::net::create_room_params room;
  room.application = application;
  // Cut by bytes; a shorter name stays whole.
  room.name = name.substr(0, zv::net::wire::max_room_name);
  // Without the test, -1 would become 4294967295 in the cast; here it gives 0.
  room.max_players = max_players > 0 ? static_cast<std::uint32_t>(max_players) : 0;
  room.migrate_host = true;
  room.keep_alive = true;
  return room;
}

std::vector<std::string> ProbePlayers(zv::net::session* connection, const zv::net::guid& provider,
                                      const zv::net::options& options,
                                      const zv::net::guid& application,
                                      const zv::net::guid& instance) {
  // Declared outside the if block so that a session made there lasts until the function returns.
  std::unique_ptr<zv::net::session> temporary;
  if (!connection) {
    temporary = zv::net::session::create(provider, options);
    if (!temporary) return {};
    connection = temporary.get();
  }
  std::vector<std::string> names;
  try {
    auto joining = connection->join_room(application, instance);
    const zv::net::open_result joined = WaitFor(joining);
    if (joined.code == zv::net::status::ok)
      for (const auto& player : joined.players)
        if (!player.name.empty()) names.push_back(player.name);
  } catch (const std::exception&) {
    // A failed look shows nothing; the room is left below all the same.
  }
  // A connection passed in is closed too, but the caller still owns the object.
  connection->close();
  return names;
}

}  // namespace RoomSteps
