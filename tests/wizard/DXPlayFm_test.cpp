// The connection wizard driven as a user drives it, against real rooms hosted in this process.
#include <functional>
#include <memory>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QAccessible>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "access/Identity.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/Text.h"
#include "session/AddressPrompt.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"
#include "session/RoomSteps.h"
#include "tests/wizard/WizardFixture.h"
#include "pictures/UFind.h"

using namespace wizard_testing;

namespace {

// Records whether the search window was on screen with its animation running at any moment
// while it watches (timers go on while the wizard waits for the engine).
class SearchWindowWatch {
 public:
  // Polls every 5 ms from the event loop, so it sees the window only while the wizard's wait lets
  // events run. It needs the window and the animation at the same moment; one without the other
  // does not count.
  SearchWindowWatch() {
    poll_.setInterval(5);
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      if (FFind && FFind->isVisible() && FFind->Animate1->Active()) seen_ = true;
    });
    poll_.start();
  }
  bool Seen() const { return seen_; }
  // Here either one is enough, unlike in the poll: after a search, a hidden window whose animation
  // still runs also counts as left on.
  static bool ShownNow() { return FFind && (FFind->isVisible() || FFind->Animate1->Active()); }

 private:
  QTimer poll_;
  bool seen_ = false;
};

QStringList Items(const QListWidget* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// Clicks the middle of the item's rectangle in the viewport, so the list goes through its real
// mouse handling and not just a change of row. A missing item fails the test but returns only from
// this helper; the caller runs on.
void ClickItem(QListWidget* list, const QString& text) {
  const auto found = list->findItems(text, Qt::MatchExactly);
  QVERIFY2(!found.isEmpty(), qPrintable(text));
  const QRect place = list->visualItemRect(found.first());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
}

}  // namespace

