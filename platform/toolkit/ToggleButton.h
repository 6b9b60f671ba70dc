#pragma once
// A button that stands pressed in while what it switches is on, and is spoken as checked then.
// Only its handler sets that state (SetChecked after the switch): a click alone changes nothing,
// so the button never shows a state the handler did not make (a click kept from a window under
// a modal one, for one).
#include <QPushButton>

class TToggleButton : public QPushButton {
 public:
  TToggleButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setCheckable(true);
  }

 protected:
  void nextCheckState() override {}
};
