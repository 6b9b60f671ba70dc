/*
 * Collects one answer, a folder path, from two exclusive choices and hands it out through chosen_
 * when the dialog is accepted. The constructor builds the controls, fills in an earlier folder if
 * there is one, and connects the signals; ChoiceChanged then keeps the enabled controls in step
 * with the radio buttons. The start button either takes the typed folder or checks the passwords
 * and has MakeSiteFolder build a new one. A problem is shown in the window, which stays open for
 * another try.
 */
#include "launcher/StartWindow.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "launcher/SiteChoice.h"
#include "platform/toolkit/Place.h"
#include "platform/toolkit/Text.h"

StartWindow::StartWindow(const QString& folder, QWidget* parent)
    : QDialog(parent), PicturesSource(zv::launcher::InstalledPicturesPath()) {
  // Has to run first: the control pointers have no value until it assigns them.
  BuildControls();
  NewFolderLabel->setText(QDir::toNativeSeparators(zv::launcher::NewFolderPath()));
  ErrorLabel->setStyleSheet(QStringLiteral("color: #b00000"));
  ErrorLabel->hide();
  if (!folder.isEmpty()) {
    // Checking this button unchecks NewFolder, because radio buttons under one parent exclude each
    // other.
    ExistingFolder->setChecked(true);
    FolderEdit->setText(folder);
  }
  connect(StartButton, &QPushButton::clicked, this, &StartWindow::StartButtonClick);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(BrowseButton, &QPushButton::clicked, this, &StartWindow::BrowseButtonClick);
  // One button's signal is enough: toggled fires both when it is checked and when the other button
  // unchecks it.
  connect(ExistingFolder, &QRadioButton::toggled, this, &StartWindow::ChoiceChanged);
  // Called by hand because the choice was set before the connection existed; this brings the
  // enabled state and the focus in line with it.
  ChoiceChanged();
}

void StartWindow::BuildControls() {
  setObjectName(QStringLiteral("StartWindow"));
  setWindowTitle(QStringLiteral("Звенира: первый запуск"));
  setFixedSize(600, 452);

  // The window's layout table: each control at its place, in tab order.
  QuestionLabel = Place(
      new QLabel(
          QStringLiteral("Где будет рабочая папка Звениры: папка сайта с паролями и картинками?"),
          this),
      "QuestionLabel", 12, 12, 576, 36);
  ExistingFolder = Place(new QRadioButton(QStringLiteral("Папка сайта, которая уже есть "
                                                         "(например, на сетевом диске "
                                                         "администратора)"),
                                          this),
                         "ExistingFolder", 12, 54, 576, 22);
  FolderEdit =
      Place(new QLineEdit(this), "FolderEdit", 36, 82, 440, 28, QStringLiteral("Папка сайта"));
  BrowseButton =
      Place(new QPushButton(QStringLiteral("Выбрать…"), this), "BrowseButton", 484, 82, 104, 28);
  NewFolder =
      Place(new QRadioButton(QStringLiteral("Новая папка"), this), "NewFolder", 12, 118, 576, 22);
  NewFolder->setChecked(true);
  NewFolderLabel = Place(new QLabel(this), "NewFolderLabel", 36, 142, 552, 36);

  // The three passwords, each typed twice: a caption on the left, the masked edit on the right.
  PasswordsBox = Place(new QWidget(this), "PasswordsBox", 36, 184, 552, 184);
  // Makes one caption and edit pair and stores both pointers in the members passed by reference.
  // Rows are 31 apart and edits 28 high, so row 5 starts at 155 and ends at 183, just inside the
  // box's height of 184. A further row needs a taller box and everything below it moved down.
  const auto row = [this](int index, const char* label_name, const QString& caption,
                          const char* edit_name, QLabel*& label, QLineEdit*& edit) {
    const int top = index * 31;
    // The parent is PasswordsBox, so coordinates count from its corner and disabling the box
    // disables all the password rows together.
    label = Place(new QLabel(caption + QLatin1Char(':'), PasswordsBox), label_name, 0, top + 4, 264,
                  20);
    edit = Place(new QLineEdit(PasswordsBox), edit_name, 272, top, 280, 28, caption);
    edit->setEchoMode(QLineEdit::Password);
    label->setBuddy(edit);
  };
  row(0, "EntryLabel", QStringLiteral("Пароль входа"), "Entry", EntryLabel, Entry);
  row(1, "EntryAgainLabel", QStringLiteral("Пароль входа ещё раз"), "EntryAgain", EntryAgainLabel,
      EntryAgain);
  row(2, "RegistrationLabel", QStringLiteral("Пароль регистрации"), "Registration",
      RegistrationLabel, Registration);
  row(3, "RegistrationAgainLabel", QStringLiteral("Пароль регистрации ещё раз"),
      "RegistrationAgain", RegistrationAgainLabel, RegistrationAgain);
  row(4, "AdministrationLabel", QStringLiteral("Пароль администрирования"), "Administration",
      AdministrationLabel, Administration);
  row(5, "AdministrationAgainLabel", QStringLiteral("Пароль администрирования ещё раз"),
      "AdministrationAgain", AdministrationAgainLabel, AdministrationAgain);

  ErrorLabel = Place(new QLabel(this), "ErrorLabel", 12, 372, 576, 34);
  StartButton =
      Place(new QPushButton(QStringLiteral("Начать"), this), "StartButton", 396, 412, 92, 28);
  // Enter typed in one of the edits presses this button.
  StartButton->setDefault(true);
  CancelButton =
      Place(new QPushButton(QStringLiteral("Отмена"), this), "CancelButton", 496, 412, 92, 28);
  // These three may hold long text, such as a path or an error, and have height for a second line.
  for (QLabel* label : {QuestionLabel, NewFolderLabel, ErrorLabel}) label->setWordWrap(true);
}

