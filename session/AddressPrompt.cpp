#include "session/AddressPrompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/toolkit/Form.h"
#include "platform/toolkit/Text.h"

TAddressPrompt::TAddressPrompt(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("AddressPrompt"));
  setWindowTitle(QStringLiteral("Поиск комнат"));
  setFont(DesignFont(12));
  setModal(true);

  Label1 = new QLabel(QStringLiteral("Имя или адрес компьютера (пусто — вся локальная сеть):"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setAccessibleName(QStringLiteral("Имя или адрес компьютера"));
  // Host names and IPv4/IPv6 addresses only: the answer is sent as single-byte text.
  Edit1->setMaxLength(255);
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

std::optional<std::string> TAddressPrompt::Ask(QWidget* parent) {
  TAddressPrompt prompt(parent);
  if (prompt.exec() != QDialog::Accepted) return std::nullopt;
  return ToCp1251(prompt.Edit1->text().trimmed());
}
