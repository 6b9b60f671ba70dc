// Takes screenshots of the chat window as a user sees it: pictures loaded, a room with two
// other members, a few dozen lines, then scrolled up, then in private mode.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScrollBar>

#include "access/Identity.h"
#include "chat/HistoryView.h"
#include "chat/Main.h"
#include "pictures/About.h"
#include "pictures/ULoad.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/Text.h"
#include "tests/session/Rooms.h"

namespace {

// Runs the event loop until the condition holds or five seconds pass. It reports nothing, so on a
// timeout the caller goes on with whatever has arrived.
void WaitUntil(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// MyFace and MyNick are globals shared by all three windows in this process, so the speaker's own
// values are set before each line is sent.
void Say(TMainForm& f, std::int32_t face, const QString& nick, const QString& line) {
  MyFace = face;
  MyNick = ToCp1251(nick);
  f.Edit1->setText(line);
  f.Button1Click();
}

}  // namespace

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  if (argc < 3) return 2;
  // Made absolute before the current folder changes below; otherwise a relative output path would
  // end up under the folder in argv[1].
  const QString out = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
  QDir::setCurrent(QString::fromLocal8Bit(argv[1]));
  TApplication application;
  application.Title = QStringLiteral("Звенира");

  Application->CreateForm(MainForm);
  Application->CreateForm(Fload);
  Application->CreateForm(FAbout);
  // The loader is given its targets in the other two forms first, so both must exist before
  // LoadPictures runs.
  Fload->Faces = MainForm->ImageList1;
  Fload->AboutPicture = FAbout->Image1;
  Fload->Background = MainForm->Image1;
  Fload->LoadPictures();

  MainForm->Show();
  MainForm->DXPlay1->RunWizard =
      zv::testing::CreateRoom(ToCp1251(QStringLiteral("Кухня")), ToCp1251(QStringLiteral("Анна")));
  // The face is set before each window enters the room, and the host enters first because the
  // other two join through its DXPlay1.
  MyFace = 4;
  MainForm->Button2Click();
  TMainForm boris, vera;
  MyFace = 11;
  boris.DXPlay1->RunWizard =
      zv::testing::JoinRoom(*MainForm->DXPlay1, ToCp1251(QStringLiteral("Борис")));
  boris.Button2Click();
  MyFace = 23;
  vera.DXPlay1->RunWizard =
      zv::testing::JoinRoom(*MainForm->DXPlay1, ToCp1251(QStringLiteral("Вера")));
  vera.Button2Click();
  // Three entries must be in the history before anyone speaks; the later wait counts on from them.
  WaitUntil([] { return MainForm->MessageHistory->Count() >= 3; });

  const QStringList lines = {"Всем привет!",
                             "Кто идёт обедать?",
                             "Я иду, через пять минут",
                             "Возьмите мне пирожок с капустой",
                             "Хорошо",
                             "А где Дима?",
                             "Дима сегодня дома",
                             "Ладно, тогда втроём",
                             "Строка подлиннее, чтобы посмотреть, как текст уходит за правый край "
                             "окна истории и обрезается там без переноса на следующую строку",
                             "Ок"};
  int said = 0;
  for (int round = 0; round < 4; ++round)
    for (const QString& line : lines) {
      TMainForm& who = (said % 3 == 0) ? *MainForm : (said % 3 == 1 ? boris : vera);
      const std::int32_t face = (said % 3 == 0) ? 4 : (said % 3 == 1 ? 11 : 23);
      const QString nick = (said % 3 == 0) ? "Анна" : (said % 3 == 1 ? "Борис" : "Вера");
      Say(who, face, nick, line);
      ++said;
    }
  // Four rounds of ten lines make 40, so this waits for 43 entries in the host's window, including
  // lines that came over the network from the other two.
  WaitUntil([&] { return MainForm->MessageHistory->Count() >= std::size_t(3 + said); });
  QCoreApplication::processEvents();
  MainForm->grab().save(out + "/chat-history.png");

  MainForm->ScrollBar1->setSliderPosition(3);  // the user drags the thumb near the top
  QCoreApplication::processEvents();
  MainForm->grab().save(out + "/chat-scrolled-up.png");

  MainForm->Button4Click();
  MainForm->ComboBox1->setCurrentIndex(1);
  // Qt emits activated only when a user picks an item, not on setCurrentIndex, so the signal is
  // sent by hand to run the window's handler.
  emit MainForm->ComboBox1->activated(1);
  QCoreApplication::processEvents();
  MainForm->grab().save(out + "/chat-private-mode.png");
  return 0;
}
