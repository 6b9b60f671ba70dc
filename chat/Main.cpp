#include "chat/Main.h"

#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>

#include <climits>

#include "access/Adm.h"
#include "access/Confirm.h"
#include "access/Identity.h"
#include "chat/BackgroundLines.h"
#include "chat/ChatMessage.h"
#include "chat/HistoryView.h"
#include "pictures/About.h"
#include "pictures/ULMes.h"
#include "pictures/ULoad.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/ImageList.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Place.h"
#include "platform/toolkit/Text.h"
#include "platform/toolkit/ToggleButton.h"
#include "session/DXPlay.h"
#include "session/Greeting.h"

TMainForm* MainForm = nullptr;

namespace {

const QString kTitle = QStringLiteral("Звенира");
const QColor clCream(255, 251, 240);

constexpr quint16 vkReturn = 13, vkEscape = 27, vkF1 = 112;

void SetColour(QWidget* w, const QColor& colour) {
  QPalette palette = w->palette();
  palette.setColor(QPalette::Base, colour);
  w->setPalette(palette);
}

quint16 VirtualKey(int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return vkReturn;
    case Qt::Key_Escape: return vkEscape;
    case Qt::Key_F1: return vkF1;
    default: return 0;
  }
}

}  // namespace

TMainForm::TMainForm() {
  MessageHistory = std::make_unique<zv::chat::TMessageHistory>();
  BuildControls();
  FormCreate();
}

TMainForm::~TMainForm() {
  FormDestroy();
  if (MainForm == this) MainForm = nullptr;
}

void TMainForm::BuildControls() {
  setObjectName(QStringLiteral("MainForm"));
  // The design's "MS Sans Serif" is not here: Liberation Sans keeps its captions inside their
  // buttons better than the wider default face.
  setFont(DesignFont(15, QStringLiteral("Liberation Sans")));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowContextHelpButtonHint |
                 Qt::WindowCloseButtonHint);
  SetCaption(kTitle);  // also its spoken name, which follows it
  Position = TPosition::ScreenCenter;
  AutoSize = true;

  ImageList1 = new TImageList(68, 68);
  DXPlay1 = new TDXPlay(this);
  background_lines_ = new TBackgroundLines(this);

  // In the order of the design table; buttons are spoken by their captions.
  Edit1 = Place(new QLineEdit(this), "Edit1", 2, 487, 655, 24, QStringLiteral("Сообщение"));
  SetColour(Edit1, clCream);
  Button1 = Place(new QPushButton(QStringLiteral("Послать"), this), "Button1", 667, 482, 100, 35);

  Panel1 = Place(MakePanel(this, TBevel::Raised, TBevel::Lowered), "Panel1", 0, 0, 581, 41);
  Button2 = Place(new QPushButton(QStringLiteral("Создать"), Panel1), "Button2", 9, 9, 73, 24);
  Button3 =
      Place(new QPushButton(QStringLiteral("Отключиться"), Panel1), "Button3", 92, 9, 101, 24);
  // Pressed in, and spoken as checked, while private mode is on.
  Button4 =
      Place(new TToggleButton(QStringLiteral("Заблокировать"), Panel1), "Button4", 204, 9, 109, 24);
  Panel2 = Place(MakePanel(Panel1, TBevel::None, TBevel::Lowered), "Panel2", 320, 4, 254, 33);
  Panel2->hide();
  Label1 = Place(new QLabel(QStringLiteral("Ник (имя)"), Panel2), "Label1", 9, 9);
  ComboBox1 = Place(new QComboBox(Panel2), "ComboBox1", 96, 4, 153, 24, Label1->text());
  ComboBox1->setEditable(true);
  ComboBox1->setInsertPolicy(QComboBox::NoInsert);
  SetColour(ComboBox1, clCream);
  Label1->setBuddy(ComboBox1);
  ComboBox1->lineEdit()->setAccessibleName(Label1->text());

  ScrollBar1 = Place(new QScrollBar(Qt::Vertical, this), "ScrollBar1", 773, 9, 21, 505,
                     QStringLiteral("Прокрутка истории"));
  ScrollBar1->setRange(0, 100);  // until the first history line
  ScrollBar1->setSingleStep(1);
  ScrollBar1->setPageStep(1);
  // Reached by Tab as a scroll bar of the design's platform is: the arrow keys scroll the
  // history for whoever has no mouse.
  ScrollBar1->setFocusPolicy(Qt::StrongFocus);
  Button5 =
      Place(new QPushButton(QStringLiteral("О программе "), this), "Button5", 606, 9, 100, 24);

  Panel3 = Place(MakePanel(this, TBevel::Raised, TBevel::None), "Panel3", 2, 41, 759, 432);
  Image1 = Place(new TImage(Panel3), "Image1", 6, 10, 747, 415);
  Image1->AutoSize = true;
  Image1->hide();
  history_view_ = new THistoryView(*MessageHistory, *Image1, *ImageList1, Panel3);
  pb = Place(history_view_, "pb", 18, 20, 727, 397, QStringLiteral("История сообщений"));
  for (QPushButton* button : {Button1, Button2, Button3, Button4, Button5}) FitCaption(button);

  setTabOrder(Edit1, Button1);
  Edit1->setFocus();

  Bind(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
  Bind(Button2, &QPushButton::clicked, this, &TMainForm::Button2Click);
  Bind(Button3, &QPushButton::clicked, this, &TMainForm::Button3Click);
  Bind(Button4, &QPushButton::clicked, this, &TMainForm::Button4Click);
  Bind(Button5, &QPushButton::clicked, this, &TMainForm::Button5Click);
  Bind(Edit1, &QLineEdit::textChanged, this, &TMainForm::Edit1Change);
  Bind(ComboBox1, &QComboBox::activated, this, &TMainForm::ComboBox1Change);
  Bind(ScrollBar1, &QScrollBar::actionTriggered, this, &TMainForm::ScrollBar1Action);
  Edit1->installEventFilter(this);
  Button1->installEventFilter(this);

  DXPlay1->OnOpen = [this](TDXPlay* s) { DXPlay1Open(s); };
  DXPlay1->OnAddPlayer = [this](TDXPlay* s, TDXPlayPlayer* p) { DXPlay1AddPlayer(s, p); };
  DXPlay1->OnDeletePlayer = [this](TDXPlay* s, TDXPlayPlayer* p) { DXPlay1DeletePlayer(s, p); };
  DXPlay1->OnMessage = [this](TDXPlay* s, TDXPlayPlayer* from, const void* data, int size) {
    DXPlay1Message(s, from, data, size);
  };
}

