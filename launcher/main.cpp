// zvenira-start: starts Звенира in its site folder. The first time it asks, in a window of its
// own, for the folder (one that exists, or a new one under the user's data folder) and
// remembers the answer; from then on it starts the program there at once.
#include <QApplication>
#include "launcher/SiteChoice.h"
#include "launcher/StartWindow.h"
#include "platform/toolkit/MessageBox.h"

namespace {

const QString kTitle = QStringLiteral("Звенира");

// The folder to start in, asked for until it has everything; "" when the user gives up.
QString ChooseFolder() {
  QString folder = zv::launcher::RememberedFolder();
  QString wanting;
  for (;;) {
    if (folder.isEmpty()) {
      StartWindow window(wanting);
      if (window.exec() != QDialog::Accepted) return {};
      folder = window.ChosenFolder();
    }
    const QStringList missing = zv::launcher::MissingFromFolder(folder);
    if (missing.isEmpty()) return folder;
    zv::launcher::TellWhatIsMissing(kTitle, folder, missing);
    wanting = folder;
    folder.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QString folder, program;
  {
    QApplication app(argc, argv);
    folder = ChooseFolder();
    if (folder.isEmpty()) return 1;
    zv::launcher::RememberFolder(folder);
    program = zv::launcher::ProgramPath();  // the application object knows where we run from
  }
  // The window system's connection is closed: the program gets a clean start in its place.
  const QString problem = zv::launcher::StartProgram(program, folder);
  QApplication app(argc, argv);
  ShowMessage(QMessageBox::Critical, kTitle, problem);
  return 1;
}
