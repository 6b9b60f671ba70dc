#pragma once
// The address provider's question: which computer to search for rooms. A small modal dialog;
// the answer goes back to the engine as Windows-1251 bytes ("" searches the whole LAN), and
// nullopt means the user cancelled the search.
#include <optional>
#include <string>

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TAddressPrompt : public QDialog {
  Q_OBJECT
 public:
  explicit TAddressPrompt(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Edit1;
  QPushButton* OkButton;
  QPushButton* CancelButton;

  // Shows the question modally over parent.
  static std::optional<std::string> Ask(QWidget* parent);
};
