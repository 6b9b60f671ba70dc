/*
 * Ties each provider's fixed id to its display name and to the session implementation behind it,
 * so a caller can list the providers, keep the chosen id and later pass it to the factory; it also
 * puts status codes into words.
 */
#include "platform/net/session.h"

#include "platform/nats/room_session.h"
#include "platform/net/engine.h"

namespace zv::net {

// Fixed identifiers of the providers, so that a choice can be remembered and compared.
const guid lan_provider_id = *guid::parse("{5E0C1F3A-7B2D-4C8E-9A61-3D4F5B6C7E80}");
const guid address_provider_id = *guid::parse("{5E0C1F3A-7B2D-4C8E-9A61-3D4F5B6C7E81}");
// The three ids differ only in their last byte (80, 81, 82), so a changed digit can make two
// providers compare equal, and the factory would then take the earlier branch.
const guid server_provider_id = *guid::parse("{5E0C1F3A-7B2D-4C8E-9A61-3D4F5B6C7E82}");

// The list is built on the first call and lives until the program ends, so the returned reference
// stays good.
const std::vector<provider_info>& providers() {
  // Names are UTF-8, as the user reads them.
  static const std::vector<provider_info> list{
      {lan_provider_id, "Локальная сеть (поиск по всей сети)"},
      {address_provider_id, "Компьютер по имени или адресу"},
      {server_provider_id, "Сервер сообщений по адресу"},
  };
  return list;
}

std::unique_ptr<session> session::create(const guid& provider, const options& opts) {
  if (provider == lan_provider_id) return std::make_unique<engine>(false, opts);
  // The same engine class serves both LAN providers; only this flag tells them apart.
  if (provider == address_provider_id) return std::make_unique<engine>(true, opts);
  if (provider == server_provider_id) return nats::make_server_session(opts);
  return nullptr;
}

const char* to_string(status s) {
  switch (s) {
    case status::ok: return "ok";
    case status::user_cancel: return "user cancel";
    case status::not_found: return "not found";
    case status::room_full: return "room full";
    case status::refused: return "refused";
    case status::connection_failed: return "connection failed";
    case status::timed_out: return "timed out";
    case status::not_open: return "not open";
    case status::bad_argument: return "bad argument";
    case status::key_differs: return "the site's key differs";
  }
  // Reached only by a value outside the enumerators, such as a cast integer; with no default
  // above, compilers can warn when a new status lacks a case.
  return "unknown";
}

}  // namespace zv::net
