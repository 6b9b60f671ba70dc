/*
 * Lays out a fixed notice whose long sentences must fit designed label widths. The constructor
 * creates these labels with their text, gives two of them colours and a larger font, and only then
 * fits them, because fitting measures the text and font a label has at that moment. The button's
 * click is bound to a slot that closes the form.
 */
#include "pictures/ULMes.h"

#include <QFrame>

#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Place.h"
#include "platform/toolkit/Application.h"

TFLMes* FLMes = nullptr;

namespace {

const QColor kDesktop(58, 110, 165);  // the desktop colour of the platform's standard scheme
const QColor kSkyBlue(166, 202, 240);

void Colour(QLabel* label, const QColor& text, const QColor& back) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Window, back);
  label->setPalette(palette);
  // A QLabel does not paint its Window colour by default; without this only the text colour would
  // show.
  label->setAutoFillBackground(true);
  label->setFont(DesignFont(11));
}

}  // namespace

TFLMes::TFLMes(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("FLMes"));
  SetCaption(QStringLiteral("Сообщение"));
  setFont(DesignFont(10));
  Left = 325;
  Top = 90;
  AutoSize = true;
  resize(429, 118);

  const QString first = QStringLiteral(
      "Набирая такие длинные сообщения  Вы лишаете других возможности их прочитать ");
  const QString second =
      QStringLiteral("Во избежание этого напишите длинное сообщение в два или более строк");
  Panel1 = Place(LoweredPanel(this), "Panel1", 143, 85, 196, 33, QStringLiteral("Ok"));
  Label1 = Place(new QLabel(first, this), "Label1", 0, 13, 429, 13, first);
  Colour(Label1, Qt::yellow, kDesktop);
  FitToWidth(Label1);
  // The place is relative to Panel1, so the button's left edge falls at 143 + 65 = 208 on the
  // form.
  Button1 = Place(new QPushButton(QStringLiteral("Ok"), Panel1), "Button1", 65, 7, 61, 20,
                  QStringLiteral("Ok"));
  Label2 = Place(new QLabel(second, this), "Label2", 20, 39, 376, 13, second);
  Colour(Label2, Qt::red, kSkyBlue);
  FitToWidth(Label2);
  const QString signoff = QStringLiteral("С уважением, автор Звениры");
  Label3 = Place(new QLabel(signoff, this), "Label3", 228, 65, 171, 13, signoff);
  FitToWidth(Label3);
  Label4 = Place(new QLabel(this), "Label4", 7, 0, 0, 13, QStringLiteral("Примечание"));
  Bind(Button1, &QPushButton::clicked, this, &TFLMes::Button1Click);
}

void TFLMes::Button1Click() { Close(); }
