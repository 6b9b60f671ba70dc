/*
 * Builds the about form in its constructor, with a picture on top and a button in a panel below,
 * and the button's click closes the form.
 */
#include "pictures/About.h"

#include <QFrame>

#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Place.h"
#include "platform/toolkit/Application.h"

TFAbout* FAbout = nullptr;

TFAbout::TFAbout(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("FAbout"));
  SetCaption(QStringLiteral("О программе"));
  setFont(DesignFont(10));
  Left = 250;
  Top = 115;
  // The window follows its picture; the button's panel keeps its designed place.
  AutoSize = true;
  resize(617, 403);

  Image1 = Place(new TImage(this), "Image1", 0, 0, 617, 337, QStringLiteral("О программе"));
  // The 617 by 337 given above equals the size DrawLogo paints, so that picture fits without
  // changing the layout.
  Image1->AutoSize = true;
  Panel1 = Place(LoweredPanel(this), "Panel1", 256, 352, 139, 51, QStringLiteral("Закрыть"));
  Button1 = Place(new QPushButton(QStringLiteral("Закрыть"), Panel1), "Button1", 39, 15, 61, 20,
                  QStringLiteral("Закрыть"));
  Bind(Button1, &QPushButton::clicked, this, &TFAbout::Button1Click);
}

void TFAbout::Button1Click() { Close(); }