// Enables the controls of the checked choice and disables the other's. Focus moves last, because a
// disabled widget cannot take it.
void StartWindow::ChoiceChanged() {
  const bool existing = ExistingFolder->isChecked();
  FolderEdit->setEnabled(existing);
  BrowseButton->setEnabled(existing);
  PasswordsBox->setEnabled(!existing);
  (existing ? static_cast<QWidget*>(FolderEdit) : Entry)->setFocus();
}

void StartWindow::BrowseButtonClick() {
  const QString folder =
      QFileDialog::getExistingDirectory(this, QStringLiteral("Папка сайта"), FolderEdit->text());
  // A cancelled dialog returns an empty string, and the typed path then stays as it was.
  if (!folder.isEmpty()) FolderEdit->setText(folder);
}

// Reports the first problem found, in the order entry, registration, administration. Two empty
// edits count as a matching pair.
QString StartWindow::PasswordProblem() const {
  const struct {
    QLineEdit *first, *again;
    const char* what;
  } pairs[] = {{Entry, EntryAgain, "входа"},
               {Registration, RegistrationAgain, "регистрации"},
               {Administration, AdministrationAgain, "администрирования"}};
  for (const auto& pair : pairs) {
    const QString what = QString::fromUtf8(pair.what);
    if (pair.first->text() != pair.again->text())
      return QStringLiteral("Пароль %1 набран по-разному: наберите его ещё раз.").arg(what);
    // A character with no Windows-1251 byte, such as é, cannot survive the trip there and back, so
    // the texts differ. Checking one edit is enough, since the pair is already known to match.
    if (FromCp1251(ToCp1251(pair.first->text())) != pair.first->text())
      return QStringLiteral(
                 "В пароле %1 есть знаки, которых нет в кодировке Звениры "
                 "(Windows-1251).")
          .arg(what);
  }
  return {};
}

void StartWindow::ShowProblem(const QString& problem) {
  ErrorLabel->setText(problem);
  ErrorLabel->setAccessibleName(problem);
  // Empty text hides the label again.
  ErrorLabel->setVisible(!problem.isEmpty());
}

// Sets chosen_ before accept, because the caller reads ChosenFolder as soon as exec returns. An
// existing folder is tested here just for being there; its contents are checked by the caller,
// which opens the window again if something is lacking.
void StartWindow::StartButtonClick() {
  if (ExistingFolder->isChecked()) {
    const QString folder = FolderEdit->text().trimmed();
    if (folder.isEmpty() || !QDir(folder).exists())
      return ShowProblem(QStringLiteral("Укажите папку, которая есть."));
    // Made absolute because the path is remembered and used in later runs, which may begin in
    // another directory.
    chosen_ = QDir(folder).absolutePath();
    accept();
    return;
  }
  // Passwords are checked before MakeSiteFolder touches the disk.
  if (const QString problem = PasswordProblem(); !problem.isEmpty()) return ShowProblem(problem);
  const QString folder = zv::launcher::NewFolderPath();
  if (const QString problem = zv::launcher::MakeSiteFolder(
          folder, PicturesSource, Entry->text(), Registration->text(), Administration->text());
      !problem.isEmpty())
    return ShowProblem(problem);
  chosen_ = folder;
  accept();
}
