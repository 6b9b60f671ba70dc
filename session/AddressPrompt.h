#pragma once
// The address question of the providers that ask one: which computer to search for rooms (the
// address provider), or which message server holds the rooms. A small modal dialog; the answer
// goes back to the engine as Windows-1251 bytes ("" means the whole LAN, or this computer's
// server), and nullopt means the user cancelled.
#include <optional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

// What the dialog asks: its title, the line above the edit, the edit's spoken name, the
// longest answer.
struct TAddressQuestion {
  QString Caption;
  QString Label;
  QString AccessibleName;
  int MaxLength;
  static TAddressQuestion Computer();       // the address provider's
  static TAddressQuestion MessageServer();  // the message server provider's
};

class TAddressPrompt : public QDialog {
  Q_OBJECT
 public:
  explicit TAddressPrompt(QWidget* parent = nullptr,
                          const TAddressQuestion& question = TAddressQuestion::Computer());

  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* OkButton;
  QPushButton* CancelButton;

  // Shows the question modally over parent.
  static std::optional<std::string> Ask(
      QWidget* parent, const TAddressQuestion& question = TAddressQuestion::Computer());
};