void TMainForm::FormCreate() {
  RecipientIDs.clear();
  LongNoticeShown = false;
}

void TMainForm::FormShow() {
  // The log-in wizard comes first, whatever its outcome; then the background alone.
  if (FCon) FCon->ShowModal();
  ScrollBar1Scroll(this, 0, 0);
  FocusInputLine();
}

void TMainForm::FocusInputLine() {
  // A modal window that closed leaves the focus where it was before it: bring it to the line.
  activateWindow();
  Edit1->setFocus();
}

void TMainForm::FormClose(TCloseAction& Action) {
  (void)Action;  // left as it is: closing the main window ends the program
  Button3Click();
}

void TMainForm::FormDestroy() {
  // The session component goes first: no event may reach a half-destroyed window.
  delete DXPlay1;
  DXPlay1 = nullptr;
  delete ImageList1;
  ImageList1 = nullptr;
}

// --- Sending -------------------------------------------------------------------------------

zv::session::TSend TMainForm::RoomSend() {
  return [this](std::uint32_t to, std::span<const std::uint8_t> block) {
    DXPlay1->SendData(to, block.data(), static_cast<int>(block.size()));
  };
}

void TMainForm::Button1Click() {
  try {
    if (DXPlay1->Opened())
      zv::session::SendLine(RoomSend(), PrivateMode ? PrivateRecipient : 0, DXPlay1->OwnPlayer->ID,
                            MyFace, MyNick, ToCp1251(Edit1->text()));
  } catch (...) {
    // Failures while sending a line are not reported.
  }
  Edit1->setFocus();
}

void TMainForm::Edit1KeyDown(QObject* Sender, quint16& Key, Qt::KeyboardModifiers Shift) {
  (void)Sender;
  (void)Shift;
  switch (Key) {
    case vkReturn:
      Button1Click();
      Key = 0;
      break;
    case vkEscape: showMinimized(); break;
    case vkF1:
      if (FAdm) FAdm->ShowModal();
      break;
    default: break;
  }
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == Edit1 || watched == Button1) && event->type() == QEvent::KeyPress) {
    auto* key_event = static_cast<QKeyEvent*>(event);
    quint16 key = VirtualKey(key_event->key());
    const Qt::KeyboardModifiers shift =
        key_event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    if (key == vkReturn && shift == Qt::NoModifier) {
      // A plain Enter belongs to the default button: one click, one send.
      Button1->click();
      return true;
    }
    if (key != 0) {
      RunHandler([&] { Edit1KeyDown(watched, key, key_event->modifiers()); });
      if (key == 0) return true;
    }
  }
  return TForm::eventFilter(watched, event);
}

