#pragma once
// Small helpers the notice and loader windows share for building their designed layouts.
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QString>
#include <QWidget>

#include "platform/toolkit/Panel.h"

// Puts a control at its designed place, under its component name and the words a screen reader
// speaks for it.
template <class W>
W* Place(W* control, int x, int y, int width, int height, const char* name, const QString& spoken) {
  control->setObjectName(QLatin1String(name));
  control->setGeometry(x, y, width, height);
  control->setAccessibleName(spoken);
  return control;
}

// A panel with a lowered inner bevel inside the usual raised one; `double_bevel` lowers the
// outer bevel too.
inline QFrame* LoweredPanel(QWidget* parent, bool double_bevel = false) {
  return MakePanel(parent, double_bevel ? TBevel::Lowered : TBevel::Raised, TBevel::Lowered);
}

// The designed labels were measured in a narrower face than the sans-serif found here: narrow
// the face, then shrink it a little, until the text fits the designed width.
inline void FitToWidth(QLabel* label) {
  QFont font = label->font();
  const auto fits = [&] {
    return QFontMetrics(font).horizontalAdvance(label->text()) <= label->width();
  };
  if (!fits()) font.setStretch(QFont::SemiCondensed);
  if (!fits()) font.setStretch(QFont::Condensed);
  while (!fits() && font.pixelSize() > 9) font.setPixelSize(font.pixelSize() - 1);
  label->setFont(font);
}
