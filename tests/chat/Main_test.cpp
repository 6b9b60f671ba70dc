// The chat window driven as a user drives it, in real rooms of in-process members: the greeting
// handshake, lines to all and to one, disconnect orders, keys, and the drawn history.
#include <QtTest>

#include <QAccessible>
#include <QApplication>
#include <QTimer>
#include <QSignalSpy>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QToolTip>

#include "access/Adm.h"
#include "access/AdminOrder.h"
#include "access/Identity.h"
#include "chat/HistoryView.h"
#include "chat/Main.h"
#include "pictures/ULMes.h"
#include "pictures/ULoad.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/ImageList.h"
#include "platform/toolkit/Text.h"
#include "session/DXPlay.h"
#include "tests/session/Rooms.h"

namespace {

const QString kGreeting = QStringLiteral("Вошёл в комнату");

QStringList Lines(const TMainForm& f) {
  QStringList lines;
  const THistoryView* view = f.HistoryView();
  for (std::size_t i = 0; i < view->History().Count(); ++i)
    lines << view->RowLabel(i) + view->RowText(i);
  return lines;
}

std::uint32_t Own(const TMainForm& f) {
  return f.DXPlay1->OwnPlayer ? f.DXPlay1->OwnPlayer->ID : 0;
}

void Send(TMainForm& f, const QString& line) {
  f.Edit1->setText(line);
  f.Button1Click();
}

QImage Solid(QColor colour) {
  QImage image(68, 68, QImage::Format_RGB32);
  image.fill(colour);
  return image;
}

bool IsFace(const TMainForm& f, int x, int y) {
  return f.pb->Picture().pixelColor(x, y) == QColor(Qt::red);
}

// The first column, left to right, where two drawings of the same size differ.
int FirstDifferentColumn(const QImage& a, const QImage& b, int top, int bottom) {
  for (int x = 0; x < a.width(); ++x)
    for (int y = top; y < bottom; ++y)
      if (a.pixel(x, y) != b.pixel(x, y)) return x;
  return -1;
}

}  // namespace

class MainFormTest : public QObject {
  Q_OBJECT
  TApplication* app_ = nullptr;
  QStringList errors_;
  QTemporaryDir dir_;
  QString previous_dir_;

  std::unique_ptr<TMainForm> Member(std::function<void(TDXPlayForm&)> wizard) {
    auto f = std::make_unique<TMainForm>();
    f->DXPlay1->RunWizard = std::move(wizard);
    f->Button2Click();
    [&] { QVERIFY2(f->DXPlay1->Opened(), "the room did not open"); }();
    return f;
  }
  std::unique_ptr<TMainForm> Opener(const std::string& name, const std::string& room) {
    return Member(zv::testing::CreateRoom(room, ToCp1251(QString::fromStdString(name))));
  }
  std::unique_ptr<TMainForm> Joiner(const TMainForm& host, const std::string& name) {
    return Member(zv::testing::JoinRoom(*host.DXPlay1, ToCp1251(QString::fromStdString(name))));
  }

 private slots:
  void initTestCase() {
    app_ = new TApplication();
    app_->Title = QStringLiteral("Звенира");
    app_->ErrorBoxSink = [this](const QString& text) { errors_ << text; };
    // The administration file is read from the working directory.
    previous_dir_ = QDir::currentPath();
    QVERIFY(dir_.isValid());
    QDir::setCurrent(dir_.path());
    QFile admin(QStringLiteral("PasAdm.pwf"));
    QVERIFY(admin.open(QIODevice::WriteOnly));
    admin.write(QByteArray::fromStdString(zv::access::MakeAdminFile("secret")));
    MyFace = 1;
    MyNick = "nick";
  }
  void cleanupTestCase() {
    QDir::setCurrent(previous_dir_);
    delete app_;
  }
  void init() { errors_.clear(); }
  void cleanup() {
    QVERIFY(!app_->Terminated);
    QCOMPARE(errors_, QStringList());
  }