// The two rooms are hosted once for the whole run, while the component and the wizard are made
// anew for each test. Tests that compare the whole room list rely on these two being the only
// lasting rooms, so a further room must live in a local variable of its test.
class WizardTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TApplication> app_;
  // Collects the texts that would go to error boxes; it is emptied before each test, so a test can
  // compare it with exactly what it expects.
  QStringList errors_;
  // Shared by the hosted rooms and the component, because a search finds a room only when both use
  // the same discovery port.
  zv::net::options options_;
  HostedRoom living_room_, kitchen_;
  std::unique_ptr<TDXPlay> component_;
  // Holds a plain pointer to the component, so it is declared after component_ and goes first.
  std::unique_ptr<TDXPlayForm> wizard_;

  // A new wizard for the component, shown (not modally) as Open would show it.
  TDXPlayForm& NewWizard() {
    // The new form is built before the assignment frees the previous one, so tests that call this
    // in a loop have two wizards alive for a moment.
    wizard_ = std::make_unique<TDXPlayForm>();
    wizard_->SessionComponent = component_.get();
    wizard_->Show();
    return *wizard_;
  }

  // Open of the session component, with the wizard shown modally and driven by `drive` from
  // inside its modal loop.
  void OpenDriving(std::function<void(TDXPlayForm&)> drive) {
    // The zero timer fires only once the loop of ShowModal runs, so the steps meet a wizard that
    // is already modal. They must complete or close it, or Open does not return. With the wizard
    // as context, the call is dropped if the wizard goes first.
    component_->RunWizard = [drive](TDXPlayForm& wizard) {
      QTimer::singleShot(0, &wizard, [&wizard, drive] { drive(wizard); });
      wizard.ShowModal();
    };
    component_->Open();
  }

 private slots:
  void initTestCase() {
    // Made first, since the lines below already use the global Application.
    app_ = std::make_unique<TApplication>();
    Application->ErrorBoxSink = [this](const QString& text) { errors_ << text; };
    FFind = new TFFind();
    MyNick = ToCp1251(QStringLiteral("Тестер"));
    options_ = TestOptions();
    // The second player has an empty name on purpose: the probe test checks that such a player is
    // counted in the room but not listed.
    living_room_ =
        HostRoom(options_, QStringLiteral("Гостиная"), {QStringLiteral("Аня"), QString()});
    kitchen_ = HostRoom(options_, QStringLiteral("Кухня"), {QStringLiteral("Борис")});
    // HostRoom reports a failure by a room without members, so this stops the run before tests
    // look for rooms that do not exist.
    QVERIFY(!living_room_.members.empty() && !kitchen_.members.empty());
  }

  void cleanupTestCase() {
    delete FFind;
    // The watch tests this pointer before it uses it, so it must not keep the address of the
    // deleted window.
    FFind = nullptr;
    living_room_ = {};
    kitchen_ = {};
  }

  void init() {
    errors_.clear();
    component_ = std::make_unique<TDXPlay>();
    component_->Options = options_;
  }

  void cleanup() {
    // The wizard goes before the component it points to.
    wizard_.reset();
    component_.reset();
  }

  void startsOnProviderPageWithNothingChosen() {
    TDXPlayForm& w = NewWizard();
    QCOMPARE(w.windowTitle(), QStringLiteral("Setting of communication"));
    QCOMPARE(w.size(), QSize(586, 282));
    QCOMPARE(w.ActivePage(), QStringLiteral("SelectProvider"));
    QCOMPARE(Items(w.ProviderList).size(), static_cast<qsizetype>(component_->Providers().size()));
    QVERIFY(!w.BackButton->isEnabled());
    QVERIFY(!w.NextButton->isEnabled());
    QCOMPARE(w.NextButton->text(), QStringLiteral("Next >"));
    QVERIFY(w.NewGame->isChecked());
    QVERIFY(!w.JoinGamePlayerList->isEnabled());
    QVERIFY(!w.JoinGameGetPlayerListTimer->isActive());
    QCOMPARE(w.JoinGameGetPlayerListTimer->interval(), 2000);
    QVERIFY(!w.Connection);
    QCOMPARE(w.Tag, 0);
    // Each control that can take the focus must have a name for a screen reader; when one has
    // none, its object name is given as the message.
    for (QWidget* control : w.findChildren<QWidget*>())
      if (control->focusPolicy() != Qt::NoFocus)
        QVERIFY2(!QAccessible::queryAccessibleInterface(control)->text(QAccessible::Name).isEmpty(),
                 qPrintable(control->objectName()));
  }

  // Each row gets a wizard of its own, is brought to its page and, where it has a setup, changed
  // by it; then the two buttons and the caption are compared. On the page for a new room, Next
  // needs both fields filled; on the join page it needs a chosen room.
  void pageRule() {
    using Setup = std::function<void(TDXPlayForm&)>;
    const auto typeRoom = [](TDXPlayForm& w) {
      TypeText(w.NewGameSessionName, QStringLiteral("Зал"));
    };
    const auto typeName = [](TDXPlayForm& w) { TypeText(w.EName, QStringLiteral("Вася")); };
    // The player name is typed last, so the row that uses this alone also shows that typing there
    // can enable Next, not only typing in the room name.
    const auto typeBoth = [=](TDXPlayForm& w) { typeRoom(w), typeName(w); };
    struct Case {
      const char* name;
      const char* page;
      Setup setup;
      bool back, next;
      const char* caption;
    } cases[] = {
        {"no provider", "SelectProvider", {}, false, false, "Next >"},
        {"provider by mouse", "SelectProvider",
         [](TDXPlayForm& w) { ClickItem(w.ProviderList, w.ProviderList->item(0)->text()); }, false,
         true, "Next >"},
        {"provider by keys", "SelectProvider",
         [](TDXPlayForm& w) {
           w.ProviderList->setFocus();
           QTest::keyClick(w.ProviderList, Qt::Key_Down);
         },
         false, true, "Next >"},
        {"room type", "SessionType", {}, true, true, "Next >"},
        {"new room, both empty", "SessionNew", {}, true, false, "Complete"},
        {"new room, room name only", "SessionNew", typeRoom, true, false, "Complete"},
        {"new room, player name only", "SessionNew", typeName, true, false, "Complete"},
        {"new room, both", "SessionNew", typeBoth, true, true, "Complete"},
        // Emptying the player name leaves Next as it was until the room name changes.
        {"new room, player name emptied", "SessionNew",
         [=](TDXPlayForm& w) { typeBoth(w), w.EName->clear(); }, true, true, "Complete"},
        {"new room, player name emptied, room name changed", "SessionNew",
         [=](TDXPlayForm& w) {
           // The extra letter turns "Зал" into "Залы". That change makes the wizard look at both
           // fields again, and it now finds the player name empty.
           typeBoth(w), w.EName->clear();
           TypeText(w.NewGameSessionName, QStringLiteral("ы"));
         },
         true, false, "Complete"},
        {"join, no room chosen", "SessionJoin", {}, true, false, "Complete"},
        {"join, room chosen", "SessionJoin",
         [](TDXPlayForm& w) { ClickItem(w.JoinGameSessionList, QStringLiteral("Кухня")); }, true,
         true, "Complete"},
    };
    for (const Case& c : cases) {
      TDXPlayForm& w = NewWizard();
      // The wizard already starts on the provider page, and GoToPage goes at least one page beyond
      // it.
      if (QLatin1String(c.page) != QLatin1String("SelectProvider")) GoToPage(w, c.page);
      QCOMPARE(w.ActivePage(), QString::fromLatin1(c.page));
      if (c.setup) c.setup(w);
      QVERIFY2(w.BackButton->isEnabled() == c.back, c.name);
      QVERIFY2(w.NextButton->isEnabled() == c.next, c.name);
      QVERIFY2(w.NextButton->text() == QLatin1String(c.caption), c.name);
    }
    QCOMPARE(errors_, QStringList());
  }

  void createsRoomByEnterInRoomName_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("created");
    QTest::newRow("short") << QStringLiteral("Комната 1") << QStringLiteral("Комната 1");
    // U+044F takes one byte in code page 1251, so 1100 letters are 1100 bytes and a limit of 1023
    // bytes leaves 1023 letters.
    QTest::newRow("longer than 1023 bytes")
        << QString(1100, QChar(0x044F)) << QString(1023, QChar(0x044F));
  }

  void createsRoomByEnterInRoomName() {
    QFETCH(QString, typed);
    QFETCH(QString, created);
    TDXPlayForm& w = NewWizard();
    GoToPage(w, QStringLiteral("SessionNew"));
    w.NewGameSessionName->setText(typed);
    TypeText(w.EName, QStringLiteral("Вася"));
    QTest::keyClick(w.EName, Qt::Key_Return);  // Enter in the player name does nothing
    QCOMPARE(w.Tag, 0);
    QVERIFY(w.isVisible());

    // Enter in the room name works like a click on Complete: the room is created, Tag becomes 1
    // and the wizard hides.
    QTest::keyClick(w.NewGameSessionName, Qt::Key_Return);
    QCOMPARE(errors_, QStringList());
    QCOMPARE(w.Tag, 1);
    QVERIFY(!w.isVisible());
    QCOMPARE(FromCp1251(w.PlayerName), QStringLiteral("Вася"));
    QCOMPARE(FromCp1251(w.SessionName), created);
    QCOMPARE(FromCp1251(w.ProviderName), w.ProviderList->item(0)->text());
    QVERIFY(w.Connection && w.Connection->room());
    // The shortened name must be the one the room really got, not only the one the form reports.
    QCOMPARE(FromCp1251(w.Connection->room()->name), created);
  }

  void joinsARoomFoundBySearch() {
    TDXPlayForm& w = NewWizard();
    // Made before the page change, since the search runs inside the last Next click of GoToPage
    // and is over when that returns.
    SearchWindowWatch watch;
    GoToPage(w, QStringLiteral("SessionJoin"));
    QVERIFY(watch.Seen());
    QVERIFY(!SearchWindowWatch::ShownNow());
    QCOMPARE(w.ActivePage(), QStringLiteral("SessionJoin"));
    QStringList rooms = Items(w.JoinGameSessionList);
    // Rooms are listed as their answers come in, in no fixed order, so the names are sorted before
    // they are compared.
    rooms.sort();
    QCOMPARE(rooms, QStringList({QStringLiteral("Гостиная"), QStringLiteral("Кухня")}));
    QCOMPARE(w.FoundRooms().size(), static_cast<std::size_t>(w.JoinGameSessionList->count()));

    ClickItem(w.JoinGameSessionList, QStringLiteral("Гостиная"));
    QTest::keyClick(w.JoinGameSessionList, Qt::Key_Return);  // Enter in the list completes
    QCOMPARE(errors_, QStringList());
    QCOMPARE(w.Tag, 1);
    // The probe that the click set going must not look in later and leave the joined room.
    QVERIFY(!w.JoinGameGetPlayerListTimer->isActive());
    QVERIFY(!w.isVisible());
    QCOMPARE(FromCp1251(w.SessionName), QStringLiteral("Гостиная"));
    QCOMPARE(w.PlayerName, MyNick);  // a joining user enters under the log-in nick
    QVERIFY(w.Connection && w.Connection->room());
    // The instance id shows that the chosen room itself was joined; a name alone would not tell
    // two rooms apart.
    QCOMPARE(w.Connection->room()->instance, living_room_.instance);
  }

  void probeListsPlayersOfTheRoomClickedLast() {
    TDXPlayForm& w = NewWizard();
    GoToPage(w, QStringLiteral("SessionJoin"));
    // Counts the timer's ends: four choices in quick succession must lead to one probe, because
    // each choice starts the wait again.
    QSignalSpy probes(w.JoinGameGetPlayerListTimer, &QTimer::timeout);
    for (const char* room : {"Кухня", "Гостиная", "Кухня"})
      ClickItem(w.JoinGameSessionList, QString::fromUtf8(room));
    // The last move, to the other room, by keys.
    const bool kitchen_first = w.JoinGameSessionList->item(0)->text() == QStringLiteral("Кухня");
    // The clicks end on "Кухня", and the list order depends on which room answered first. The
    // arrow must therefore point towards the other row: Down when "Кухня" is row 0, else Up.
    QTest::keyClick(w.JoinGameSessionList, kitchen_first ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(w.JoinGameSessionList->selectedItems().value(0)->text(), QStringLiteral("Гостиная"));
    QCOMPARE(w.JoinGamePlayerList->count(), 0);  // nothing until the probe
    QTRY_COMPARE_WITH_TIMEOUT(probes.count(), 1, 10000);
    QVERIFY(!w.JoinGameGetPlayerListTimer->isActive());  // one shot: no second probe follows
    // The nameless player is left out; the probe itself never became a player.
    QCOMPARE(Items(w.JoinGamePlayerList), QStringList({QStringLiteral("Аня")}));
    // The two are "Аня" and the nameless player. A probe still in the room as a player would make
    // it three.
    QCOMPARE(living_room_.members.front()->room()->players, 2u);
    QCOMPARE(errors_, QStringList());

    // The probe left the room again: the same connection can still join it.
    w.NextButton->click();
    QCOMPARE(errors_, QStringList());
    QCOMPARE(w.Tag, 1);
  }

  // The probe waits the full 2000 ms after the last click, wherever the click falls in the
  // clock's second (a coarse timer rounds its end to a whole second, up to 5 % early).
  void probeWaitsTheFullTime() {
    TDXPlayForm& w = NewWizard();
    GoToPage(w, QStringLiteral("SessionJoin"));
    QElapsedTimer since_click;
    qint64 waited = -1;
    connect(w.JoinGameGetPlayerListTimer, &QTimer::timeout, this,
            [&] { waited = since_click.elapsed(); });
    // The offsets spread the clicks over the second. With the click at 40 ms, 2000 ms end at 2040;
    // a coarse timer could pull that back to the full second at 2000, a wait of only 1960 ms.
    for (const int offset : {40, 290, 540, 790}) {
      // Click when the monotonic clock stands `offset` ms past a whole second.
      while (QDeadlineTimer::current().deadline() % 1000 != offset) QThread::usleep(200);
      // Reset before the click, so the value from the round before cannot satisfy the wait below.
      waited = -1;
      since_click.start();
      ClickItem(w.JoinGameSessionList, QStringLiteral("Кухня"));
      QTRY_VERIFY_WITH_TIMEOUT(waited >= 0, 10000);
      QVERIFY2(waited >= 2000, qPrintable(QStringLiteral("the probe ran after %1 ms").arg(waited)));
      // Without this the room would stay selected, and the next round's click on it would not be a
      // new choice.
      w.JoinGameSessionList->clearSelection();
    }
  }

  // What a screen reader and the keyboard get: Next is spoken by the caption it shows, and each
  // room page starts in its own control, not on Cancel.
  void nextIsSpokenByItsCaptionAndPagesTakeTheFocus() {
    TDXPlayForm& w = NewWizard();
    w.activateWindow();
    // The focus checks need an active window, and activation comes from the window system some
    // time after the request.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    const auto spoken = [](QWidget* b) {
      return QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name);
    };
    QCOMPARE(spoken(w.NextButton), QStringLiteral("Next >"));
    // As a keyboard user goes on: with the focus on Next, pressed again and again.
    w.NextButton->setFocus();
    GoToPage(w, QStringLiteral("SessionNew"));
    QCOMPARE(w.NextButton->text(), QStringLiteral("Complete"));
    QCOMPARE(spoken(w.NextButton), QStringLiteral("Complete"));
    QCOMPARE(w.focusWidget(), w.NewGameSessionName);
    w.BackButton->click();
    QCOMPARE(spoken(w.NextButton), QStringLiteral("Next >"));
    // The second Back reaches the provider page, where GoToPage has to begin.
    w.BackButton->click();
    w.NextButton->setFocus();
    GoToPage(w, QStringLiteral("SessionJoin"));
    QCOMPARE(spoken(w.NextButton), QStringLiteral("Complete"));
    QCOMPARE(w.focusWidget(), w.JoinGameSessionList);
    QCOMPARE(spoken(w.BackButton), QStringLiteral("< Back"));
  }

  void backReleasesConnectionAndNextMakesANewOne_data() {
    QTest::addColumn<QString>("page");
    QTest::newRow("new room") << QStringLiteral("SessionNew");
    QTest::newRow("join") << QStringLiteral("SessionJoin");
  }

  void backReleasesConnectionAndNextMakesANewOne() {
    QFETCH(QString, page);
    TDXPlayForm& w = NewWizard();
    GoToPage(w, page);
    // The click sets the probe's timer going, so the check below proves that Back stops it and
    // does not merely find it idle.
    if (page == QLatin1String("SessionJoin"))
      ClickItem(w.JoinGameSessionList, QStringLiteral("Кухня"));
    w.BackButton->click();
    QCOMPARE(w.ActivePage(), QStringLiteral("SessionType"));
    QVERIFY(!w.Connection);
    QVERIFY(!w.JoinGameGetPlayerListTimer->isActive());
    // The choice between new and join survives Back, so one Next leads to the same page again, now
    // with a new connection.
    w.NextButton->click();
    QCOMPARE(w.ActivePage(), page);
    QVERIFY(w.Connection);

    QCOMPARE(errors_, QStringList());
  }

  void backToProvidersKeepsConnectionUntilNextReplacesIt() {
    TDXPlayForm& w = NewWizard();
    GoToPage(w, QStringLiteral("SessionType"));
    const zv::net::session* earlier = w.Connection.get();
    w.BackButton->click();
    QCOMPARE(w.ActivePage(), QStringLiteral("SelectProvider"));
    QCOMPARE(w.Connection.get(), earlier);
    w.NextButton->click();  // the old one is released only after the new one stands
    // Comparing addresses proves a new object only because the old one still lives while the new
    // one is made; had it been freed first, the new one could have got the same address.
    QVERIFY(w.Connection && w.Connection.get() != earlier);
    QCOMPARE(errors_, QStringList());
  }

  void failedJoinShowsMessageStaysAndRetries() {
    // The limit of two leaves one free place beside the host's "Гена".
    HostedRoom full = HostRoom(options_, QStringLiteral("Тесная"), {QStringLiteral("Гена")}, 2);
    QVERIFY(!full.members.empty());
    TDXPlayForm& w = NewWizard();
    GoToPage(w, QStringLiteral("SessionJoin"));
    // Filled only after the search, so the list still offers a room that can no longer be entered.
    QVERIFY(JoinRoom(full, options_, QStringLiteral("Дина")));  // now the room is full
    ClickItem(w.JoinGameSessionList, QStringLiteral("Тесная"));
    w.NextButton->click();
    QCOMPARE(errors_, QStringList({QStringLiteral("Session Тесная cannot be opened.")}));
    QCOMPARE(w.ActivePage(), QStringLiteral("SessionJoin"));
    QVERIFY(w.isVisible());
    // The failed attempt also drops its connection, so the next Complete has to make one.
    QVERIFY(!w.Connection);
    QCOMPARE(w.Tag, 0);

    full.members.pop_back();  // a place comes free
    // The host learns of the departure with some delay. Trying again before its count is down to 1
    // could meet a room that is still full.
    QTRY_COMPARE_WITH_TIMEOUT(full.members.front()->room()->players, 1u, 5000);
    w.NextButton->click();  // a second Complete tries again, with a new connection
    // Still the one message from the first attempt: the second added none.
    QCOMPARE(errors_.size(), 1);
    QCOMPARE(w.Tag, 1);
    QVERIFY(w.Connection && w.Connection->room());
    QCOMPARE(w.Connection->room()->instance, full.instance);
  }

  void secondSearchListsOnlyTheRoomsFoundNow() {
    HostedRoom passing = HostRoom(options_, QStringLiteral("Проходная"), {QStringLiteral("Ия")});
    TDXPlayForm& w = NewWizard();
    GoToPage(w, QStringLiteral("SessionJoin"));
    QVERIFY(Items(w.JoinGameSessionList).contains(QStringLiteral("Проходная")));
    // Letting go of the only member ends the room, so the next search gets no answer from it.
    passing = {};
    w.BackButton->click();
    w.NextButton->click();
    QCOMPARE(w.ActivePage(), QStringLiteral("SessionJoin"));
    QVERIFY(!Items(w.JoinGameSessionList).contains(QStringLiteral("Проходная")));
    // Rows and found rooms must match one to one. Were the earlier results kept, the second search
    // would leave more rooms than rows.
    QCOMPARE(w.FoundRooms().size(), static_cast<std::size_t>(w.JoinGameSessionList->count()));
    for (const auto& room : w.FoundRooms()) QVERIFY(!(room.instance == zv::net::guid{}));
  }

  void addressQuestion_data() {
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("address");
    // The page the wizard stands on afterwards: an answer that can be searched leads on to the
    // join page, while a cancelled or failed search stays where it was. Only the failure brings a
    // message.
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("error");
    QTest::newRow("this computer")
        << true << QStringLiteral("127.0.0.1") << QStringLiteral("SessionJoin") << QString();
    QTest::newRow("empty: the whole LAN")
        << true << QString() << QStringLiteral("SessionJoin") << QString();
    QTest::newRow("cancelled") << false << QString() << QStringLiteral("SessionType") << QString();
    // The ending .invalid is reserved and never resolves, so this row fails in the same way on any
    // network.
    QTest::newRow("unknown host") << true << QStringLiteral("no-such-host.invalid")
                                  << QStringLiteral("SessionType")
                                  << QStringLiteral("Session list cannot be acquired.");
  }

  void addressQuestion() {
    QFETCH(bool, answer);
    QFETCH(QString, address);
    QFETCH(QString, page);
    QFETCH(QString, error);
    TDXPlayForm& w = NewWizard();
    // This test needs the provider that asks for an address before it searches, the second one in
    // the library's list.
    ClickItem(w.ProviderList, QString::fromStdString(zv::net::providers().at(1).name));
    w.NextButton->click();
    w.JoinGame->click();
    QString title;
    // Armed before the Next click, because that click does not return until the question is
    // answered.
    AnswerAddressQuestion([&](QWidget* shown) {
      auto* prompt = static_cast<TAddressPrompt*>(shown);
      title = prompt->windowTitle();
      if (!answer) return prompt->CancelButton->click();
      TypeText(prompt->Edit1, address);
      prompt->OkButton->click();
    });
    w.NextButton->click();
    // The title is taken inside the answer, so it would be empty here if the question had never
    // come up.
    QCOMPARE(title, QStringLiteral("Поиск комнат"));
    QCOMPARE(w.ActivePage(), page);
    QCOMPARE(errors_, error.isEmpty() ? QStringList() : QStringList({error}));
    QVERIFY(!SearchWindowWatch::ShownNow());
    // Asked by unicast, a computer answers for one of the rooms it hosts.
    if (page == QLatin1String("SessionJoin")) QVERIFY(w.JoinGameSessionList->count() > 0);
  }

  void openEndsWithoutRoom_data() {
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel") << 0;
    QTest::newRow("Esc") << 1;
    QTest::newRow("close box") << 2;
  }

  void openEndsWithoutRoom() {
    QFETCH(int, how);
    // Both are noted while the wizard still exists, since Open frees it before the checks below
    // run.
    bool hidden = false;
    int tag = -1;
    // A room name is typed but nothing is completed. Each of the three ways out must hide the
    // wizard with Tag 0, and Open must then throw EAbort instead of returning without a room.
    QVERIFY_THROWS_EXCEPTION(EAbort, OpenDriving([&](TDXPlayForm& w) {
                               GoToPage(w, QStringLiteral("SessionNew"));
                               TypeText(w.NewGameSessionName, QStringLiteral("Зал"));
                               if (how == 0) w.CancelButton->click();
                               if (how == 1) QTest::keyClick(w.NewGameSessionName, Qt::Key_Escape);
                               if (how == 2) w.close();
                               hidden = !w.isVisible();
                               tag = w.Tag;
                             }));
    QVERIFY(hidden);
    QCOMPARE(tag, 0);
    QVERIFY(!component_->Opened());
    QCOMPARE(errors_, QStringList());
  }

  // A created room is entered under the name typed in the wizard, a joined one under the log-in
  // nick.
  void openCompletesWithThePlayerName_data() {
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("player");
    QTest::addColumn<QString>("room");
    QTest::newRow("create") << true << QStringLiteral("Вася") << QStringLiteral("Новая");
    QTest::newRow("join") << false << QStringLiteral("Тестер") << QStringLiteral("Кухня");
  }

  void openCompletesWithThePlayerName() {
    QFETCH(bool, create);
    QFETCH(QString, player);
    QFETCH(QString, room);
    OpenDriving([&](TDXPlayForm& w) {
      GoToPage(w, create ? QStringLiteral("SessionNew") : QStringLiteral("SessionJoin"));
      if (create) {
        TypeText(w.NewGameSessionName, room);
        TypeText(w.EName, player);
      } else {
        ClickItem(w.JoinGameSessionList, room);
      }
      w.NextButton->click();
    });
    QVERIFY(component_->Opened());
    QCOMPARE(FromCp1251(component_->OwnPlayer->Name), player);
    QCOMPARE(FromCp1251(component_->SessionName), room);
    component_->Close();
    QCOMPARE(errors_, QStringList());
  }

  // The steps' own failures: what the wizard turns into its messages or passes over silently.
  void roomStepFailures() {
    // One random id serves both as a provider and as a room that nobody has.
    const zv::net::guid unknown = zv::net::guid::random();
    try {
      RoomSteps::NewConnection(unknown, options_);
      QFAIL("a connection for an unknown provider");
    } catch (const EDXPlayError& e) {
      QCOMPARE(e.Message(), QStringLiteral("DirectPlay cannot be initialized"));
    }
    // Eight hex digits are only the first group of a GUID, so the text must be refused and not
    // filled up.
    QVERIFY_THROWS_EXCEPTION(EDXPlayError, RoomSteps::ApplicationGuid(QStringLiteral("90BC04A3")));
    const zv::net::guid application = RoomSteps::ApplicationGuid(component_->GUID);

    // A probe that cannot make its connection, or finds no such room, lists nobody, and a
    // connection it was given is left closed and usable.
    QVERIFY(RoomSteps::ProbePlayers(nullptr, unknown, options_, application, living_room_.instance)
                .empty());
    auto connection = RoomSteps::NewConnection(zv::net::lan_provider_id, options_);
    QVERIFY(RoomSteps::ProbePlayers(connection.get(), {}, options_, application, unknown).empty());
    QVERIFY(!connection->room());
    const auto names =
        RoomSteps::ProbePlayers(connection.get(), {}, options_, application, kitchen_.instance);
    // The connection that has just failed to find a room still serves for this probe, and the
    // player's name comes back in code page 1251.
    QCOMPARE(names, std::vector<std::string>{ToCp1251(QStringLiteral("Борис"))});
    QVERIFY(!connection->room());
  }

  // Open makes and frees a wizard every time: many in a row leave nothing behind.
  void manyWizardsComeAndGo() {
    for (int i = 0; i < 20; ++i) {
      TDXPlayForm& w = NewWizard();
      // Odd rounds stop on the type page and even ones go on to the new room page, so wizards are
      // freed from both, each still holding its connection.
      GoToPage(w, i % 2 ? QStringLiteral("SessionType") : QStringLiteral("SessionNew"));
      QVERIFY(w.Connection);
    }
    // Frees the last wizard before the errors are compared, so that a message raised while it goes
    // is caught too.
    wizard_.reset();
    QCOMPARE(errors_, QStringList());
  }
};

QTEST_MAIN(WizardTest)
#include "DXPlayFm_test.moc"
