/*
 * Builds a small fixed-layout form from an animation and a text label, both children of the form,
 * so Qt deletes them along with it.
 */
#include "pictures/UFind.h"

#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Place.h"

TFFind* FFind = nullptr;

TFFind::TFFind(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("FFind"));
  SetCaption(QStringLiteral("Поиск..."));
  setFont(DesignFont(10));
  // Above every other window, so that it shows over the modal connection wizard.
  setWindowFlag(Qt::WindowStaysOnTopHint);
  Left = 399;
  Top = 188;
  resize(233, 65);

  Animate1 = Place(new TAnimate(this), "Animate1", 141, 10, TAnimate::ClipWidth,
                   TAnimate::ClipHeight, QStringLiteral("Поиск компьютера"));
  Animate1->StopFrame = 8;
  // One string serves as shown text and spoken name, keeping the two identical.
  const QString searching = QStringLiteral("Поиск компьютера...");
  Label1 = Place(new QLabel(searching, this), "Label1", 10, 11, 125, 13, searching);
}
