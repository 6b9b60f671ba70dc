#pragma once
// The wizard's room work without its window: making a connection for a provider, the room a
// "create" asks for, and the look into a room that lists who is there. Each call blocks the
// calling (user-interface) thread until the engine answers, while timers and painting go on.
#include <memory>
#include <string>
#include <vector>

#include <QString>

#include "platform/net/session.h"

namespace RoomSteps {

// A new connection through the provider; EDXPlayError "DirectPlay cannot be initialized" when
// the provider cannot make one.
std::unique_ptr<zv::net::session> NewConnection(const zv::net::guid& provider,
                                                const zv::net::options& options);

// The application GUID in registry form; EDXPlayError when it is not one.
zv::net::guid ApplicationGuid(const QString& text);

// A migrating, kept-alive room of the application, its name cut to the longest the
// wire carries (zv::net::wire::max_room_name bytes).
zv::net::create_room_params NewRoom(const zv::net::guid& application, const std::string& name,
                                    int max_players);

// Joins the room without a player of its own, reads the names of the players there (the
// nameless left out), and leaves again. Uses `connection` when there is one, else a temporary
// connection through `provider`. Any failure gives what was read so far, usually nothing.
std::vector<std::string> ProbePlayers(zv::net::session* connection, const zv::net::guid& provider,
                                      const zv::net::options& options,
                                      const zv::net::guid& application,
                                      const zv::net::guid& instance);

}  // namespace RoomSteps
