#pragma once
// The launcher's first-start window: use a site folder that exists, or make a new one under the
// user's data folder with the three passwords, each typed twice.
#include <QDialog>

#include "ui_StartWindow.h"

class StartWindow : public QDialog, public Ui::StartWindow {
  Q_OBJECT
 public:
  // `folder` fills the existing-folder choice (a folder that was found wanting).
  explicit StartWindow(const QString& folder = {}, QWidget* parent = nullptr);

  // The folder the program is to start in, once the window was accepted.
  QString ChosenFolder() const { return chosen_; }

  // Where a new folder's pictures come from.
  QString PicturesSource;

  void StartButtonClick();
  void BrowseButtonClick();
  void ChoiceChanged();

 private:
  // "" when the three pairs match and every password fits the program's Windows-1251.
  QString PasswordProblem() const;
  void ShowProblem(const QString& problem);

  QString chosen_;
};
