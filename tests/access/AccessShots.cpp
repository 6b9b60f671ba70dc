// access_shots DIR [PICTURES]: screenshots of every page of the log-in wizard and of the
// administration panel locked and unlocked, for looking at by eye (docs/screenshots). Run under
// Xvfb. With PICTURES (a folder of the drawn pictures), the face page shows a real face rather
// than the tests' plain colours.
#include <filesystem>

#include <QApplication>
#include <QtTest>

#include "access/Adm.h"
#include "access/Confirm.h"
#include "access/PasswordFiles.h"
#include "pictures/ULoad.h"
#include "platform/toolkit/Application.h"
#include "session/DXPlay.h"
#include "tests/access/Folder.h"
#include "tests/access/Keys.h"

using namespace zv::testing;

// Walks one wizard and one panel through their states with real keys and clicks, saving a picture
// at each stop. The test folder is set up first, because both windows read their password files
// from the current directory, and Fload must have its image lists before the face page loads
// pictures. The wizard goes from entry to nick to registration and then jumps back to log in and
// reach the face page. The panel shows a hand-filled session, so no room is opened. Without an
// output folder the program returns 2.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TApplication application;
  if (argc < 2) return 2;
  // Made absolute before TTestFolder moves the process into its own folder; a relative DIR would
  // afterwards point inside that temporary folder, which is deleted at the end.
  const QString out = QDir(argv[1]).absolutePath();
  TTestFolder folder;
  folder.WriteFaces(35, 64);
  if (argc > 2)
    for (const auto& entry : std::filesystem::directory_iterator(argv[2]))
      if (entry.path().filename().string().starts_with("Veruzir_bk"))
        std::filesystem::copy_file(entry.path(), "Pictures" / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
  folder.Write("PasE.pwf", "\r\n");
  folder.Write("PasRN.pwf", "\r\n");
  folder.Write("Pas.pwf", zv::access::ExtrStr("Anna") + "\r\n\r\n" +
                              zv::access::ExtrStr("\xC1\xEE\xF0\xFF") + "\r\n\r\n");
  folder.Write("PasAdm.pwf", zv::access::ExtrStr("a") + "\r\n");
  TImageList faces(64, 64);
  TImage about, background;
  Fload = new TFload;
  Fload->Faces = &faces;
  Fload->AboutPicture = &about;
  Fload->Background = &background;

  // The wait runs the event loop for 150 ms, so that pending layout and painting are done before
  // the widget is grabbed.
  auto shot = [&](QWidget* w, const char* name) {
    QTest::qWait(150);
    w->grab().save(out + "/" + name + ".png");
  };
  auto* wizard = new TFCon;
  wizard->Faces = &faces;
  wizard->Show();
  Type(wizard->Edit2, "x");
  shot(wizard, "wizard-0-entry");
  Backspaces(wizard->Edit2, 1);
  Click(wizard->Button1);
  wizard->ListBox1->setCurrentRow(1);
  shot(wizard, "wizard-1-nick");
  Click(wizard->Button2);
  shot(wizard, "wizard-2-register");
  Click(wizard->Button1);
  Type(wizard->Edit4, QString::fromUtf8("Гость"));
  Type(wizard->Edit5, "pw");
  shot(wizard, "wizard-3-new-nick");
  // Steps back to the nick page by hand without finishing the registration, so the same wizard can
  // still log in with the first nick and show the faces.
  wizard->Notebook1->setCurrentIndex(1);
  wizard->ListBox1->setCurrentRow(0);
  Click(wizard->Button1);
  Click(wizard->Button4);
  Click(wizard->Button4);
  shot(wizard, "wizard-4-face");

  TDXPlay play;
  const char* names[] = {"\xDF", "Bob", "\xC3\xEE\xF1\xF2\xFC"};
  // IDs run from 1000 to 1002, and only the first entry has its last field false, which marks it
  // as the own player.
  for (std::uint32_t i = 0; i < 3; ++i)
    play.Players.push_back(
        std::make_unique<TDXPlayPlayer>(TDXPlayPlayer{1000 + i, names[i], i != 0}));
  TFAdm panel;
  panel.Session = &play;
  panel.Show();
  Type(panel.Edit1, "a");
  shot(&panel, "admin-locked");
  Click(panel.Button1);
  panel.ListBox1->setCurrentRow(1);
  shot(&panel, "admin-unlocked");
  return 0;
}
