#pragma once
// Keys and clicks as a user gives them. Text goes one key event a character, so Cyrillic works.
#include <QPushButton>
#include <QtTest>

namespace zv::testing {

inline void Type(QWidget* w, const QString& text) {
  for (QChar ch : text)
    QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}
inline void Backspaces(QWidget* w, int n) {
  for (int i = 0; i < n; ++i) QTest::keyClick(w, Qt::Key_Backspace);
}
inline void Click(QPushButton* b) { QTest::mouseClick(b, Qt::LeftButton); }

}  // namespace zv::testing
