// The administration panel: its lock, the alternation of a second "Принять", the list and the
// disconnect order, driven by keys and clicks.
#include <QAccessible>
#include <QtTest>

#include "access/Adm.h"
#include "access/AdminOrder.h"
#include "access/PasswordFiles.h"
#include "platform/toolkit/Application.h"
#include "session/DXPlay.h"
#include "tests/access/Folder.h"
#include "tests/access/Keys.h"

using namespace zv::testing;

// Drives TFAdm by keys and clicks against a TDXPlay whose player list is filled by hand, so no
// network is involved. Each test gets a new folder, session and panel from init(), while the
// TApplication and the administration file's bytes are made once and shared. A test usually calls
// AddPlayers(), shows the panel, types the password and clicks Button1 to unlock; after that it
// looks at the list, Label2 and Target().
class AdmTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    application_ = new TApplication;
    // Collects error texts instead of showing a box, which would wait for a user and hang the
    // test.
    Application->ErrorBoxSink = [this](const QString& text) { errors_ << text; };
    admin_file_ = zv::access::MakeAdminFile("admin");
  }
  void cleanupTestCase() { delete application_; }

  void init() {
    folder_ = std::make_unique<TTestFolder>();
    folder_->Write("PasAdm.pwf", admin_file_);
    // The flag belongs to the global Application and outlives a test, so it is reset here;
    // ShowingAgainKeepsTheStateAndRereadsTheFile leaves it set.
    Application->Terminated = false;
    session_ = std::make_unique<TDXPlay>();
    panel_ = std::make_unique<TFAdm>();
    panel_->Session = session_.get();
  }
  // The panel goes first because it holds a bare pointer to the session. The folder goes last, as
  // its destructor moves the process back and deletes the files.
  void cleanup() {
    panel_.reset();
    session_.reset();
    folder_.reset();
  }

  void UnlocksWithEitherFileFormAndLatinCaseIgnored() {
    for (const std::string& file : {admin_file_, zv::access::ExtrStr("admin") + "\r\n"}) {
      folder_->Write("PasAdm.pwf", file);
      // A new panel for each file form, because an unlocked panel stays unlocked and would make
      // the second round pass without testing anything.
      panel_ = std::make_unique<TFAdm>();
      panel_->Session = session_.get();
      AddPlayers();
      panel_->Show();
      QVERIFY(!panel_->Unlocked());
      Type(panel_->Edit1, "AdMiN");
      Click(panel_->Button1);
      QVERIFY(panel_->Unlocked());
      QCOMPARE(panel_->ListBox1->count(), 3);
      QCOMPARE(panel_->ListBox1->item(0)->text(), QString::fromUtf8("Я"));  // own player first
      QVERIFY(panel_->height() > 300);  // grew to take in the participants
    }
  }

  void WrongPasswordThenRetypingBehindTheStarsStaysLocked() {
    AddPlayers();
    panel_->Show();
    Type(panel_->Edit1, "wrong");
    Click(panel_->Button1);
    QVERIFY(!panel_->Unlocked());
    Type(panel_->Edit1, "admin");
    Click(panel_->Button1);
    QVERIFY(!panel_->Unlocked());
    // The second word was added behind the first, so the entry holds "wrongadmin": 5 + 5 = 10
    // characters to take back before a clean retry.
    Backspaces(panel_->Edit1, 10);
    QCOMPARE(panel_->Edit1->text(), QString());
    Type(panel_->Edit1, "admin");
    Click(panel_->Button1);
    QVERIFY(panel_->Unlocked());
  }

  // The first click on Button1 unlocks, the second does nothing and the third rebuilds the list.
  // The refresh clears the selection and the label but not Target(), so a chosen ID of 77 is still
  // the target with no row highlighted.
  void SecondAcceptAlternates() {
    AddPlayers();
    panel_->Show();
    Type(panel_->Edit1, "admin");
    Click(panel_->Button1);
    QVERIFY(panel_->Unlocked());
    Choose(1);
    QCOMPARE(panel_->Label2->text(), QString("77"));
    QCOMPARE(panel_->Target(), 77u);
    Click(panel_->Button1);  // does nothing
    QCOMPARE(panel_->Label2->text(), QString("77"));
    Click(panel_->Button1);  // refreshes
    QCOMPARE(panel_->Label2->text(), QString());
    QCOMPARE(panel_->ListBox1->count(), 3);
    QCOMPARE(panel_->ListBox1->selectedItems().size(), 0);
    QCOMPARE(panel_->Target(), 77u);  // the choice outlives the refresh
  }

  // A screen reader speaks the chosen participant's ID with its caption, and the buttons by
  // their captions.
  void TheIdIsSpokenWithItsCaption() {
    AddPlayers();
    panel_->Show();
    Type(panel_->Edit1, "admin");
    Click(panel_->Button1);
    QCOMPARE(Spoken(panel_->Label2), QStringLiteral("Идентификатор ника"));
    Choose(2);
    QCOMPARE(Spoken(panel_->Label2), QStringLiteral("Идентификатор ника 90"));
    Choose(1);
    QCOMPARE(Spoken(panel_->Label2), QStringLiteral("Идентификатор ника 77"));
    Click(panel_->Button1);
    Click(panel_->Button1);  // the refresh empties the value
    QCOMPARE(Spoken(panel_->Label2), QStringLiteral("Идентификатор ника"));
    QCOMPARE(Spoken(panel_->Button3), QStringLiteral("Отключить"));
  }

  // Locked, the window ends at the password box, whose frame is drawn whole.
  void TheLockedFrameIsWhole() {
    panel_->Show();
    const QRect box = panel_->GroupBox1->geometry();
    QVERIFY2(panel_->height() > box.bottom() || box.bottom() < panel_->rect().bottom(),
             "the group box reaches the window's last row");
    const QImage shot = panel_->grab().toImage();
    // The frame's bottom line: a row under the edit, across the box, darker than the face.
    const int edit_bottom =
        panel_->Edit1->mapTo(panel_.get(), panel_->Edit1->rect().bottomLeft()).y();
    bool line = false;
    // Scans downwards at the middle of the box, from the row under the edit to the window's end. A
    // pixel counts as the frame when its grey value is more than 20 below the window colour, so a
    // slight shade does not pass for a line.
    for (int y = edit_bottom + 1; y < shot.height() && !line; ++y)
      line = qGray(shot.pixel(box.center().x(), y)) <
             qGray(panel_->palette().window().color().rgb()) - 20;
    QVERIFY2(line, "no frame line under the password edit");
  }

  // AddPlayers() is not called, so the session has no players. With nothing to choose, Target()
  // stays 0 and Button3 leaves the panel as it was.
  void NoRoomOpenListsNothingAndSendsNothing() {
    panel_->Show();
    Type(panel_->Edit1, "admin");
    Click(panel_->Button1);
    QVERIFY(panel_->Unlocked());
    QCOMPARE(panel_->ListBox1->count(), 0);
    Click(panel_->Button3);
    QCOMPARE(panel_->Target(), 0u);
    QCOMPARE(panel_->ListBox1->count(), 0);
  }

  void ShowingAgainKeepsTheStateAndRereadsTheFile() {
    AddPlayers();
    panel_->Show();
    Type(panel_->Edit1, "admin");
    Click(panel_->Button1);
    Choose(2);
    Click(panel_->Button2);
    QVERIFY(!panel_->isVisible());
    panel_->Show();
    QVERIFY(panel_->Unlocked());
    QCOMPARE(panel_->Label2->text(), QString("90"));
    QVERIFY(!Application->Terminated);
    panel_->hide();
    folder_->Remove("PasAdm.pwf");
    panel_->Show();
    QVERIFY(Application->Terminated);  // read again at the showing, and missing

    // A folder in its place opens and cannot be read: the same road, and no error box.
    panel_->hide();
    // Reset so that the check below proves this showing set the flag, rather than finding it left
    // over from the missing file.
    Application->Terminated = false;
    std::filesystem::create_directory("PasAdm.pwf");
    panel_->Show();
    QVERIFY(Application->Terminated);
    // init() does not empty errors_, so this also covers the tests that ran before this one.
    QCOMPARE(errors_, QStringList());
  }

 private:
  static QString Spoken(QWidget* w) {
    return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
  }
  // Replaces the session's players with IDs 5, 77 and 90 in list rows 0, 1 and 2. Only ID 5 is
  // local and so stands for the own player. Clearing first lets a test call this again without
  // doubling the list.
  void AddPlayers() {
    const std::pair<std::uint32_t, const char*> players[] = {{5, "\xDF"}, {77, "Bob"}, {90, "Eve"}};
    session_->Players.clear();
    for (auto [id, name] : players) {
      auto p = std::make_unique<TDXPlayPlayer>();
      p->ID = id;
      p->Name = name;
      p->IsRemote = id != 5;
      session_->Players.push_back(std::move(p));
    }
  }
  // Clicks the middle of the row on the viewport, since visualItemRect() gives viewport
  // coordinates. The row must exist, because item() gives null for one out of range.
  void Choose(int row) {
    QListWidget* list = panel_->ListBox1;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->item(row)).center());
  }

  TApplication* application_ = nullptr;
  QStringList errors_;
  std::string admin_file_;
  std::unique_ptr<TTestFolder> folder_;
  std::unique_ptr<TDXPlay> session_;
  std::unique_ptr<TFAdm> panel_;
};

// Supplies main() with a QApplication and runs the private slots in the order they are declared,
// with init() and cleanup() around each test.
QTEST_MAIN(AdmTest)
#include "Adm_test.moc"
