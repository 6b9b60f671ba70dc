// The launcher's choice of a site folder, without starting the program: a new folder has what
// the program reads, a folder that lacks files says which, and the first-start window refuses
// passwords that differ or that the program's encoding cannot hold.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "access/PasswordFiles.h"
#include "access/Passwords.h"
#include "launcher/SiteChoice.h"
#include "launcher/StartWindow.h"
#include "platform/toolkit/Text.h"
#include "tests/toolkit/IconsOnDialogButtons.h"

namespace {

// The pictures the build drew, where an installed launcher finds them beside itself.
QString BuiltPictures() {
  // The folder comes from the environment, so ZV_BIN_DIR must be set for the run. Unset, it reads
  // as empty and the path starts at /share.
  return QString::fromLocal8Bit(qgetenv("ZV_BIN_DIR")) + QStringLiteral("/share/zvenira/Pictures");
}

// A file that gives no contents is treated as empty text, so the lookup still gets a string and
// the caller's password comparison decides the outcome.
std::string StoredLine(const QString& file) {
  return zv::access::LineOf(zv::access::ReadWholeFile(file.toStdString()).value_or(""), 0);
}

}  // namespace

class LauncherTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function and again before each data row, so no row sees a
  // folder or a remembered choice left by another.
  void init() {
    home_.reset(new QTemporaryDir);
    // Both variables must point into the temporary home before a test calls the launcher.
    // Otherwise the tests would read and write the real user's data and settings.
    qputenv("XDG_DATA_HOME", home_->filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home_->filePath(QStringLiteral("config")).toUtf8());
  }

  void ANewFolderHoldsWhatTheProgramReads() {
    const QString folder = zv::launcher::NewFolderPath();
    QVERIFY(folder.startsWith(home_->filePath(QStringLiteral("data"))));
    // An empty string means success; a refusal comes back as non-empty text, which the second call
    // below relies on.
    QCOMPARE(zv::launcher::MakeSiteFolder(folder, BuiltPictures(), QStringLiteral("вход"),
                                          QStringLiteral("регистрация"), QStringLiteral("админ")),
             QString());
    QCOMPARE(zv::launcher::MissingFromFolder(folder), QStringList());
    QVERIFY(zv::access::PasswordMatches(ToCp1251(QStringLiteral("вход")),
                                        StoredLine(folder + QStringLiteral("/PasE.pwf"))));
    QVERIFY(zv::access::PasswordMatches(ToCp1251(QStringLiteral("регистрация")),
                                        StoredLine(folder + QStringLiteral("/PasRN.pwf"))));
    // The entry password must fail against the registration file. This catches passwords swapped
    // between files, or a comparison that accepts anything.
    QVERIFY(!zv::access::PasswordMatches(ToCp1251(QStringLiteral("вход")),
                                         StoredLine(folder + QStringLiteral("/PasRN.pwf"))));
    // A folder that has its passwords already is not made over.
    QVERIFY(!zv::launcher::MakeSiteFolder(folder, BuiltPictures(), QString(), QString(), QString())
                 .isEmpty());
    // The refused call passed empty passwords. The old entry password still matching shows that
    // the refusal came before this file was overwritten.
    QVERIFY(zv::access::PasswordMatches(ToCp1251(QStringLiteral("вход")),
                                        StoredLine(folder + QStringLiteral("/PasE.pwf"))));
  }

  void AFolderThatLacksFilesSaysWhich_data() {
    // Paths are relative to the site folder and spelled as MissingFromFolder reports them, because
    // the same string both removes the file and is the expected answer.
    QTest::addColumn<QString>("removed");
    QTest::newRow("entry password") << "PasE.pwf";
    QTest::newRow("nick file") << "Pas.pwf";
    QTest::newRow("a face") << "Pictures/Veruzir_bk7.bmp";
    QTest::newRow("background") << "Pictures/BackGround01.bmp";
  }
  void AFolderThatLacksFilesSaysWhich() {
    QFETCH(QString, removed);
    const QString folder = zv::launcher::NewFolderPath();
    QCOMPARE(zv::launcher::MakeSiteFolder(folder, BuiltPictures(), QString(), QString(), QString()),
             QString());
    // Checking the removal proves the file was there, so the one-item list below is due to this
    // deletion alone.
    QVERIFY(QFile::remove(folder + QLatin1Char('/') + removed));
    QCOMPARE(zv::launcher::MissingFromFolder(folder), QStringList{removed});
  }

  void AnEmptyFolderLacksEverything() {
    const QStringList missing = zv::launcher::MissingFromFolder(home_->path());
    QCOMPARE(missing.size(), 4 + 37);
    QCOMPARE(missing.first(), QStringLiteral("Pas.pwf"));
  }

  // The message names the first few missing files, and its OK is plain under a theme that
  // decorates dialog buttons with icons.
  void TheMessageNamesWhatIsMissingWithAPlainOk() {
    // The name is kept, not the pointer, because setStyle deletes the application's previous style
    // object.
    const QString previous_style = QApplication::style()->name();
    QApplication::setStyle(new IconsOnDialogButtons);
    QString text;
    bool seen = false, icon = true;
    // Queued before the blocking call below, this runs inside the message box's own event loop.
    // Accepting the box there is what lets TellWhatIsMissing return.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      seen = true;
      text = box->text();
      icon = !box->button(QMessageBox::Ok)->icon().isNull();
      box->accept();
    });
    zv::launcher::TellWhatIsMissing(QStringLiteral("Звенира"), home_->path(),
                                    zv::launcher::MissingFromFolder(home_->path()));
    // The style is restored before the checks, since a failing QVERIFY leaves the function at once
    // and later tests would keep the icon style.
    QApplication::setStyle(previous_style);
    QVERIFY(seen);
    QVERIFY2(!icon, "the OK button shows an icon");
    QVERIFY(text.contains(QStringLiteral("Pas.pwf")));
    // An empty folder lacks 41 files (4 + 37). The message names 8 of them and counts the rest: 41
    // - 8 = 33.
    QVERIFY(text.contains(QStringLiteral("… и ещё 33")));
  }

  void TheChoiceIsRemembered() {
    QCOMPARE(zv::launcher::RememberedFolder(), QString());
    zv::launcher::RememberFolder(QStringLiteral("/srv/сайт"));
    // The Cyrillic path must survive being written to the settings file and read back.
    QCOMPARE(zv::launcher::RememberedFolder(), QStringLiteral("/srv/сайт"));
    QVERIFY(QFile::exists(home_->filePath(QStringLiteral("config/zvenira/zvenira-start.ini"))));
  }

  void TheWindowRefusesPasswordsThatDiffer_data() {
    QTest::addColumn<QString>("entry_again");
    QTest::addColumn<QString>("admin");
    QTest::addColumn<QString>("problem");
    QTest::newRow("entry typed differently") << "вход!"
                                             << "админ"
                                             << "Пароль входа";
    // The last character has no Windows-1251 code. FillPasswords types it into both administration
    // boxes, so the pair agrees and only the encoding can be refused.
    QTest::newRow("outside Windows-1251") << "вход"
                                          << "админ中"
                                          << "Windows-1251";
  }
  void TheWindowRefusesPasswordsThatDiffer() {
    QFETCH(QString, entry_again);
    QFETCH(QString, admin);
    QFETCH(QString, problem);
    StartWindow window;
    window.PicturesSource = BuiltPictures();
    FillPasswords(window, QStringLiteral("вход"), entry_again, admin);
    window.show();
    window.StartButton->click();
    QVERIFY(window.isVisible());
    QVERIFY(!window.ErrorLabel->isHidden());
    QVERIFY2(window.ErrorLabel->text().contains(problem), qPrintable(window.ErrorLabel->text()));
    // The accessible name must carry the same words, so a screen reader can announce the refusal.
    QCOMPARE(window.ErrorLabel->accessibleName(), window.ErrorLabel->text());
    // A refusal must come before anything is made on disk.
    QVERIFY(!QDir(zv::launcher::NewFolderPath()).exists());
  }

  void TheWindowMakesTheNewFolder() {
    StartWindow window;
    window.PicturesSource = BuiltPictures();
    FillPasswords(window, QStringLiteral("вход"), QStringLiteral("вход"), QStringLiteral("админ"));
    window.show();
    window.StartButton->click();
    QCOMPARE(window.result(), int(QDialog::Accepted));
    QCOMPARE(window.ChosenFolder(), zv::launcher::NewFolderPath());
    QCOMPARE(zv::launcher::MissingFromFolder(window.ChosenFolder()), QStringList());
  }

  void AnExistingFolderMustExist() {
    // A path given to the constructor selects the existing-folder choice, which disables the
    // password boxes even though this path does not exist.
    StartWindow window(home_->filePath(QStringLiteral("nowhere")));
    QVERIFY(window.ExistingFolder->isChecked());
    QVERIFY(!window.PasswordsBox->isEnabled());
    window.show();
    window.StartButton->click();
    QVERIFY(window.isVisible());
    QVERIFY(!window.ErrorLabel->isHidden());
    // The same window is used again, so a refusal must leave it ready for another try with a
    // corrected path.
    window.FolderEdit->setText(home_->path());
    window.StartButton->click();
    QCOMPARE(window.ChosenFolder(), QDir(home_->path()).absolutePath());
  }

 private:
  static void FillPasswords(StartWindow& w, const QString& entry, const QString& entry_again,
                            const QString& admin) {
    // The registration pair always agrees and the administration password is typed twice alike, so
    // only the entry pair can differ.
    w.Entry->setText(entry);
    w.EntryAgain->setText(entry_again);
    w.Registration->setText(QStringLiteral("регистрация"));
    w.RegistrationAgain->setText(QStringLiteral("регистрация"));
    w.Administration->setText(admin);
    w.AdministrationAgain->setText(admin);
  }

  // Held by pointer so that init can replace it; destroying the old QTemporaryDir also deletes its
  // folder from disk.
  std::unique_ptr<QTemporaryDir> home_;
};

QTEST_MAIN(LauncherTest)
#include "Launcher_test.moc"
