// Pictures of the connection wizard for checking its looks by eye: each page, the search window
// over the wizard and the address question. Run under Xvfb (whole-screen shots):
//   xvfb-run -a -s "-screen 0 1024x768x24" wizard_shots docs/screenshots
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "access/Identity.h"
#include "pictures/UFind.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/Text.h"
#include "session/AddressPrompt.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"
#include "tests/wizard/WizardFixture.h"

using namespace wizard_testing;

namespace {

QString out_dir;

void Shoot(const QString& name) {
  QTest::qWait(150);  // let the window system draw
  // The windows on screen and nothing around them, so that the pictures stay small.
  QRect shown;
  for (const QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible()) shown |= window->frameGeometry();
  const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(
      0, shown.x(), shown.y(), shown.width(), shown.height());
  screen.save(QDir(out_dir).filePath(name + QStringLiteral(".png")));
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  out_dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  TApplication app;
  app.Title = QStringLiteral("Звенира");
  FFind = new TFFind();
  MyNick = ToCp1251(QStringLiteral("Тестер"));
  const zv::net::options options = TestOptions();
  HostedRoom room = HostRoom(options, QStringLiteral("Гостиная"),
                             {QStringLiteral("Аня"), QStringLiteral("Борис")});
  HostedRoom other = HostRoom(options, QStringLiteral("Кухня"), {QStringLiteral("Вера")});

  TDXPlay component;
  component.Options = options;
  auto w = std::make_unique<TDXPlayForm>();
  w->SessionComponent = &component;
  w->Show();
  Shoot(QStringLiteral("connection-1-select-provider"));

  w->ProviderList->setCurrentRow(0);
  w->NextButton->click();
  Shoot(QStringLiteral("connection-2-session-type"));

  w->NewGame->click();
  w->NextButton->click();
  TypeText(w->NewGameSessionName, QStringLiteral("Комната отдыха"));
  TypeText(w->EName, QStringLiteral("Вася"));
  Shoot(QStringLiteral("connection-3-session-new"));

  w->BackButton->click();
  w->JoinGame->click();
  // The search window is shot while the search runs (timers go on during the wait).
  QTimer::singleShot(250, [] { Shoot(QStringLiteral("connection-search-window")); });
  w->NextButton->click();
  w->JoinGameSessionList->setCurrentRow(0);
  QTest::qWait(2600);  // the player probe runs 2 s after the click
  Shoot(QStringLiteral("connection-4-session-join"));

  // The address provider's question.
  w->BackButton->click();
  w->BackButton->click();
  w->ProviderList->setCurrentRow(1);
  w->NextButton->click();
  w->JoinGame->click();
  AnswerAddressQuestion([](QWidget* shown) {
    auto* prompt = static_cast<TAddressPrompt*>(shown);
    TypeText(prompt->Edit1, QStringLiteral("127.0.0.1"));
    Shoot(QStringLiteral("connection-address-question"));
    prompt->OkButton->click();
  });
  w->NextButton->click();

  w.reset();
  delete FFind;
  return 0;
}
