#pragma once
// The search window: stays above every other window (the modal connection wizard included)
// with "Поиск компьютера..." and a looping animation while rooms are searched for.
#include <QLabel>

#include "platform/toolkit/Animate.h"
#include "platform/toolkit/Form.h"

class TFFind : public TForm {
  Q_OBJECT
 public:
  explicit TFFind(QWidget* parent = nullptr);

  TAnimate* Animate1 = nullptr;  // inactive at start; plays frames 1 to 8 over and over
  QLabel* Label1 = nullptr;
};

extern TFFind* FFind;
