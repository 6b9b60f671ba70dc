#pragma once
// The about window: the about picture and a close button. It sizes itself to its picture,
// while the button's panel keeps its place.
#include <QPushButton>

#include "platform/toolkit/Form.h"
#include "platform/toolkit/Image.h"

class QFrame;

class TFAbout : public TForm {
  Q_OBJECT
 public:
  explicit TFAbout(QWidget* parent = nullptr);

  TImage* Image1 = nullptr;  // receives Pictures/logos.bmp from the loader
  QFrame* Panel1 = nullptr;
  QPushButton* Button1 = nullptr;  // "Закрыть"

  void Button1Click();
};

extern TFAbout* FAbout;
