#pragma once
// A theme that puts icons on dialog buttons, as some desktops do: where the platform's message
// box has a plain OK, ours must stay plain under it.
#include <QProxyStyle>

class IconsOnDialogButtons : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* answer) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, answer);
  }
};
