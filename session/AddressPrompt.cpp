/*
 * Asks for an address in a modal dialog and hands back the typed text as bytes. A question object
 * supplies the words and the length limit, the constructor lays out the controls from it, and Ask
 * runs the dialog on the stack and converts the answer.
 */
#include "session/AddressPrompt.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/toolkit/Form.h"
#include "platform/toolkit/Place.h"
#include "platform/toolkit/Text.h"

TAddressQuestion TAddressQuestion::Computer() {
  // Host names and IPv4/IPv6 addresses only: the answer is sent as single-byte text.
  return {QStringLiteral("Поиск комнат"),
          QStringLiteral("Имя или адрес компьютера (пусто — вся локальная сеть):"),
          QStringLiteral("Имя или адрес компьютера"), 255};
}

TAddressQuestion TAddressQuestion::MessageServer() {
  // Room for the addresses of a cluster, separated by commas.
  return {QStringLiteral("Сервер сообщений"),
          QStringLiteral(
              "Адрес сервера сообщений, или нескольких через запятую (пусто — этот компьютер):"),
          QStringLiteral("Адрес сервера сообщений"), 1023};
}

TAddressPrompt::TAddressPrompt(QWidget* parent, const TAddressQuestion& question)
    : QDialog(parent) {
  setObjectName(QStringLiteral("AddressPrompt"));
  setWindowTitle(question.Caption);
  setFont(DesignFont(12));
  setModal(true);
  setFixedSize(420, 130);

  Label1 = Place(new QLabel(question.Label, this), "Label1", 12, 12, 396, 36);
  Label1->setWordWrap(true);
  Edit1 = Place(new QLineEdit(this), "Edit1", 12, 52, 396, 26, question.AccessibleName);
  // The limit counts typed characters, blanks at the ends included, as trimming comes only in Ask.
  Edit1->setMaxLength(question.MaxLength);
  Label1->setBuddy(Edit1);
  OkButton = Place(new QPushButton(QStringLiteral("OK"), this), "OkButton", 236, 92, 82, 28);
  OkButton->setDefault(true);
  CancelButton =
      Place(new QPushButton(QStringLiteral("Отмена"), this), "CancelButton", 326, 92, 82, 28);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

std::optional<std::string> TAddressPrompt::Ask(QWidget* parent, const TAddressQuestion& question) {
  TAddressPrompt prompt(parent, question);
  // Esc and closing the window end in Rejected just as the cancel button does, and all give
  // nullopt.
  if (prompt.exec() != QDialog::Accepted) return std::nullopt;
  // Only outer blanks go: " a, b " becomes "a, b", and blanks alone become an empty answer, which
  // is distinct from nullopt.
  return ToCp1251(prompt.Edit1->text().trimmed());
}
