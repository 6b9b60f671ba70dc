#pragma once
// Helpers for driving the connection wizard against real rooms: rooms hosted by in-process
// sessions on a discovery port of the test's own, typing (Cyrillic included), and walking the
// wizard to a page the way a user does.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/net/session.h"

class QWidget;
class TDXPlayForm;

namespace wizard_testing {

// The product's engine, on a discovery port of its own and with short searches.
zv::net::options TestOptions();

// A room and the sessions of its members; the first member hosts. Members go when it goes.
struct HostedRoom {
  std::vector<std::unique_ptr<zv::net::session>> members;
  zv::net::guid instance;
};

// Hosts a room of the system's application; players[i] is the name of member i ("" for a
// player without a name). Fails the test (returns an empty room) when the engine refuses.
HostedRoom HostRoom(const zv::net::options& options, const QString& name,
                    const QStringList& players, std::uint32_t max_players = 0);
// Another member enters an existing room; false when the engine refuses.
bool JoinRoom(HostedRoom& room, const zv::net::options& options, const QString& player);

// One key event a character, so that any text can be typed.
void TypeText(QWidget* target, const QString& text);

// Walks a freshly shown wizard to the page: "SessionType", "SessionNew" or "SessionJoin"
// (which searches). The first provider (the LAN) is chosen.
void GoToPage(TDXPlayForm& wizard, const QString& page);

// Runs `answer` on the address question as soon as it is on screen (from a timer, since the
// question is modal), once.
void AnswerAddressQuestion(std::function<void(QWidget* prompt)> answer);

}  // namespace wizard_testing
