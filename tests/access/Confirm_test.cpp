// The log-in and registration wizard, driven as a user drives it: keys into its edits and
// clicks on its buttons.
#include <cstring>

#include <QPointer>
#include <QAccessible>
#include <QtTest>

#include "access/Confirm.h"
#include "access/Identity.h"
#include "access/PasswordFiles.h"
#include "access/Passwords.h"
#include "pictures/ULoad.h"
#include "session/DXPlay.h"
#include "platform/toolkit/Application.h"
#include "tests/access/Folder.h"
#include "tests/access/Keys.h"
#include "tests/support/FileSizeLimit.h"

namespace {

// Windows-1251: the passwords of the folder.
const std::string kEntry = "\xE2\xF5\xEE\xE4";                   // "вход"
// The last letter is the Cyrillic А (byte C0), not the Latin A it looks like. It lets the tests
// show that Latin case is ignored while Cyrillic case counts.
const std::string kReg = "Reg\xC0";                              // "RegА"
const std::string kNickA = "Anna", kNickB = "\xC1\xEE\xF0\xFF";  // "Боря"

using namespace zv::testing;

}  // namespace

// Drives TFCon through its notebook pages: 0 entry password, 1 nick and its password, 2
// registration password, 3 new nick, 4 face. Logging in goes 0, 1, 4 and registering goes 2, 3,
// and both end by closing the wizard, which then destroys itself. The results come out through the
// globals MyNick and MyFace and, when a session is attached, its Options.key. init() therefore
// resets the globals and writes the password files before it makes the wizard, whose constructor
// reads them.
class ConfirmTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    application_ = new TApplication;
    Application->ErrorBoxSink = [this](const QString& text) { errors_ << text; };
    // Fload is shared by all tests and keeps bare pointers to the fixture's images. Its Faces are
    // set in init(), since each test has its own list.
    Fload = new TFload;
    Fload->AboutPicture = &about_;
    Fload->Background = &background_;
  }
  void cleanupTestCase() {
    delete Fload;
    delete application_;
  }

  void init() {
    folder_ = std::make_unique<TTestFolder>();
    // The entry password scrambled (old form), the registration password hashed; the nick
    // file holds a scrambled pair and a hashed one, LF-only line ends.
    folder_->Write("PasE.pwf", zv::access::EncodeLine(zv::access::ExtrStr(kEntry)) + "\r\n");
    folder_->Write("PasRN.pwf", zv::access::HashPassword(kReg) + "\r\n");
    // Anna has "pw" and Боря has the single letter "д" (byte E4), in the order nick, password,
    // nick, password. LogInRoad relies on that letter being lower case.
    folder_->Write("Pas.pwf", zv::access::ExtrStr(kNickA) + "\n" + zv::access::ExtrStr("pw") +
                                  "\n" + zv::access::ExtrStr(kNickB) + "\n" +
                                  zv::access::HashPassword("\xE4") + "\n");
    folder_->Write("PasAdm.pwf", "");
    folder_->WriteFaces(35);
    MyNick.clear();
    MyFace = 0;
    Application->Terminated = false;
    errors_.clear();
    faces_ = std::make_unique<TImageList>(32, 32);
    Fload->Faces = faces_.get();
    // Made only now, because the constructor reads the password files and sets
    // Application->Terminated when one is missing.
    wizard_ = new TFCon;
    wizard_->Faces = faces_.get();
    wizard_->Show();
  }
  void cleanup() {
    // The pointer is null by now if the wizard finished and destroyed itself, and deleting null
    // does nothing.
    delete wizard_.data();
    faces_.reset();
    folder_.reset();
  }

  void OpensOnTheEntryPageWithTheNicksListed() {
    QCOMPARE(wizard_->Notebook1->currentIndex(), 0);
    QCOMPARE(wizard_->ListBox1->count(), 2);
    QCOMPARE(wizard_->ListBox1->item(0)->text(), QString("ANNA"));  // Latin as capitals
    QCOMPARE(wizard_->ListBox1->item(1)->text(), QString::fromUtf8("Боря"));
  }

  void LogInRoad() {
    Type(wizard_->Edit2, "x");
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 0);  // wrong entry password: nothing
    // A refused password stays in the edit and in its buffer, so it has to be taken back before
    // the right one is typed.
    Backspaces(wizard_->Edit2, 1);
    Type(wizard_->Edit2, QString::fromUtf8("вход"));
    QCOMPARE(wizard_->Edit2->text(), QString("****"));
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 1);

    Click(wizard_->Button1);  // no nick chosen
    QCOMPARE(wizard_->Notebook1->currentIndex(), 1);
    wizard_->ListBox1->setFocus();
    QTest::keyClick(wizard_->ListBox1, Qt::Key_Down);  // arrow keys choose too
    // Choosing a nick moves the focus to its password edit; the check is retried, so the move may
    // also come from a later event.
    QTRY_VERIFY(wizard_->Edit1->hasFocus());
    wizard_->ListBox1->setCurrentRow(1);
    Type(wizard_->Edit1, QString::fromUtf8("Д"));  // Cyrillic case is kept: wrong
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 1);
    Backspaces(wizard_->Edit1, 1);
    Type(wizard_->Edit1, QString::fromUtf8("д"));
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 4);
    QCOMPARE(MyNick, kNickB);
    QCOMPARE(MyFace, 0);
    QCOMPARE(wizard_->Label14->text(), QString("0"));
    QCOMPARE(faces_->Count(), 35);
    // MyFace counts from 0 but the picture files from 1, so face 0 shows FaceColour(1), which is
    // (7, 250, 40), and face 34 shows FaceColour(35), which is (245, 80, 40).
    QCOMPARE(wizard_->Image1->Picture().pixel(0, 0), TTestFolder::FaceColour(1));

    Click(wizard_->Button3);  // wraps to the last face
    QCOMPARE(MyFace, 34);
    QCOMPARE(wizard_->Label14->text(), QString("34"));
    QCOMPARE(wizard_->Image1->Picture().pixel(0, 0), TTestFolder::FaceColour(35));
    Click(wizard_->Button4);
    QCOMPARE(MyFace, 0);
    QCOMPARE(wizard_->Image1->Picture().pixel(0, 0), TTestFolder::FaceColour(1));
    // From 0, two more steps forward give 2, a value that differs from the starting one and so
    // proves that the choice survives the closing.
    Click(wizard_->Button4);
    Click(wizard_->Button4);
    QCOMPARE(MyFace, 2);

    // Watches the wizard without owning it. The destruction comes from the event loop after the
    // click, so CloseAction() can still be read on the next line, and only then does the test wait
    // for the pointer to become null.
    QPointer<TFCon> alive(wizard_.data());
    Click(wizard_->Button1);
    QCOMPARE(wizard_->CloseAction(), caFree);
    QTRY_VERIFY(alive.isNull());  // closed and destroyed
    QCOMPARE(MyFace, 2);
  }

  // Keys and a screen reader: after the entry password the nick list has the focus, and the face
  // number is spoken with its caption, following every change.
  void TheNickListTakesTheFocusAndTheFaceNumberIsSpoken() {
    // QApplication::focusWidget() gives null unless a window of the program is active, so the test
    // waits for that before it checks the focus.
    wizard_->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(wizard_));
    Type(wizard_->Edit2, QString::fromUtf8("вход"));
    Click(wizard_->Button1);
    QCOMPARE(QApplication::focusWidget(), wizard_->ListBox1);
    wizard_->ListBox1->setCurrentRow(0);
    Type(wizard_->Edit1, "pw");
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 4);
    QCOMPARE(Spoken(wizard_->Label14), QStringLiteral("Порядковый номер 0"));
    Click(wizard_->Button3);
    QCOMPARE(Spoken(wizard_->Label14), QStringLiteral("Порядковый номер 34"));
    QCOMPARE(Spoken(wizard_->Button1), QStringLiteral("Далее"));
  }

  // With a single face, a step back from 0 wraps to the last face, which is 0 again, and a step
  // forward wraps to 0 as well. The loader gets a list of its own, so that its 35 pictures do not
  // end up in the one the wizard chooses from.
  void OneFaceStaysAtZero() {
    TImageList loaded(32, 32), one(32, 32);  // the loader fills one list, the chooser sees another
    QImage face(32, 32, QImage::Format_RGB32);
    face.fill(Qt::red);
    one.Add(face, Qt::magenta);
    Fload->Faces = &loaded;
    wizard_->Faces = &one;
    LogInAs(0, "pw");
    for (QPushButton* b : {wizard_->Button3, wizard_->Button4}) {
      Click(b);
      QCOMPARE(MyFace, 0);
      QCOMPARE(wizard_->Label14->text(), QString("0"));
    }
  }

  void RegistrationRoad() {
    Click(wizard_->Button2);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 2);
    // "rEG" matches "Reg", but the small Cyrillic "а" does not match "А". That last letter is the
    // only one replaced below, and then the password is accepted.
    Type(wizard_->Edit3, QString::fromUtf8("rEGа"));  // Latin case ignored, Cyrillic kept
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 2);
    Backspaces(wizard_->Edit3, 1);
    Type(wizard_->Edit3, QString::fromUtf8("А"));
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 3);

    // Kept to show that registering only appends: the new file must begin with exactly these
    // bytes, including the older entries in their own forms.
    const std::string before = *zv::access::ReadWholeFile("./Pas.pwf");
    Type(wizard_->Edit4, QString::fromUtf8("тест"));
    Type(wizard_->Edit5, QString::fromUtf8("хе"));
    QPointer<TFCon> alive(wizard_.data());
    Click(wizard_->Button1);
    QTRY_VERIFY(alive.isNull());
    QCOMPARE(MyNick, std::string("\xF2\xE5\xF1\xF2"));
    QCOMPARE(MyFace, 0);
    const std::string after = *zv::access::ReadWholeFile("./Pas.pwf");
    QCOMPARE(after.substr(0, before.size()), before);
    auto nicks = zv::access::ParseNickFile(after);
    QCOMPARE(nicks.Nicks.size(), std::size_t(3));
    QCOMPARE(nicks.Nicks[2], std::string("\xF2\xE5\xF1\xF2"));
    // Checked through PasswordMatches rather than by comparing text, because a stored password may
    // be scrambled or hashed.
    QVERIFY(zv::access::PasswordMatches("\xF5\xE5", nicks.Passwords[2]));
  }

  void RegistrationThatMeetsAFullDiskFailsAndLeavesTheFileWhole() {
    Click(wizard_->Button2);
    Type(wizard_->Edit3, QString::fromUtf8("RegА"));
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 3);
    const std::string before = *zv::access::ReadWholeFile("./Pas.pwf");
    Type(wizard_->Edit4, "neo");
    Type(wizard_->Edit5, "pw");
    {
      // Leaves room for only 3 bytes past the present size, so the append is cut short. The block
      // confines the limit to this one click.
      zv::testing::FileSizeLimit full(before.size() + 3);  // the disk fills inside the nick
      QVERIFY(full.Set());
      Click(wizard_->Button1);
    }
    // One error is reported, the wizard stays on page 3 for another try, and the file is byte for
    // byte as before, with no half-written nick left at its end.
    QCOMPARE(errors_.size(), 1);
    QVERIFY(wizard_->isVisible());  // the registration did not complete
    QCOMPARE(wizard_->Notebook1->currentIndex(), 3);
    QVERIFY(*zv::access::ReadWholeFile("./Pas.pwf") == before);
  }

  void RegistrationAfterLogInKeepsTheFace() {
    // Anna's password was stored as "pw", so this log-in also shows that Latin case is ignored in
    // nick passwords.
    LogInAs(0, "PW");
    Click(wizard_->Button4);
    // Button2 leads to registration from the face page too. The new nick then replaces Anna's,
    // while MyFace keeps the 1 chosen just before.
    Click(wizard_->Button2);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 2);
    Type(wizard_->Edit3, QString::fromUtf8("RegА"));
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 3);
    Type(wizard_->Edit4, "neo");
    Click(wizard_->Button1);
    QCOMPARE(MyNick, std::string("neo"));
    QCOMPARE(MyFace, 1);
  }

  // Whichever road ends the wizard, the session component gets the key of the entry password
  // that page 0 accepted, once; without it, the key of a site without an entry password.
  void TheAcceptedEntryPasswordBecomesTheRoomsKey() {
    std::string typed = kEntry;
    const auto entry_key = zv::access::EntrySiteKey(typed);
    enum Road { LogIn, RegisterAfterEntry, RegisterWithoutEntry, LogInThenRegister };
    // Only the road that goes straight to registration skips page 0, so it alone ends with the
    // open site's key.
    const struct {
      Road road;
      bool keyed;
    } cases[] = {{LogIn, true},
                 {RegisterAfterEntry, true},
                 {RegisterWithoutEntry, false},
                 {LogInThenRegister, true}};
    bool first = true;
    for (const auto& c : cases) {
      // The framework has already called init() for the first case. Each later one needs a new
      // folder and wizard, since the previous wizard has closed.
      if (!std::exchange(first, false)) cleanup(), init();
      TDXPlay session;
      wizard_->Session = &session;
      if (c.road == LogIn || c.road == LogInThenRegister) LogInAs(0, "pw");
      if (c.road == RegisterAfterEntry) {
        Type(wizard_->Edit2, QString::fromUtf8("вход"));
        Click(wizard_->Button1);
      }
      if (c.road != LogIn) {
        Click(wizard_->Button2);
        Type(wizard_->Edit3, QString::fromUtf8("RegА"));
        Click(wizard_->Button1);
        Type(wizard_->Edit4, "neo");
      }
      // Ends either road: on the face page it completes a log-in, on page 3 a registration.
      Click(wizard_->Button1);
      QCOMPARE(wizard_->CloseAction(), caFree);
      QVERIFY2((session.Options.key == entry_key) == c.keyed, std::to_string(c.road).c_str());
      if (!c.keyed) QVERIFY(session.Options.key == zv::net::open_site_key());
    }
  }

  // Both Alt+F4 and close() are refused on each of the five pages. Enter presses no button but is
  // taken as a character, so the 4 letters of the password show as 5 stars and the entry is
  // refused until one Backspace removes the extra one.
  void NoCloseBeforeSuccessAndEnterPressesNothing() {
    for (int page : {0, 1, 2, 3, 4}) {
      wizard_->Notebook1->setCurrentIndex(page);
      QTest::keyClick(wizard_, Qt::Key_F4, Qt::AltModifier);
      QVERIFY(!wizard_->close());
      QVERIFY(wizard_->isVisible());
    }
    wizard_->Notebook1->setCurrentIndex(0);
    Type(wizard_->Edit2, QString::fromUtf8("вход"));
    QTest::keyClick(wizard_->Edit2, Qt::Key_Return);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 0);
    QCOMPARE(wizard_->Edit2->text(), QString("*****"));
    Click(wizard_->Button1);  // the code 13 in the buffer fails the password
    QCOMPARE(wizard_->Notebook1->currentIndex(), 0);
    Backspaces(wizard_->Edit2, 1);
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 1);
  }

  void MissingPasswordFileEndsTheProgramUnseen() {
    // The wizard from init() read a complete set of files, so it is replaced by one made after the
    // removal.
    delete wizard_.data();
    folder_->Remove("PasRN.pwf");
    wizard_ = new TFCon;
    QVERIFY(Application->Terminated);
    wizard_->ShowModal();  // returns at once
    QVERIFY(!wizard_->isVisible());
    QCOMPARE(wizard_->ListBox1->count(), 2);  // the other files were still read
  }

  void UnreadablePasswordFileEndsTheProgramUnseen() {
    // Each file as a folder: it opens, and its first read fails, which counts as missing.
    for (const char* name : {"Pas.pwf", "PasE.pwf", "PasRN.pwf"}) {
      // Starts each round from a complete folder, so only the named file is unreadable. This also
      // clears the Terminated flag and the errors of the round before.
      cleanup();
      init();
      delete wizard_.data();
      folder_->Remove(name);
      std::filesystem::create_directory(name);
      wizard_ = new TFCon;
      QVERIFY2(Application->Terminated, name);
      wizard_->ShowModal();  // returns at once
      QVERIFY(!wizard_->isVisible());
      // The nicks come from Pas.pwf alone, so the list is empty only when that file is the
      // unreadable one; otherwise both nicks are there.
      QCOMPARE(wizard_->ListBox1->count(), std::strcmp(name, "Pas.pwf") == 0 ? 0 : 2);
      QCOMPARE(errors_, QStringList());
    }
  }

  void ExtrStrNeedsNoWizard() { QCOMPARE(TFCon::ExtrStr("abc"), std::string("\xBE\xBD\xBC")); }

 private:
  static QString Spoken(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
  }
  // Logs in from page 0 and ends on the face page; the entry edit must be empty when it is called.
  // A failed QCOMPARE here returns from this helper only, so the failure is recorded but the
  // calling test goes on.
  void LogInAs(int row, const QString& password) {
    Type(wizard_->Edit2, QString::fromUtf8("вход"));
    Click(wizard_->Button1);
    wizard_->ListBox1->setCurrentRow(row);
    Type(wizard_->Edit1, password);
    Click(wizard_->Button1);
    QCOMPARE(wizard_->Notebook1->currentIndex(), 4);
  }

  TApplication* application_ = nullptr;
  TImage about_, background_;
  QStringList errors_;
  std::unique_ptr<TTestFolder> folder_;
  std::unique_ptr<TImageList> faces_;
  // A QPointer, because the wizard destroys itself after a successful end and the pointer then
  // turns null instead of dangling.
  QPointer<TFCon> wizard_;
};

// Each test function runs between init() and cleanup(), so the roads do not depend on one another.
QTEST_MAIN(ConfirmTest)
#include "Confirm_test.moc"
