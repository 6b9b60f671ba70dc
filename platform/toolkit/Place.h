#pragma once
// Every window is built one way: its controls are made in the order of the window's design table
// and each is put by Place at its designed position and size within its parent, under its
// component name (the object name, by which tests and screen-reader tools find it) and with the
// words a screen reader speaks for it.
#include <type_traits>

#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include "platform/toolkit/WholeFrame.h"

// The size of a control the design gives only a position: that of its own contents (a label's
// words).
inline constexpr int OwnSize = -1;

// `spoken` empty: the control is spoken by its caption or text, which then stays current by
// itself when the caption changes.
template <class W>
W* Place(W* control, const char* name, int left, int top, int width = OwnSize, int height = OwnSize,
         const QString& spoken = QString()) {
  control->setObjectName(QLatin1String(name));
  if (width == OwnSize || height == OwnSize) {
    control->move(left, top);
    control->adjustSize();
    control->resize(width == OwnSize ? control->width() : width,
                    height == OwnSize ? control->height() : height);
  } else {
    control->setGeometry(left, top, width, height);
  }
  if (!spoken.isEmpty()) control->setAccessibleName(spoken);
  if constexpr (std::is_base_of_v<QAbstractScrollArea, W>) KeepFrameWhole(control);
  return control;
}

// The stand-in font is wider than the designed one: a caption that would be cut (wider than the
// button's inside as the style draws it) widens its button about its centre, just enough.
inline void FitCaption(QPushButton* button) {
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = button->text();
  const QRect inside =
      button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  const int extra =
      button->fontMetrics().size(Qt::TextShowMnemonic, button->text()).width() - inside.width();
  if (extra > 0)
    button->setGeometry(button->geometry().adjusted(-extra / 2, 0, extra - extra / 2, 0));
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
