// Chat windows in a room on a message server, opened through the real connection wizard as a user
// opens them: the message server chosen from the providers, its address typed into the question,
// the room made by one window, found and joined by another, and lines passing between them.
// With ZV_SHOTS set to a folder, the windows are saved there as pictures on the way.
#include <QtTest>

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "access/Identity.h"
#include "chat/HistoryView.h"
#include "chat/Main.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/Text.h"
#include "session/AddressPrompt.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"
#include "tests/nats/message_server.h"
#include "tests/wizard/WizardFixture.h"

using namespace wizard_testing;

namespace {

const QString kServerProvider = QStringLiteral("Сервер сообщений по адресу");

QStringList Lines(const TMainForm& f) {
  QStringList lines;
  const THistoryView* view = f.HistoryView();
  for (std::size_t i = 0; i < view->History().Count(); ++i)
    lines << view->RowLabel(i) + view->RowText(i);
  return lines;
}

void Shot(QWidget* w, const QString& name) {
  const QString folder = qEnvironmentVariable("ZV_SHOTS");
  if (folder.isEmpty()) return;
  QDir().mkpath(folder);
  QVERIFY(w->grab().save(QDir(folder).filePath(name + QStringLiteral(".png"))));
}

void ChooseServerProvider(TDXPlayForm& w, bool join) {
  const auto found = w.ProviderList->findItems(kServerProvider, Qt::MatchExactly);
  QVERIFY2(!found.isEmpty(), "the message server is not among the providers");
  QTest::mouseClick(w.ProviderList->viewport(), Qt::LeftButton, {},
                    w.ProviderList->visualItemRect(found.first()).center());
  w.NextButton->click();
  (join ? w.JoinGame : w.NewGame)->click();
}

// The address question, answered with the server's address once it is on screen.
void AnswerWith(const QString& address, const QString& shot, QString* title) {
  AnswerAddressQuestion([=](QWidget* shown) {
    auto* prompt = static_cast<TAddressPrompt*>(shown);
    *title = prompt->windowTitle();
    TypeText(prompt->Edit1, address);
    Shot(prompt, shot);
    prompt->OkButton->click();
  });
}

}  // namespace

class ServerRoomTest : public QObject {
  Q_OBJECT
  TApplication* app_ = nullptr;
  QStringList errors_;
  QTemporaryDir dir_;
  QString previous_dir_;

  // A chat window whose Open shows the wizard modally, driven by `drive` from inside its loop.
  std::unique_ptr<TMainForm> Window(std::function<void(TDXPlayForm&)> drive) {
    auto f = std::make_unique<TMainForm>();
    f->DXPlay1->RunWizard = [drive](TDXPlayForm& wizard) {
      QTimer::singleShot(0, &wizard, [&wizard, drive] { drive(wizard); });
      wizard.ShowModal();
    };
    f->Show();
    f->Button2Click();
    return f;
  }

 private slots:
  void initTestCase() {
    if (!zv::testing::message_server::available()) QSKIP("nats-server is not installed");
    app_ = new TApplication();
    app_->Title = QStringLiteral("Звенира");
    app_->ErrorBoxSink = [this](const QString& text) { errors_ << text; };
    previous_dir_ = QDir::currentPath();
    QVERIFY(dir_.isValid());
    QDir::setCurrent(dir_.path());
    MyFace = 1;
  }
  void cleanupTestCase() {
    QDir::setCurrent(previous_dir_);
    delete app_;
  }

  void windowsMeetInARoomOnTheServerThroughTheWizard() {
    zv::testing::message_server server;
    const QString address = QString::fromStdString(server.url());

    QString create_title, join_title;
    auto anna = Window([&](TDXPlayForm& w) {
      ChooseServerProvider(w, false);
      w.NextButton->click();
      TypeText(w.NewGameSessionName, QStringLiteral("Кухня"));
      TypeText(w.EName, QStringLiteral("Анна"));
      AnswerWith(address, QStringLiteral("1-address-question"), &create_title);
      w.NextButton->click();
    });
    QVERIFY2(anna->DXPlay1->Opened(), "the room was not made on the server");
    QCOMPARE(create_title, QStringLiteral("Сервер сообщений"));

    MyNick = ToCp1251(QStringLiteral("Борис"));
    QStringList offered;
    auto boris = Window([&](TDXPlayForm& w) {
      ChooseServerProvider(w, true);
      AnswerWith(address, QStringLiteral("2-address-question-join"), &join_title);
      w.NextButton->click();  // searches the server
      for (int i = 0; i < w.JoinGameSessionList->count(); ++i)
        offered << w.JoinGameSessionList->item(i)->text();
      const auto found =
          w.JoinGameSessionList->findItems(QStringLiteral("Кухня"), Qt::MatchExactly);
      if (found.isEmpty()) return w.CancelButton->click();
      QTest::mouseClick(w.JoinGameSessionList->viewport(), Qt::LeftButton, {},
                        w.JoinGameSessionList->visualItemRect(found.first()).center());
      // The probe of the room clicked lists its player.
      QTRY_COMPARE_WITH_TIMEOUT(w.JoinGamePlayerList->count(), 1, 10000);
      Shot(&w, QStringLiteral("3-wizard-join-page"));
      w.NextButton->click();
    });
    QCOMPARE(join_title, QStringLiteral("Сервер сообщений"));
    QCOMPARE(offered, QStringList({QStringLiteral("Кухня")}));
    QVERIFY2(boris->DXPlay1->Opened(), "the room on the server was not joined");
    QCOMPARE(FromCp1251(boris->DXPlay1->SessionName), QStringLiteral("Кухня"));

    // The greetings cross, then a line each way.
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*anna).size(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*boris).size(), 2, 10000);
    boris->Edit1->setText(QStringLiteral("Привет через сервер"));
    boris->Button1Click();
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*anna).last(), QStringLiteral("Борис > Привет через сервер"),
                              10000);
    anna->Edit1->setText(QStringLiteral("Слышу"));
    anna->Button1Click();
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*boris).last(), QStringLiteral("Анна > Слышу"), 10000);
    Shot(anna.get(), QStringLiteral("4-chat-anna"));
    Shot(boris.get(), QStringLiteral("5-chat-boris"));

    boris->Button3Click();  // leaves
    QTRY_VERIFY_WITH_TIMEOUT(anna->DXPlay1->Players.size() == 1, 10000);
    QCOMPARE(errors_, QStringList());
  }
};

QTEST_MAIN(ServerRoomTest)
#include "ServerRoom_test.moc"
