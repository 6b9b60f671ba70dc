// The masked edit with the masked entry behind it, driven by real key events.
#include <functional>
#include <string>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QtTest>

#include "access/MaskedEntry.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/MaskedEdit.h"
#include "tests/access/Keys.h"

namespace {

using zv::testing::Type;

// Sends a real key code, which Type does not: Type sends Qt::Key_unknown with a text, so OnKeyDown
// sees a code only for keys pressed through here.
void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QTest::keyClick(w, key, mods);
}

}  // namespace

// QCOMPARE that names the table's case when it fails.
#define EXPECT_CASE(actual, expected, what)                                           \
  do {                                                                                \
    if (!QTest::qCompare(actual, expected, #actual, #expected, __FILE__, __LINE__)) { \
      qWarning("case: %s", what);                                                     \
      return;                                                                         \
    }                                                                                 \
  } while (false)

// Checks TMaskedEdit, which shows stars, together with TMaskedEntry, which keeps the typed
// characters in a buffer outside the edit. A key reaches OnKeyDown first and OnKeyPress after it,
// where the handler may replace the character or swallow it. The two sides can drift apart, since
// the buffer only grows and shrinks at its end while the edit follows its caret, and the table
// pins down exactly where that happens.
class MaskedEditTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { application_ = new TApplication; }
  void cleanupTestCase() { delete application_; }

  // Each case gets a new edit and buffer, then compares the text shown with the characters kept.
  // Where the two differ in length, the difference is the behaviour being fixed.
  void EditingTable() {
    struct Case {
      const char* what;
      std::function<void(TMaskedEdit*)> act;
      QString shown;
      std::string buffer;
    } cases[] = {
        {"typing at the end", [](TMaskedEdit* e) { Type(e, "aZ1"); }, "***", "aZ1"},
        {"two, Backspace, a third",
         [](TMaskedEdit* e) {
           Type(e, "ab");
           Key(e, Qt::Key_Backspace);
           Type(e, "c");
         },
         "**", "ac"},
        {"Backspace on empty", [](TMaskedEdit* e) { Key(e, Qt::Key_Backspace); }, "", ""},
        {"Cyrillic in Windows-1251", [](TMaskedEdit* e) { Type(e, QString::fromUtf8("Яё")); }, "**",
         "\xDF\xB8"},
        {"Enter and Escape insert a star",
         [](TMaskedEdit* e) {
           Type(e, "a");
           Key(e, Qt::Key_Return);
           Key(e, Qt::Key_Escape);
         },
         "***", "a\r\x1B"},
        {"Ctrl+letters insert a star, nothing pasted",
         [](TMaskedEdit* e) {
           // Fills the clipboard so that a real paste would show up. Each letter arrives instead
           // as its control code, its place in the alphabet: V is 22 (0x16), C 3, X 24 (0x18) and
           // A 1.
           QGuiApplication::clipboard()->setText("PASTED");
           Key(e, Qt::Key_V, Qt::ControlModifier);
           Key(e, Qt::Key_C, Qt::ControlModifier);
           Key(e, Qt::Key_X, Qt::ControlModifier);
           Key(e, Qt::Key_A, Qt::ControlModifier);
         },
         "****", "\x16\x03\x18\x01"},
        {"typing with the caret moved back",
         [](TMaskedEdit* e) {
           // The new star goes in at the caret, but the buffer appends, so "c" typed in front of
           // "ab" is kept as "abc".
           Type(e, "ab");
           Key(e, Qt::Key_Home);
           Type(e, "c");
         },
         "***", "abc"},
        {"Backspace with the caret elsewhere drops the last character",
         [](TMaskedEdit* e) {
           // The caret stands before the last star, so the edit removes the middle one while the
           // buffer drops its last character, "c".
           Type(e, "abc");
           Key(e, Qt::Key_Left);
           Key(e, Qt::Key_Backspace);
         },
         "**", "ab"},
        {"Delete changes only the edit",
         [](TMaskedEdit* e) {
           // The buffer is not told of Delete, so one star remains for the two characters kept.
           Type(e, "ab");
           Key(e, Qt::Key_Home);
           Key(e, Qt::Key_Delete);
         },
         "*", "ab"},
        {"Shift+Insert pastes into the edit only",
         [](TMaskedEdit* e) {
           // Pasted text does not pass through OnKeyPress, so it appears unmasked before the star
           // and the buffer still holds only "a".
           QGuiApplication::clipboard()->setText("xy");
           Type(e, "a");
           Key(e, Qt::Key_Insert, Qt::ShiftModifier);
         },
         "*xy", "a"},
        {"Shift+Delete cuts from the edit only",
         [](TMaskedEdit* e) {
           Type(e, "ab");
           e->selectAll();
           Key(e, Qt::Key_Delete, Qt::ShiftModifier);
         },
         "", "ab"},
    };
    for (const auto& c : cases) {
      TMaskedEdit edit;
      std::string buffer;
      bool flag = false;
      // A new TMaskedEntry is made for every event, so whatever must last from one event to the
      // next lives in buffer and flag.
      edit.OnKeyDown = [&](quint16& k) { zv::access::TMaskedEntry{buffer, flag}.KeyDown(k); };
      edit.OnKeyPress = [&](QChar& k) {
        zv::access::TMaskedEntry{buffer, flag}.KeyPress(k.unicode());
      };
      edit.show();
      c.act(&edit);
      EXPECT_CASE(edit.text(), c.shown, c.what);
      // Compared as QByteArray, whose bytes Qt prints when the check fails.
      EXPECT_CASE(QByteArray::fromStdString(buffer), QByteArray::fromStdString(c.buffer), c.what);
    }
  }

  void KeyCodesAndSwallowedCharacters() {
    TMaskedEdit edit;
    QList<quint16> downs;
    edit.OnKeyDown = [&](quint16& k) { downs << k; };
    // Setting the character to 0 swallows it: the edit inserts nothing for that key.
    edit.OnKeyPress = [](QChar& k) {
      if (k == 'x') k = QChar(0);
    };
    edit.show();
    Key(&edit, Qt::Key_Backspace);
    Key(&edit, Qt::Key_Return);
    Key(&edit, Qt::Key_Escape);
    Key(&edit, Qt::Key_Delete);
    Key(&edit, Qt::Key_F1);
    Type(&edit, "xa");
    // Backspace, Return, Escape, Delete and F1 arrive as 8, 13, 27, 46 and 112. The two typed
    // letters come with an unknown key and so as 0, and the swallowed 'x' is still reported there.
    QCOMPARE(downs, (QList<quint16>{8, 13, 27, 46, 112, 0, 0}));
    QCOMPARE(edit.text(), QString("a"));  // 'x' swallowed, 'a' unchanged and typed
  }

  // The stars are drawn as the edit holds them, and a screen reader is told that it is a password
  // field, so it echoes no typed key.
  void APasswordFieldToScreenReaders() {
    TMaskedEdit edit;
    edit.OnKeyPress = [](QChar& k) { k = '*'; };
    edit.show();
    Type(&edit, "ab");
    // The stars are the edit's real text, put in by the handler, so what is displayed and what a
    // screen reader gets as the value are the same "**".
    QCOMPARE(edit.displayText(), QString("**"));
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(&edit);
    QVERIFY(spoken);
    QCOMPARE(spoken->role(), QAccessible::EditableText);
    QVERIFY(spoken->state().passwordEdit);
    QCOMPARE(spoken->text(QAccessible::Value), QString("**"));
  }

 private:
  TApplication* application_ = nullptr;
};

QTEST_MAIN(MaskedEditTest)
#include "MaskedEdit_test.moc"
