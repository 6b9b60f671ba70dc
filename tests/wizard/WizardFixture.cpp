/*
 * Hosts real rooms inside the test process and drives the wizard by key presses and clicks.
 * HostRoom and JoinRoom give each player a session of its own and keep it in the room's members,
 * so dropping a member makes that player leave. A search finds these rooms only if it uses the
 * same options, because each call of TestOptions takes a new discovery port.
 */
#include "tests/wizard/WizardFixture.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

#include "platform/toolkit/Text.h"
#include "platform/toolkit/Wait.h"
#include "session/AddressPrompt.h"
#include "session/DXPlayFm.h"
#include "session/Room.h"
#include "tests/support/Ports.h"

namespace wizard_testing {

using namespace std::chrono_literals;

const zv::net::guid& kApplication = zv::session::ApplicationGuid();

zv::net::options TestOptions() {
  zv::net::options options;
  options.discovery_port = zv::testing::NewDiscoveryPort();
  options.search_timeout = 600ms;
  options.search_quiet = 150ms;
  options.keepalive_interval = 200ms;
  options.keepalive_timeout = 800ms;
  options.loopback_only = true;
  return options;
}

// The first name becomes the host's player and the others join through sessions of their own. A
// failed step gives back a room without members, and the sessions made so far are released.
HostedRoom HostRoom(const zv::net::options& options, const QString& name,
                    const QStringList& players, std::uint32_t max_players) {
  HostedRoom room;
  auto host = zv::net::session::create(zv::net::lan_provider_id, options);
  zv::net::create_room_params params;
  params.application = kApplication;
  params.name = ToCp1251(name);
  params.max_players = max_players;
  auto created = host->create_room(params);
  if (WaitFor(created).code != zv::net::status::ok) return {};
  auto player = host->create_player(ToCp1251(players.value(0)));
  if (WaitFor(player).code != zv::net::status::ok) return {};
  room.instance = host->room()->instance;
  room.members.push_back(std::move(host));
  for (qsizetype i = 1; i < players.size(); ++i)
    if (!JoinRoom(room, options, players[i])) return {};
  return room;
}

bool JoinRoom(HostedRoom& room, const zv::net::options& options, const QString& player) {
  auto member = zv::net::session::create(zv::net::lan_provider_id, options);
  auto joined = member->join_room(kApplication, room.instance);
  if (WaitFor(joined).code != zv::net::status::ok) return false;
  auto created = member->create_player(ToCp1251(player));
  if (WaitFor(created).code != zv::net::status::ok) return false;
  room.members.push_back(std::move(member));
  return true;
}

void TypeText(QWidget* target, const QString& text) {
  // Each letter goes as the text of a key event without a key code, because keys given as plain
  // char cannot carry Cyrillic.
  for (const QChar ch : text)
    QTest::sendKeyEvent(QTest::Click, target, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Needs a wizard on its first page. For the join page, the last click returns only after the
// search.
void GoToPage(TDXPlayForm& wizard, const QString& page) {
  wizard.ProviderList->setCurrentRow(0);
  wizard.NextButton->click();
  if (page == QLatin1String("SessionType")) return;
  (page == QLatin1String("SessionNew") ? wizard.NewGame : wizard.JoinGame)->click();
  wizard.NextButton->click();
}

void AnswerAddressQuestion(std::function<void(QWidget* prompt)> answer) {
  auto* poll = new QTimer(qApp);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* prompt = qobject_cast<TAddressPrompt*>(w); prompt && prompt->isVisible()) {
        // Stopped before the answer runs, so events handled meanwhile cannot answer twice; deleted
        // later because this is still the timer's own call.
        poll->deleteLater();
        poll->stop();
        answer(prompt);
        return;
      }
  });
  poll->start();
}

}  // namespace wizard_testing
