#pragma once
// A panel with the designed bevels: an outer and an inner one, each none, raised or lowered,
// one pixel wide. A panel's outer bevel is raised unless the design says otherwise.
#include <QFrame>

enum class TBevel { None, Raised, Lowered };

// Draws the two bevels on `panel` with QFrame's own shading: a single bevel, two alike (a deeper
// one) and two opposite ones (an edge that stands out of the surface it borders).
void SetBevels(QFrame* panel, TBevel outer, TBevel inner);

inline QFrame* MakePanel(QWidget* parent, TBevel outer, TBevel inner) {
  auto* panel = new QFrame(parent);
  SetBevels(panel, outer, inner);
  return panel;
}

// A panel with a lowered inner bevel inside the usual raised one; `double_bevel` lowers the
// outer bevel too.
inline QFrame* LoweredPanel(QWidget* parent, bool double_bevel = false) {
  return MakePanel(parent, double_bevel ? TBevel::Lowered : TBevel::Raised, TBevel::Lowered);
}