void TMainForm::keyPressEvent(QKeyEvent* event) {
  const bool plain_enter =
      (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
  if (plain_enter) {
    // A focused button takes Enter itself; elsewhere the default button does.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    (focused ? focused : Button1)->click();
    return;
  }
  TForm::keyPressEvent(event);
}

void TMainForm::Edit1Change() {
  // Shown once a run, when the line, at the drawing font's point size a character, would be
  // wider than the history drawing.
  const qsizetype estimated = Edit1->text().size() * history_view_->Geometry().font_points;
  if (estimated <= pb->width() || LongNoticeShown) return;
  if (FLMes) FLMes->ShowModal();
  LongNoticeShown = true;
}

// --- Rooms ---------------------------------------------------------------------------------

void TMainForm::Button2Click() {
  // Cancelling or failing to open a room ends the program (a cancel shows nothing).
  bool opened = false;
  RunHandler([&] {
    DXPlay1->Open();
    opened = true;
  });
  if (!opened && Application) Application->Terminate();
  if (opened) FocusInputLine();
}

void TMainForm::Button3Click() {
  SetCaption(QStringLiteral("Звенира Отключение..."));
  const QString leaving = QStringLiteral(" Отключение...");
  if (Fload) {
    Fload->Label1->setText(leaving);
    Fload->SetCaption(leaving);
    Fload->Show();
    Fload->Repaint();
    Fload->ProgressBar1->setValue(20);
    Fload->Repaint();  // the bar as it stands while the room is left
  }
  DXPlay1->Close();
  if (Fload) Fload->ProgressBar1->setValue(34);
  SetCaption(kTitle);
  if (Fload) Fload->Close();
}

// --- Private mode --------------------------------------------------------------------------

void TMainForm::Button4Click() {
  Panel2->setVisible(Panel2->isHidden());
  PrivateMode = !Panel2->isHidden();
  Button4->setChecked(PrivateMode);
  if (!PrivateMode) return;  // the list keeps its entries
  ComboBox1->clear();
  RecipientIDs.clear();
  for (const auto& player : DXPlay1->Players) {
    ComboBox1->addItem(FromCp1251Visible(player->Name));
    RecipientIDs.push_back(player->ID);
  }
  ComboBox1->setCurrentIndex(-1);  // a snapshot: nothing is chosen until the user chooses
}

void TMainForm::ComboBox1Change(int index) {
  // Text typed into the field chooses nothing: the recipient stays as it was.
  if (index >= 0 && static_cast<std::size_t>(index) < RecipientIDs.size())
    PrivateRecipient = RecipientIDs[static_cast<std::size_t>(index)];
}

void TMainForm::Button5Click() {
  if (FAbout) FAbout->ShowModal();
}

// --- The room's events ---------------------------------------------------------------------

void TMainForm::DXPlay1Open(TDXPlay* Sender) {
  // The IDs first: a handler run by a send may change the list.
  std::vector<std::uint32_t> remote;
  for (const auto& p : Sender->Players)
    if (p->IsRemote) remote.push_back(p->ID);
  zv::session::GreetPlayersPresent(RoomSend(), remote);
}

void TMainForm::DXPlay1AddPlayer(TDXPlay* Sender, TDXPlayPlayer* Player) {
  (void)Sender;
  zv::session::GreetPlayer(RoomSend(), Player->ID);
}

void TMainForm::DXPlay1DeletePlayer(TDXPlay* Sender, TDXPlayPlayer* Player) {
  (void)Sender;
  (void)Player;
}

void TMainForm::DXPlay1Message(TDXPlay* Sender, TDXPlayPlayer* From, const void* Data,
                               int DataSize) {
  SetCaption(kTitle);
  const std::span block(static_cast<const std::uint8_t*>(Data), static_cast<std::size_t>(DataSize));
  const zv::session::TMember me{MyFace, MyNick, Sender->SessionInstance(),
                                Sender->OwnPlayer ? Sender->OwnPlayer->ID : 0};
  const zv::session::TAnswered answered =
      zv::session::AnswerRecord(RoomSend(), From->ID, block, me);
  if (answered.what == zv::session::TAnswer::Line) {
    AddToHistory(answered.record.face, answered.record.text, From->Name);
    background_lines_->Arrived(me.room.to_string(), From->ID == me.own, From->Name,
                               answered.record.text);
  } else if (answered.what == zv::session::TAnswer::Leave)
    Button3Click();
}

// --- The history ---------------------------------------------------------------------------

void TMainForm::AddToHistory(std::int32_t Face, std::string_view Text, std::string_view Label) {
  MessageHistory->Add(Face, Text, Label);
  const std::size_t n = MessageHistory->Count();
  const std::size_t first = history_view_->Geometry().FirstRow(n);
  // The thumb stays where the user left it; only the range follows the history.
  ScrollBar1->setMaximum(static_cast<int>(std::min<std::size_t>(n - 1, INT_MAX)));
  history_view_->DrawFrom(first);
}

void TMainForm::ScrollBar1Action(int action) {
  ScrollBar1Scroll(ScrollBar1, action, ScrollBar1->sliderPosition());
}

void TMainForm::ScrollBar1Scroll(QObject* Sender, int ScrollCode, int ScrollPos) {
  (void)Sender;
  (void)ScrollCode;
  history_view_->DrawFrom(ScrollPos < 0 ? 0 : static_cast<std::size_t>(ScrollPos));
}
