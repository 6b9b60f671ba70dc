#pragma once
// Labels that show a value beside a caption (a face number, a player ID): a screen reader
// speaks caption and value together, and the name follows every new value.
#include <QLabel>
#include <QString>

inline void ShowValue(QLabel* value_label, const QString& caption, const QString& value) {
  value_label->setText(value);
  QString spoken = caption.trimmed();
  if (spoken.endsWith(QLatin1Char(':')))
    spoken = spoken.chopped(1).trimmed();  // "Идентификатор ника :"
  value_label->setAccessibleName(value.isEmpty() ? spoken : spoken + QLatin1Char(' ') + value);
}
