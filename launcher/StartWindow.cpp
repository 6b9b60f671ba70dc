#include "launcher/StartWindow.h"

#include <QDir>
#include <QFileDialog>

#include "launcher/SiteChoice.h"
#include "platform/toolkit/Text.h"

StartWindow::StartWindow(const QString& folder, QWidget* parent)
    : QDialog(parent), PicturesSource(zv::launcher::InstalledPicturesPath()) {
  setupUi(this);
  NewFolderLabel->setText(QDir::toNativeSeparators(zv::launcher::NewFolderPath()));
  ErrorLabel->setStyleSheet(QStringLiteral("color: #b00000"));
  ErrorLabel->hide();
  if (!folder.isEmpty()) {
    ExistingFolder->setChecked(true);
    FolderEdit->setText(folder);
  }
  connect(StartButton, &QPushButton::clicked, this, &StartWindow::StartButtonClick);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(BrowseButton, &QPushButton::clicked, this, &StartWindow::BrowseButtonClick);
  connect(ExistingFolder, &QRadioButton::toggled, this, &StartWindow::ChoiceChanged);
  ChoiceChanged();
}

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
  if (!folder.isEmpty()) FolderEdit->setText(folder);
}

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
  ErrorLabel->setVisible(!problem.isEmpty());
}

void StartWindow::StartButtonClick() {
  if (ExistingFolder->isChecked()) {
    const QString folder = FolderEdit->text().trimmed();
    if (folder.isEmpty() || !QDir(folder).exists())
      return ShowProblem(QStringLiteral("Укажите папку, которая есть."));
    chosen_ = QDir(folder).absolutePath();
    accept();
    return;
  }
  if (const QString problem = PasswordProblem(); !problem.isEmpty()) return ShowProblem(problem);
  const QString folder = zv::launcher::NewFolderPath();
  if (const QString problem = zv::launcher::MakeSiteFolder(
          folder, PicturesSource, Entry->text(), Registration->text(), Administration->text());
      !problem.isEmpty())
    return ShowProblem(problem);
  chosen_ = folder;
  accept();
}