  // Under a modal window nothing activates the chat window: a mouse click is kept from it by
  // the window system, and an accessibility "press" on "Создать" must not open a wizard either.
  void aModalWindowRefusesAnAccessibilityPress() {
    TMainForm f;
    int wizards = 0;
    f.DXPlay1->RunWizard = [&wizards](TDXPlayForm&) { ++wizards; };
    TForm modal;
    QTimer::singleShot(0, &modal, [&] {
      QAccessibleInterface* button = QAccessible::queryAccessibleInterface(f.Button2);
      button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
      QTest::qWait(500);  // a press clicks after a short animation
      modal.Close();
    });
    modal.ShowModal();
    QCOMPARE(wizards, 0);
    QVERIFY(!app_->Terminated);
    // Without the modal window the same press opens the wizard (here: cancelled at once).
    QAccessible::queryAccessibleInterface(f.Button2)->actionInterface()->doAction(
        QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(wizards, 1);
    app_->Terminated = false;  // the cancel ended the program
  }

  // After the connection wizard the input line has the focus, not the button that opened it.
  void theInputLineHasTheFocusOnceARoomIsOpen() {
    TMainForm f;
    f.DXPlay1->RunWizard = zv::testing::CreateRoom("focus", ToCp1251(QStringLiteral("Фокус")));
    f.show();
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    QTest::mouseClick(f.Button2, Qt::LeftButton);
    QVERIFY(f.DXPlay1->Opened());
    QCOMPARE(QApplication::focusWidget(), f.Edit1);
  }

  // The program ended from the connection wizard, with no room ever open, does not run the
  // leave sequence: no "Звенира Отключение..." and no loader window on the way out.
  void endingWithoutARoomShowsNoLeaving() {
    TMainForm f;
    f.show();
    TFload loader;
    TFload* const previous = Fload;
    Fload = &loader;
    QSignalSpy captions(&f, &QWidget::windowTitleChanged);
    QTimer::singleShot(0, [] { Application->Terminate(); });
    QApplication::exec();
    Fload = previous;
    app_->Terminated = false;
    QCOMPARE(captions.count(), 0);
    QVERIFY(loader.isHidden());
  }

  void greetingHandshake() {
    auto a = Opener("Анна", "greetings");
    // The opener answers its own request, inside Open.
    QCOMPARE(Lines(*a), QStringList({"Анна > " + kGreeting}));
    auto b = Joiner(*a, "Борис");
    auto c = Joiner(*a, "Вера");
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*a).size(), 3, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*b).size(), 3, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*c).size(), 3, 5000);

    auto d = Joiner(*a, "Дима");
    QCOMPARE(Lines(*d).first(), "Дима > " + kGreeting);  // its own, before Open returned
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*d).size(), 4, 5000);
    QStringList from_members = Lines(*d).mid(1);
    from_members.sort();
    QCOMPARE(from_members,
             QStringList({"Анна > " + kGreeting, "Борис > " + kGreeting, "Вера > " + kGreeting}));
    for (TMainForm* member : {a.get(), b.get(), c.get()}) {
      QTRY_COMPARE_WITH_TIMEOUT(Lines(*member).size(), 4, 5000);
      QCOMPARE(Lines(*member).last(), "Дима > " + kGreeting);
    }
    QCoreApplication::processEvents();
    QCOMPARE(Lines(*d).size(), 4);  // one greeting from each, no more
  }

  void linesToAllAndToOne() {
    auto a = Opener("A", "lines");
    auto b = Joiner(*a, "B");
    auto c = Joiner(*a, "C");
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*a).size(), 3, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*b).size(), 3, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*c).size(), 3, 5000);

    Send(*a, QStringLiteral("Привет, ё"));
    QCOMPARE(Lines(*a).last(), QStringLiteral("A > Привет, ё"));  // own copy, inside the send
    QCOMPARE(a->Edit1->text(), QStringLiteral("Привет, ё"));      // the line stays
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*b).last(), QStringLiteral("A > Привет, ё"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*c).last(), QStringLiteral("A > Привет, ё"), 5000);

    // Private mode: the list is a snapshot of the players, own first.
    a->Button4Click();
    QVERIFY(a->PrivateMode && !a->Panel2->isHidden());
    QCOMPARE(a->ComboBox1->count(), 3);
    QCOMPARE(a->ComboBox1->itemText(0), QStringLiteral("A"));
    QCOMPARE(a->RecipientIDs.front(), Own(*a));
    const int to_b = a->ComboBox1->findText(QStringLiteral("B"));
    emit a->ComboBox1->activated(to_b);
    QCOMPARE(a->PrivateRecipient, Own(*b));
    Send(*a, QStringLiteral("только тебе"));
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*b).size(), 5, 5000);
    QCOMPARE(Lines(*b).last(), QStringLiteral("A > только тебе"));
    QCOMPARE(Lines(*a).size(), 5);

    // One's own name as recipient: nothing to the others, the line twice at home.
    emit a->ComboBox1->activated(0);
    Send(*a, QStringLiteral("себе"));
    QCOMPARE(Lines(*a).mid(5), QStringList({"A > себе", "A > себе"}));
    // A marker to all: when it arrives, anything sent before it has arrived too.
    a->Button4Click();
    QVERIFY(!a->PrivateMode && a->Panel2->isHidden());
    Send(*a, QStringLiteral("всем"));
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*c).last(), QStringLiteral("A > всем"), 5000);
    QCOMPARE(Lines(*c).size(), 5);  // greeting x3, "Привет", "всем": nothing private
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*b).size(), 6, 5000);
  }

  // A screen reader hears private mode as "Заблокировать" checked or not, and the recipient box
  // by its caption, with the chosen name as its value, its edit named too.
  void privateModeAndTheRecipientAreSpoken() {
    TMainForm f;
    QAccessibleInterface* lock = QAccessible::queryAccessibleInterface(f.Button4);
    QVERIFY(lock->state().checkable);
    QVERIFY(!lock->state().checked);
    QTest::mouseClick(f.Button4, Qt::LeftButton);
    QVERIFY(f.PrivateMode);
    QVERIFY(lock->state().checked);
    QCOMPARE(lock->text(QAccessible::Name), QStringLiteral("Заблокировать"));  // caption kept

    f.ComboBox1->addItems({QStringLiteral("Анна"), QStringLiteral("Боря")});
    f.ComboBox1->setCurrentIndex(1);
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(f.ComboBox1);
    QCOMPARE(box->role(), QAccessible::ComboBox);
    QCOMPARE(box->text(QAccessible::Name), QStringLiteral("Ник (имя)"));
    QCOMPARE(box->text(QAccessible::Value), QStringLiteral("Боря"));
    QCOMPARE(box->childCount(), 2);
    QCOMPARE(box->child(1)->object(), f.ComboBox1->lineEdit());
    QCOMPARE(box->child(1)->text(QAccessible::Name), QStringLiteral("Ник (имя)"));
    QCOMPARE(box->indexOfChild(box->child(0)), 0);

    f.Button4Click();
    QVERIFY(!f.PrivateMode);
    QVERIFY(!lock->state().checked);

    // Each action a screen reader is offered switches private mode, as a click does.
    const QStringList actions = lock->actionInterface()->actionNames();
    QVERIFY(actions.contains(QAccessibleActionInterface::toggleAction()));
    for (const QString& action : actions) {
      lock->actionInterface()->doAction(action);
      QTRY_VERIFY2(f.PrivateMode, qPrintable(action));
      QVERIFY(lock->state().checked);
      f.Button4Click();
    }
    // Under a modal window, the button neither switches nor shows itself switched.
    TForm modal;
    QTimer::singleShot(0, &modal, [&] {
      for (const QString& action : actions) lock->actionInterface()->doAction(action);
      QTest::qWait(500);  // a press clicks after a short animation
      modal.Close();
    });
    modal.ShowModal();
    QVERIFY(!f.PrivateMode);
    QVERIFY(!lock->state().checked);
  }

  void sendingWithNoRoomChangesNothing() {
    TMainForm f;
    Send(f, QStringLiteral("никому"));
    QCOMPARE(Lines(f), QStringList());
    QCOMPARE(f.Edit1->text(), QStringLiteral("никому"));
  }

  void enterSendsOnceWithOrWithoutModifiers() {
    auto a = Opener("K", "keys");
    a->Edit1->setText(QStringLiteral("x"));
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
    } presses[] = {{Qt::Key_Return, Qt::NoModifier},
                   {Qt::Key_Return, Qt::ShiftModifier},
                   {Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier},
                   {Qt::Key_Return, Qt::AltModifier}};
    int expected = 1;  // the greeting
    for (const auto& press : presses) {
      QTest::keyClick(a->Edit1, press.key, press.modifiers);
      QCOMPARE(Lines(*a).size(), ++expected);
    }
    QTest::keyClick(a->Button1, Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(Lines(*a).size(), ++expected);
    QCOMPARE(Lines(*a).last(), QStringLiteral("K > x"));
  }

  void disconnectOrderIsObeyedOnlyWhenSigned() {
    Fload = new TFload();
    auto a = Opener("A", "orders");
    auto b = Joiner(*a, "B");
    QTRY_COMPARE_WITH_TIMEOUT(Lines(*a).size(), 2, 5000);
    const zv::net::guid room = a->DXPlay1->SessionInstance();
    const std::uint32_t target = Own(*a);

    auto marker = zv::chat::MakeTextRecord(0, "B", "marker");
    const auto order = [&](std::string_view password, zv::net::guid instance, std::uint32_t to) {
      auto record = zv::chat::MakeRecord(zv::chat::mkDisconnect);
      if (!password.empty()) zv::access::SignDisconnectOrder(record, password, instance, to);
      return record;
    };
    const std::vector<zv::chat::TChatMessage> ignored = {
        zv::chat::MakeRecord(zv::chat::mkDisconnect),      // unsigned
        order("wrong", room, target),                      // another password
        order("secret", room, Own(*b)),                    // meant for another player
        order("secret", zv::net::guid::random(), target),  // another room
    };
    int lines = Lines(*a).size();
    for (const auto& record : ignored) {
      b->DXPlay1->SendData(target, record.data(), 288);
      b->DXPlay1->SendData(target, marker.data(), 288);
      ++lines;
      QTRY_COMPARE_WITH_TIMEOUT(Lines(*a).size(), lines, 5000);
      QVERIFY(a->DXPlay1->Opened());
      QCOMPARE(a->Caption(), QStringLiteral("Звенира"));
    }

    const auto obeyed = order("secret", room, target);
    b->DXPlay1->SendData(target, obeyed.data(), 288);
    QTRY_VERIFY_WITH_TIMEOUT(!a->DXPlay1->Opened(), 5000);
    QCOMPARE(a->Caption(), QStringLiteral("Звенира"));
    QCOMPARE(Fload->Label1->text(), QStringLiteral(" Отключение..."));
    QCOMPARE(Fload->Caption(), QStringLiteral(" Отключение..."));
    QCOMPARE(Fload->ProgressBar1->value(), 34);
    QVERIFY(!Fload->isVisible());
    QCOMPARE(Lines(*a).size(), lines);  // the history stays
    QTRY_COMPARE_WITH_TIMEOUT(b->DXPlay1->Players.size(), std::size_t(1), 5000);
    delete Fload;
    Fload = nullptr;
  }

  void historyRowsAndScrolling() {
    TMainForm f;
    f.ImageList1->Add(Solid(Qt::red), Qt::magenta);
    f.ImageList1->Add(Solid(Qt::red), Qt::magenta);
    QCOMPARE(f.ScrollBar1->maximum(), 100);
    // Before the first entry any position shows the background alone.
    f.ScrollBar1->setSliderPosition(50);
    QVERIFY(!IsFace(f, 44, 34));

    const struct { int entries, first; } cases[] = {{1, 0}, {6, 0}, {7, 2}, {100, 95}};
    int n = 0;
    for (const auto& c : cases) {
      for (; n < c.entries; ++n) f.AddToHistory(n % 2, "line", std::to_string(n));
      QCOMPARE(static_cast<int>(f.HistoryView()->FirstDrawn()), c.first);
      QCOMPARE(f.ScrollBar1->maximum(), n - 1);
      QVERIFY(IsFace(f, 44, 34));                               // the first row's face
      if (c.entries == 6) QVERIFY(IsFace(f, 44, 5 * 68 + 20));  // the sixth, partly cut off
    }

    // Scrolling draws from the thumb; a new entry shows the newest rows and leaves the thumb.
    f.ScrollBar1->setSliderPosition(2);
    QCOMPARE(f.HistoryView()->FirstDrawn(), std::size_t(2));
    f.AddToHistory(0, "new", "z");
    QCOMPARE(f.HistoryView()->FirstDrawn(), std::size_t(96));
    QCOMPARE(f.ScrollBar1->value(), 2);

    // A face the list lacks draws no face; label and text as usual.
    f.AddToHistory(35, "no face", "ghost");
    QVERIFY(!IsFace(f, 44, 4 * 68 + 34));
    bool white = false;
    for (int x = 88; x < 140 && !white; ++x)
      for (int y = 4 * 68 + 10; y < 4 * 68 + 30 && !white; ++y)
        white = f.pb->Picture().pixelColor(x, y) == QColor(Qt::white);
    QVERIFY(white);

    // A name of 25 characters is cut to 20.
    f.AddToHistory(0, "t", std::string(25, 'n'));
    QCOMPARE(f.HistoryView()->RowLabel(f.MessageHistory->Count() - 1), QString(20, 'n') + " > ");
  }

  // Without a mouse the history is reached by Tab, and the arrow keys scroll it.
  void theHistoryScrollsFromTheKeyboard() {
    TMainForm f;
    f.ImageList1->Add(Solid(Qt::red), Qt::magenta);
    for (int n = 0; n < 10; ++n) f.AddToHistory(0, "line", std::to_string(n));
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    f.Edit1->setFocus();
    for (int tab = 0; tab < 10 && !f.ScrollBar1->hasFocus(); ++tab)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(f.ScrollBar1->hasFocus());
    QTest::keyClick(f.ScrollBar1, Qt::Key_Down);
    QCOMPARE(f.HistoryView()->FirstDrawn(), std::size_t(1));
    QTest::keyClick(f.ScrollBar1, Qt::Key_End);
    QCOMPARE(f.HistoryView()->FirstDrawn(), std::size_t(9));
  }

  void textStartsAtTheEstimatedLabelWidth() {
    // For a 5-character name the text starts at 68 + 10 + 8 * 8 = 142.
    TMainForm with_text, without_text;
    with_text.AddToHistory(0, "\xDE", "Alice");  // "Ю"
    without_text.AddToHistory(0, "", "Alice");
    const int x = FirstDifferentColumn(with_text.pb->Picture(), without_text.pb->Picture(), 0, 68);
    QVERIFY2(x >= 142 && x <= 144, qPrintable(QString::number(x)));
  }

  void escapeMinimisesAndF1OpensTheAdministrationPanel() {
    TMainForm f;
    TFAdm panel;
    FAdm = &panel;
    f.show();
    // Both keys work from the line and from the send button.
    for (QWidget* control : {static_cast<QWidget*>(f.Edit1), static_cast<QWidget*>(f.Button1)}) {
      f.showNormal();
      QTest::keyClick(control, Qt::Key_Escape);
      QVERIFY2(f.windowState() & Qt::WindowMinimized, qPrintable(control->objectName()));
      f.showNormal();
      bool shown_modal = false;
      QTimer::singleShot(0, [&] {
        shown_modal = panel.isVisible() && QApplication::activeModalWidget() == &panel;
        panel.Close();
      });
      QTest::keyClick(control, Qt::Key_F1);  // returns when the panel closes
      QVERIFY2(shown_modal, qPrintable(control->objectName()));
    }
    FAdm = nullptr;
  }

  void longLineNoticeIsShownOnceARun() {
    TMainForm f;
    TFLMes notice;
    FLMes = &notice;
    f.show();
    int shown = 0;
    // Each showing is modal: count it and press its button, so typing can go on.
    QTimer answerer;
    answerer.setInterval(5);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
      if (QApplication::activeModalWidget() != &notice) return;
      ++shown;
      notice.Button1->click();
    });
    answerer.start();
    // The notice comes when characters x 8 (the history font's point size) pass the drawing's
    // width.
    const int first_too_long = f.pb->width() / 8 + 1;
    f.Edit1->setText(QString(first_too_long - 1, QChar(0x44F)));
    QCOMPARE(shown, 0);
    f.Edit1->setText(QString(first_too_long, QChar(0x44F)));
    QCOMPARE(shown, 1);
    QVERIFY(f.LongNoticeShown);
    f.Edit1->clear();
    f.Edit1->setText(QString(first_too_long + 40, QChar(0x44F)));
    QCOMPARE(shown, 1);
    QVERIFY(notice.isHidden());
    FLMes = nullptr;
  }

  // The top bar stands out of the window with a raised outer edge around a lowered inner one:
  // a single lowered edge drew a light line down its right end, a notch before "О программе".
  void theTopBarHasARaisedEdgeAroundALoweredOne() {
    TMainForm f;
    const QImage image = f.grab().toImage();
    const QRect bar = f.Panel1->geometry();
    const int surface = qGray(image.pixel(bar.right() + 10, 2));
    const auto gray = [&](int x, int y) { return qGray(image.pixel(x, y)); };
    QVERIFY2(gray(bar.right(), bar.center().y()) < surface,
             "the bar's right end is not shaded dark");
    QVERIFY2(gray(bar.right() - 1, bar.center().y()) > surface,
             "the inner edge's right end is not light");
    QVERIFY2(gray(bar.center().x(), bar.top()) > surface, "the bar's top is not light");
    QVERIFY2(gray(bar.center().x(), bar.top() + 1) < surface, "the inner edge's top is not dark");
  }
  void rowsAreReadableByAssistiveTechnology() {
    TMainForm f;
    f.AddToHistory(0, "\xCF\xF0\xE8\xE2\xE5\xF2", "A");  // "Привет"
    for (int i = 0; i < 9; ++i) f.AddToHistory(0, "more", "B");
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.pb);
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::List);
    QCOMPARE(list->childCount(), 10);
    QAccessibleInterface* first = list->child(0);
    QVERIFY(first);
    QCOMPARE(first->role(), QAccessible::ListItem);
    QCOMPARE(first->text(QAccessible::Name), QStringLiteral("A > Привет"));
    QVERIFY(first->state().offscreen);  // scrolled out: the view shows rows 5 to 9
    QVERIFY(!list->child(9)->state().offscreen);
    QCOMPARE(list->child(0), first);  // made once
    QCOMPARE(list->indexOfChild(first), 0);
  }
  // A line cut off at the drawing's right edge is read whole: a tooltip over its row and the
  // row's spoken name hold all of it.
  void aLineCutAtTheRightEdgeIsReadWhole() {
    TMainForm f;
    const std::string tail(180, 'z');
    f.AddToHistory(0, "short", "A");
    f.AddToHistory(0, "long " + tail + " end", "B");
    const QString whole = QStringLiteral("B > long ") + QString::fromStdString(tail) + " end";
    QVERIFY(f.pb->width() < 8 * whole.size());  // drawn, it passes the right edge
    const int row = f.HistoryView()->Geometry().row_height;
    const auto tooltip_at = [&](int y) {
      QHelpEvent help(QEvent::ToolTip, QPoint(300, y), f.pb->mapToGlobal(QPoint(300, y)));
      QApplication::sendEvent(f.pb, &help);
      return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    QCOMPARE(tooltip_at(f.pb->height() - 1), QString());  // below the last row: none
    QCOMPARE(tooltip_at(row + row / 2), whole);
    QCOMPARE(tooltip_at(row / 2), QStringLiteral("A > short"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(f.pb);
    QCOMPARE(list->child(1)->text(QAccessible::Name), whole);
  }
};

QTEST_MAIN(MainFormTest)
#include "Main_test.moc"
