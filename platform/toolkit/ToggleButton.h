#pragma once
// A button that stands pressed in while what it switches is on, and is spoken as a checked check
// box then. Only its handler sets that state (setChecked after the switch): a click, a key or a
// screen reader's "Toggle" only clicks it, so the button never shows a state the handler did not
// make (a press kept from a window under a modal one, for one).
#include <QPushButton>

class TToggleButton : public QPushButton {
  Q_OBJECT
 public:
  TToggleButton(const QString& caption, QWidget* parent);

 protected:
  void nextCheckState() override {}
};
