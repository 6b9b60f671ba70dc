/*
 * Runs the wizard as a stack of pages that Button1 moves forward. Construction builds the controls
 * and reads the nick, entry and registration files; the masked edits then fill the typed buffers,
 * which Button1Click compares with the stored lines. Log-in goes from entry password to nick to
 * face, while Button2 jumps to the registration password, followed by the new nick. Either road
 * sets MyNick, passes on an accepted entry password and sets WizardCloseAction to caFree before
 * closing, because until then FormClose refuses.
 */
#include "access/Confirm.h"

#include <QApplication>
#include <QPainter>

#include "access/FormHelpers.h"
#include "access/Identity.h"
#include "access/MaskedEntry.h"
#include "access/PasswordFiles.h"
#include "access/Passwords.h"
#include "pictures/ULoad.h"
#include "platform/text/cp1251.h"
#include "platform/toolkit/Accessible.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Place.h"
#include "session/DXPlay.h"

TFCon* FCon = nullptr;

namespace {

using namespace zv::access;

// The values are page indexes: they must keep the order in which BuildControls adds the pages,
// GoNext steps through them by one, and PageShown indexes its table with them.
enum TPage { ConfirmPassvord, JoinChat, Register, RegisterNick, ChooseFace, PageCount };

// The hourglass over a step that keeps the thread for a moment.
struct BusyCursor {
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  // A copy would restore the cursor a second time, taking off an override that is not its own.
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace

// The qualified name is needed: plain ExtrStr would find this member and call itself without end.
std::string TFCon::ExtrStr(std::string_view S) { return zv::access::ExtrStr(S); }

TFCon::TFCon() {
  // Controls come first, since FormCreate fills ListBox1 and selects a page.
  BuildControls();
  FormCreate();
}

TFCon::~TFCon() {
  FormDestroy();
  if (FCon == this) FCon = nullptr;
}

void TFCon::BuildControls() {
  setObjectName("FCon");
  SetCaption("FCon");
  // No title-bar buttons and no system menu: the wizard has no way to be cancelled.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  Left = 256;
  Top = 149;
  setFont(DesignFont(13));
  setFixedSize(569 - 8, 379 - 30);  // the outer size less the platform's frame and caption

  // In the order of the design table: the notebook and its pages, then the panel below them.
  Notebook1 = Place(new QStackedWidget(this), "Notebook1", -4, 2, 561, 277);
  // Adds a page at the end of the stack, so the order of these calls gives each page its index;
  // the name plays no part in that.
  const auto page = [this](const char* name) {
    auto* p = new QWidget(Notebook1);
    p->setObjectName(QLatin1String(name));
    Notebook1->addWidget(p);
    return p;
  };

  QWidget* p = page("ConfirmPassvord");
  Label1 = Place(new QLabel(U("Введите пароль входа "), p), "Label1", 56, 24, 393, 33);
  Label4 = Place(new QLabel(U("Пароль :"), p), "Label4", 100, 120);
  Edit2 = Place(new TMaskedEdit(p), "Edit2", 172, 116, 221, 24, U("Пароль входа"));

  p = page("JoinChat");
  Label2 = Place(
      new QLabel(U("Выберите ваш ник (имя) из списка и введите пароль, защищающий ваш ник."), p),
      "Label2", 32, 16);
  ListBox1 = Place(new QListWidget(p), "ListBox1", 20, 60, 525, 173, U("Ник (имя)"));
  ListBox1->setUniformItemSizes(true);
  ListBox1->setStyleSheet("QListWidget::item { height: 16px; }");
  Label3 = Place(new QLabel(U("Пароль :"), p), "Label3", 20, 248);
  Edit1 = Place(new TMaskedEdit(p), "Edit1", 88, 240, 329, 24, U("Пароль ника"));

  p = page("Register");
  Label5 = Place(new QLabel(U("Введите пароль регистрации"), p), "Label5", 72, 32);
  Label6 = Place(new QLabel(U("Пароль :"), p), "Label6", 68, 116);
  Edit3 = Place(new TMaskedEdit(p), "Edit3", 172, 112, 169, 24, U("Пароль регистрации"));

  p = page("RegisterNick");
  Label7 =
      Place(new QLabel(U("В ведите Ваш ник (имя) и пароль для его защиты. "), p), "Label7", 48, 16);
  Label10 = Place(new QLabel(U("ВНИМАНИЕ!  "), p), "Label10", 16, 48);
  Label10->setStyleSheet("color: red");
  Label11 = Place(new QLabel(U("Пароль потребуется при входе в чат, поэтому запомните его"), p),
                  "Label11", 104, 48);
  Label8 = Place(new QLabel(U("Ник (имя) :"), p), "Label8", 56, 120);
  Edit4 = Place(new QLineEdit(p), "Edit4", 156, 116, 189, 24, U("Ник (имя)"));
  Label9 = Place(new QLabel(U("Пароль :"), p), "Label9", 56, 156);
  Edit5 = Place(new TMaskedEdit(p), "Edit5", 156, 156, 189, 24, U("Пароль ника"));

  p = page("ChooseFace");
  Label12 = Place(new QLabel(U("Выберите лицо Вашего чат-персоонажа"), p), "Label12", 20, 24);
  Label13 = Place(new QLabel(U("Порядковый номер"), p), "Label13", 14, 68);
  // Room for the widest number; spoken with the caption beside it.
  Label14 = Place(new QLabel(p), "Label14", 160, 68, 80, Label13->height());
  ShowValue(Label14, Label13->text(), QString());
  Image1 = Place(new TImage(p), "Image1", 252, 114, 64, 64, U("Лицо"));
  Image1->AutoSize = true;
  Image1->Center = true;
  Button3 = Place(new QPushButton(U("<< Предидущий"), p), "Button3", 124, 228, 113, 25);
  Button4 = Place(new QPushButton(U("Следующий>>"), p), "Button4", 338, 228, 99, 25);

  Panel1 = Place(MakePanel(this, TBevel::Lowered, TBevel::Lowered), "Panel1", 2, 278, 559, 57);
  Button1 = Place(new QPushButton(U("Далее"), Panel1), "Button1", 114, 16, 75, 25);
  Button2 = Place(new QPushButton(U("Зарегистрировать"), Panel1), "Button2", 268, 16, 149, 25);

  for (QPushButton* button : {Button1, Button2, Button3, Button4}) {
    button->setAutoDefault(false);  // Enter and Escape press no button
    FitCaption(button);
  }
  // The long instruction wraps rather than run past the window's edge.
  Label2->setWordWrap(true);
  // With the label at x 32 in a window 561 wide, the text gets 561 - 64 = 497, and the height
  // follows from wrapping it to that width.
  Label2->resize(width() - 2 * Label2->x(), Label2->heightForWidth(width() - 2 * Label2->x()));

  // Each page's controls in table order, then the two buttons below.
  QWidget::setTabOrder(Edit2, ListBox1);
  QWidget::setTabOrder(ListBox1, Edit1);
  QWidget::setTabOrder(Edit1, Edit3);
  QWidget::setTabOrder(Edit3, Edit4);
  QWidget::setTabOrder(Edit4, Edit5);
  QWidget::setTabOrder(Edit5, Button3);
  QWidget::setTabOrder(Button3, Button4);
  QWidget::setTabOrder(Button4, Button1);
  QWidget::setTabOrder(Button1, Button2);

  Bind(Button1, &QPushButton::clicked, this, &TFCon::Button1Click);
  Bind(Button2, &QPushButton::clicked, this, &TFCon::Button2Click);
  Bind(Button3, &QPushButton::clicked, this, &TFCon::Button3Click);
  Bind(Button4, &QPushButton::clicked, this, &TFCon::Button4Click);
  Bind(ListBox1, &QListWidget::itemSelectionChanged, this, &TFCon::ListBox1Click);
  Bind(ListBox1, &QListWidget::itemClicked, this, &TFCon::ListBox1Click);
  // Bound after the pages are added: adding the first page already changes the current one, at a
  // time when the edits PageShown looks up do not exist yet.
  Bind(Notebook1, &QStackedWidget::currentChanged, this, &TFCon::PageShown);
  Edit1->OnKeyDown = [this](quint16& k) { Edit1KeyDown(k); };
  Edit1->OnKeyPress = [this](QChar& k) { Edit1KeyPress(k); };
  Edit2->OnKeyDown = [this](quint16& k) { Edit2KeyDown(k); };
  Edit2->OnKeyPress = [this](QChar& k) { Edit2KeyPress(k); };
  Edit3->OnKeyDown = [this](quint16& k) { Edit3KeyDown(k); };
  Edit3->OnKeyPress = [this](QChar& k) { Edit3KeyPress(k); };
  Edit5->OnKeyDown = [this](quint16& k) { Edit5KeyDown(k); };
  Edit5->OnKeyPress = [this](QChar& k) { Edit5KeyPress(k); };
}

void TFCon::FormCreate() {
  // FormClose hands this value out, so each attempt to close is refused until a road succeeds and
  // sets caFree.
  WizardCloseAction = caNone;
  NickPasswords.clear();
  if (auto nicks = ReadNickFile()) {
    // The nicks arrive already unscrambled from ParseNickFile and are added in file order, so list
    // row i belongs to NickPasswords[i]. Sorting the list would check a nick against another's
    // password.
    for (const auto& nick : nicks->Nicks)
      ListBox1->addItem(QString::fromStdU16String(zv::text::from_cp1251(nick)));
    NickPasswords = std::move(nicks->Passwords);
  } else {
    EndForMissingFile(kNickFile);
  }
  if (auto line = ReadFirstLine(kEntryFile))
    StoredEntryPassword = *line;
  else
    EndForMissingFile(kEntryFile);
  if (auto line = ReadFirstLine(kRegFile))
    StoredRegPassword = *line;
  else
    EndForMissingFile(kRegFile);
  Notebook1->setCurrentIndex(ConfirmPassvord);
}

void TFCon::FormClose(TCloseAction& Action) { Action = WizardCloseAction; }

void TFCon::FormDestroy() {
  // Each string is overwritten before the vector is cleared, since clear alone would free the
  // memory with its bytes in it.
  for (auto& line : NickPasswords) Wipe(line);
  NickPasswords.clear();
  for (auto* s : {&TypedEntryPassword, &TypedNickPassword, &TypedRegPassword, &TypedNewPassword})
    Wipe(*s);
}

void TFCon::PageShown(int page) {
  // Each page starts in its first control (the nick list after the entry password).
  QWidget* const first[] = {Edit2, ListBox1, Edit3, Edit4, Button4};
  // The table follows TPage, so a new page needs an entry at the same place. The range check also
  // drops -1, which Qt reports for a stack without pages.
  if (page >= 0 && page < PageCount) first[page]->setFocus();
}

void TFCon::GoNext() {
  // A Backspace can leave the flag set when no key press follows it. Carried to the next page, it
  // would let the first password character show unmasked and miss the buffer.
  BackspacePressed = false;
  if (Notebook1->currentIndex() < PageCount)
    Notebook1->setCurrentIndex(Notebook1->currentIndex() + 1);
}

// The one button serves all pages, and the current page picks the check. A wrong password gives no
// message: the page stays, and the typed buffer keeps its characters, as the edit does.
void TFCon::Button1Click() {
  switch (Notebook1->currentIndex()) {
    case ConfirmPassvord:
      if (PasswordMatches(TypedEntryPassword, StoredEntryPassword)) {
        // Remembered here but used later, when HandOverEntryPassword runs at the end of either
        // road.
        EntryAccepted = true;
        GoNext();
      }
      break;
    case JoinChat: {
      const auto chosen = ListBox1->selectedItems();
      if (chosen.isEmpty()) return;
      // The row number is the link to the stored password; the nick's text is not searched for, so
      // two equal nicks each keep their own password.
      const int i = ListBox1->row(chosen.front());
      if (i < 0 || static_cast<std::size_t>(i) >= NickPasswords.size() ||
          !PasswordMatches(TypedNickPassword, NickPasswords[i]))
        return;
      MyNick = zv::text::to_cp1251(chosen.front()->text().toStdU16String());
      // Shown and repainted at once, because the steps that follow hold the thread and the event
      // loop could not paint the window meanwhile.
      Fload->Show();
      Fload->Repaint();
      HandOverEntryPassword();  // the loader is the progress window of the key's derivation too
      Fload->LoadPictures();
      Fload->Close();
      // Log-in skips the two registration pages here, so it sets the index itself rather than
      // calling GoNext.
      Notebook1->setCurrentIndex(ChooseFace);
      MyFace = 0;
      ShowValue(Label14, Label13->text(), QStringLiteral("0"));
      // The preview is blank at its own size, so a larger face is cut at its right and bottom.
      QImage blank(Image1->size(), QImage::Format_RGB32);
      // The white fill is also what the preview shows when no face list is set.
      blank.fill(Qt::white);
      if (Faces) {
        QPainter canvas(&blank);
        Faces->Draw(canvas, 0, 0, 0);
      }
      Image1->SetPicture(blank);
      Image1->Repaint();
      break;
    }
    case Register:
      if (PasswordMatches(TypedRegPassword, StoredRegPassword)) GoNext();
      break;
    case RegisterNick: {
      MyNick = zv::text::to_cp1251(Edit4->text().toStdU16String());
      // A nick file that cannot be opened is silent and does not stop the registration.
      AppendNick(MyNick, HashPassword(TypedNewPassword));
      // Does nothing if the entry page was never passed, which is possible because Button2 leads
      // here without it.
      HandOverEntryPassword();
      // Must come before Close, which would otherwise be answered with caNone and leave the wizard
      // open.
      WizardCloseAction = caFree;
      Close();
      break;
    }
    case ChooseFace:
      WizardCloseAction = caFree;
      Close();
      break;
  }
}

// Once, on the first road that succeeds: the session component derives the site key from the
// entry password and the password is wiped. A registration without the entry password hands
// nothing over, and the rooms stay those of a site without one.
void TFCon::HandOverEntryPassword() {
  if (!EntryAccepted) return;
  // Cleared before the work starts, so a later call returns at once and cannot derive a key from a
  // buffer already used.
  EntryAccepted = false;
  if (!Session) return Wipe(TypedEntryPassword);
  // Lives to the end of the function, so the cursor is restored even if the derivation throws.
  BusyCursor busy;
  Session->Options.key = EntrySiteKey(TypedEntryPassword);
}

// Works from any page and asks for no password itself; the Register page does that. An entry
// password accepted earlier stays remembered.
void TFCon::Button2Click() { Notebook1->setCurrentIndex(Register); }

void TFCon::ListBox1Click() { Edit1->setFocus(); }

void TFCon::Button3Click() {
  const int count = Faces ? Faces->Count() : 0;
  // Wraps round at the start: with 5 faces, 3 goes to 2 and 0 goes to 4.
  MyFace = MyFace > 0 ? MyFace - 1 : count - 1;
  ShowFace();
}

void TFCon::Button4Click() {
  const int count = Faces ? Faces->Count() : 0;
  // Wraps round at the end: with 5 faces, 3 goes to 4 and 4 goes to 0. Without a face list count
  // is 0, the test fails and the number is 0.
  MyFace = MyFace < count - 1 ? MyFace + 1 : 0;
  ShowFace();
}

void TFCon::ShowFace() {
  ShowValue(Label14, Label13->text(), QString::number(MyFace));
  // Picture files are numbered from 1 but faces from 0, so face 0 loads Veruzir_bk1.bmp while the
  // label shows 0. The path is relative, so it depends on the working directory.
  Image1->LoadFromFile(QString("Pictures/Veruzir_bk%1.bmp").arg(MyFace + 1));
  Image1->Repaint();
}

// The four masked edits share one Backspace flag.
void TFCon::Edit1KeyDown(quint16& Key) {
  // The edits' numbers do not follow the pages: Edit1 holds the nick's password on the second
  // page, Edit2 the entry password on the first.
  TMaskedEntry{TypedNickPassword, BackspacePressed}.KeyDown(Key);
}
void TFCon::Edit2KeyDown(quint16& Key) {
  TMaskedEntry{TypedEntryPassword, BackspacePressed}.KeyDown(Key);
}
void TFCon::Edit3KeyDown(quint16& Key) {
  TMaskedEntry{TypedRegPassword, BackspacePressed}.KeyDown(Key);
}
void TFCon::Edit5KeyDown(quint16& Key) {
  TMaskedEntry{TypedNewPassword, BackspacePressed}.KeyDown(Key);
}

void TFCon::Edit1KeyPress(QChar& Key) {
  // KeyPress changes the character through this reference, which is how the edit comes to show a
  // star.
  TMaskedEntry{TypedNickPassword, BackspacePressed}.KeyPress(Key.unicode());
}
void TFCon::Edit2KeyPress(QChar& Key) {
  TMaskedEntry{TypedEntryPassword, BackspacePressed}.KeyPress(Key.unicode());
}
void TFCon::Edit3KeyPress(QChar& Key) {
  TMaskedEntry{TypedRegPassword, BackspacePressed}.KeyPress(Key.unicode());
}
void TFCon::Edit5KeyPress(QChar& Key) {
  // This buffer has no stored line to match; Button1Click hashes it for the new nick's entry.
  TMaskedEntry{TypedNewPassword, BackspacePressed}.KeyPress(Key.unicode());
}
