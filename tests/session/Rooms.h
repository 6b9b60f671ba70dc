#pragma once
// Real rooms for window and component tests: wizard stand-ins that create or join a room with
// the session engine directly and fill in the wizard's results, as a completed wizard does.
#include <chrono>

#include <functional>
#include <string>

#include "platform/net/session.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"
#include "session/Room.h"
#include "tests/support/Ports.h"

namespace zv::testing {

inline zv::net::options RoomOptions() {
  zv::net::options o;
  o.discovery_port = DiscoveryPort();
  o.search_timeout = std::chrono::milliseconds(1500);
  o.keepalive_interval = std::chrono::milliseconds(200);
  o.keepalive_timeout = std::chrono::milliseconds(1500);
  o.loopback_only = true;
  return o;
}

inline zv::net::guid Application() { return zv::session::ApplicationGuid(); }

// Names and rooms are Windows-1251, as the wizard hands them over.
inline std::function<void(TDXPlayForm&)> CreateRoom(std::string room, std::string player) {
  return [room, player](TDXPlayForm& w) {
    auto s = zv::net::session::create(zv::net::lan_provider_id, RoomOptions());
    zv::net::create_room_params params;
    params.application = Application();
    params.name = room;
    if (s->create_room(params).get().code != zv::net::status::ok) return;
    w.Connection = std::move(s);
    w.SessionName = room;
    w.PlayerName = player;
    w.Tag = 1;
  };
}

inline std::function<void(TDXPlayForm&)> JoinRoom(const TDXPlay& host, std::string player) {
  const zv::net::guid instance = host.SessionInstance();
  return [instance, player](TDXPlayForm& w) {
    auto s = zv::net::session::create(zv::net::lan_provider_id, RoomOptions());
    if (s->join_room(Application(), instance).get().code != zv::net::status::ok) return;
    w.Connection = std::move(s);
    w.SessionName = "room";
    w.PlayerName = player;
    w.Tag = 1;
  };
}

inline std::vector<std::uint32_t> Ids(const TDXPlay& play) {
  std::vector<std::uint32_t> ids;
  for (const auto& p : play.Players) ids.push_back(p->ID);
  return ids;
}

}  // namespace zv::testing
