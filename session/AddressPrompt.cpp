#include "session/AddressPrompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/toolkit/Form.h"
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

  Label1 = new QLabel(question.Label, this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setAccessibleName(question.AccessibleName);
  Edit1->setMaxLength(question.MaxLength);
  Label1->setBuddy(Edit1);

  OkButton = new QPushButton(QStringLiteral("OK"), this);
  OkButton->setObjectName(QStringLiteral("OkButton"));
  OkButton->setAccessibleName(QStringLiteral("OK"));
  OkButton->setDefault(true);
  CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
  CancelButton->setObjectName(QStringLiteral("CancelButton"));
  CancelButton->setAccessibleName(QStringLiteral("Отмена"));
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(OkButton);
  buttons->addWidget(CancelButton);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(Edit1);
  layout->addLayout(buttons);
  setFixedSize(sizeHint().expandedTo(QSize(360, 0)));
}

std::optional<std::string> TAddressPrompt::Ask(QWidget* parent, const TAddressQuestion& question) {
  TAddressPrompt prompt(parent, question);
  if (prompt.exec() != QDialog::Accepted) return std::nullopt;
  return ToCp1251(prompt.Edit1->text().trimmed());
}
