#include "platform/toolkit/Panel.h"

void SetBevels(QFrame* panel, TBevel outer, TBevel inner) {
  const auto shadow = [](TBevel b) {
    return b == TBevel::Lowered ? QFrame::Sunken : QFrame::Raised;
  };
  panel->setMidLineWidth(0);
  if (outer == TBevel::None && inner == TBevel::None) {
    panel->setFrameStyle(QFrame::NoFrame);
  } else if (outer == TBevel::None || inner == TBevel::None || outer == inner) {
    panel->setFrameStyle(QFrame::Panel | shadow(outer == TBevel::None ? inner : outer));
    panel->setLineWidth(outer == inner ? 2 : 1);
  } else {
    // A box's shadow names its outer line; the inner line is shaded the other way.
    panel->setFrameStyle(QFrame::Box | shadow(outer));
    panel->setLineWidth(1);
  }
}
