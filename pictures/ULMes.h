#pragma once
// The long-message notice: warns that a typed line is too long for the others to read.
#include <QLabel>
#include <QPushButton>

#include "platform/toolkit/Form.h"

class QFrame;

class TFLMes : public TForm {
  Q_OBJECT
 public:
  explicit TFLMes(QWidget* parent = nullptr);

  QFrame* Panel1 = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* Button1 = nullptr;  // "Ok"
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;  // the author's sign-off
  QLabel* Label4 = nullptr;

  void Button1Click();
};

extern TFLMes* FLMes;
