#pragma once
// The launcher's first-start window: use a site folder that exists, or make a new one under the
// user's data folder with the three passwords, each typed twice.
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

class StartWindow : public QDialog {
  Q_OBJECT
 public:
  // `folder` fills the existing-folder choice (a folder that was found wanting).
  explicit StartWindow(const QString& folder = {}, QWidget* parent = nullptr);

  // The folder the program is to start in, once the window was accepted.
  QString ChosenFolder() const { return chosen_; }

  // Where a new folder's pictures come from.
  QString PicturesSource;

  // Controls, in the order of the window's layout table (StartWindow.cpp).
  QLabel* QuestionLabel;
  QRadioButton* ExistingFolder;
  QLineEdit* FolderEdit;
  QPushButton* BrowseButton;
  QRadioButton* NewFolder;
  QLabel* NewFolderLabel;
  QWidget* PasswordsBox;
  QLabel *EntryLabel, *EntryAgainLabel, *RegistrationLabel, *RegistrationAgainLabel,
      *AdministrationLabel, *AdministrationAgainLabel;
  QLineEdit *Entry, *EntryAgain, *Registration, *RegistrationAgain, *Administration,
      *AdministrationAgain;
  QLabel* ErrorLabel;
  QPushButton *StartButton, *CancelButton;

  void StartButtonClick();
  void BrowseButtonClick();
  void ChoiceChanged();

 private:
  void BuildControls();
  // "" when the three pairs match and every password fits the program's Windows-1251.
  QString PasswordProblem() const;
  void ShowProblem(const QString& problem);

  QString chosen_;
};
