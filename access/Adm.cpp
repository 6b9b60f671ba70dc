/*
 * Builds the administration form and takes the user from password to disconnect order. Showing the
 * form reads the administration file. Keys typed in Edit1 fill a hidden buffer, which Button1Click
 * scrambles and checks against that file; a match keeps the password for signing and reveals
 * Panel1 with the session's players. A chosen row sets DisconnectTarget, and Button3Click signs an
 * order for that player and sends it. While Session is null the list stays empty and no order goes
 * out.
 */
#include "access/Adm.h"

#include "access/AdminOrder.h"
#include "access/FormHelpers.h"
#include "access/MaskedEntry.h"
#include "access/PasswordFiles.h"
#include "platform/text/cp1251.h"
#include "platform/toolkit/Accessible.h"
#include "platform/toolkit/Application.h"
#include "platform/toolkit/GroupBox.h"
#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Place.h"
#include "platform/toolkit/Text.h"
#include "session/DXPlay.h"

TFAdm* FAdm = nullptr;

using namespace zv::access;

namespace {

const char* kCream = "QLineEdit { background: #FFFBF0 }";

}  // namespace

TFAdm::TFAdm() { BuildControls(); }

TFAdm::~TFAdm() {
  Wipe(StoredAdminPassword);
  Wipe(TypedAdminPassword);
  Wipe(SigningPassword);
  // The global is cleared only if it still points here, so destroying one form leaves a pointer to
  // another intact.
  if (FAdm == this) FAdm = nullptr;
}

void TFAdm::BuildControls() {
  setObjectName("FAdm");
  SetCaption(U("Админисрирование"));
  Left = 183;
  Top = 149;
  AutoSize = true;
  setFont(DesignFont(10));

  // In the order of the design table.
  GroupBox1 = Place(new TGroupBox(U("Пароль администрирования"), this), "GroupBox1", 3, 0, 417, 43);
  Edit1 = Place(new TMaskedEdit(GroupBox1), "Edit1", 16, 16, 186, 24, GroupBox1->title());
  // Appended rather than assigned, so that rules already in the edit's style sheet stay.
  Edit1->setStyleSheet(Edit1->styleSheet() + kCream);
  Button1 = Place(new QPushButton(U("Принять"), GroupBox1), "Button1", 237, 13, 115, 24);
  Panel1 = Place(MakePanel(this, TBevel::Raised, TBevel::Lowered), "Panel1", 0, 52, 534, 336);
  Panel1->hide();
  GroupBox2 = Place(new TGroupBox(U("Участники чата"), Panel1), "GroupBox2", 10, 16, 218, 271);
  ListBox1 = Place(new QListWidget(GroupBox2), "ListBox1", 10, 20, 196, 244, GroupBox2->title());
  ListBox1->setStyleSheet("QListWidget { background: #FFFBF0 } QListWidget::item { height: 13px }");
  GroupBox3 = Place(new TGroupBox(U("Личные параметры"), Panel1), "GroupBox3", 241, 23, 283, 108);
  Label1 = Place(new QLabel(U("Идентификатор ника :"), GroupBox3), "Label1", 13, 26);
  // Room for the widest ID; spoken with the caption beside it.
  Label2 = Place(new QLabel(GroupBox3), "Label2", 146, 26, 120, Label1->height());
  ShowValue(Label2, Label1->text(), QString());
  Button3 = Place(new QPushButton(U("Отключить"), Panel1), "Button3", 244, 150, 75, 20);
  Panel2 = Place(MakePanel(Panel1, TBevel::Lowered, TBevel::Lowered), "Panel2", 143, 293, 238, 36);
  Button2 = Place(new QPushButton(U("Закрыть"), Panel2), "Button2", 13, 7, 212, 23);

  for (QPushButton* b : {Button1, Button2, Button3}) {
    b->setAutoDefault(false);
    FitCaption(b);
  }

  Bind(Button1, &QPushButton::clicked, this, &TFAdm::Button1Click);
  Bind(Button2, &QPushButton::clicked, this, &TFAdm::Button2Click);
  Bind(Button3, &QPushButton::clicked, this, &TFAdm::Button3Click);
  Bind(ListBox1, &QListWidget::itemSelectionChanged, this, &TFAdm::ListBox1Click);
  // A click on the row that is already selected changes no selection, so it needs its own signal;
  // the handler may run twice for one click without harm.
  Bind(ListBox1, &QListWidget::itemClicked, this, &TFAdm::ListBox1Click);
  Edit1->OnKeyDown = [this](quint16& k) { Edit1KeyDown(k); };
  Edit1->OnKeyPress = [this](QChar& k) { Edit1KeyPress(k); };
}

void TFAdm::FormShow() {
  // Read again at every showing, so a changed file takes effect the next time.
  if (auto contents = zv::access::ReadAdminFile()) {
    // The old contents are overwritten first, since the move that follows need not clear them.
    Wipe(StoredAdminPassword);
    StoredAdminPassword = std::move(*contents);
  } else {
    EndForMissingFile(zv::access::kAdminFile);
  }
}

void TFAdm::Button1Click() {
  // The buffer is replaced by its scramble, so a second press without retyping fails and a
  // third one succeeds again.
  std::string scrambled = zv::access::ExtrStr(TypedAdminPassword);
  Wipe(TypedAdminPassword);
  TypedAdminPassword = std::move(scrambled);
  if (!zv::access::AdminPasswordMatches(TypedAdminPassword, StoredAdminPassword)) return;
  Wipe(SigningPassword);
  SigningPassword = TypedAdminPassword;
  // For example, a typed 'a' (0x61) became 'A' (0x41) and then 0xBE in the scramble; the
  // complement gives 0x41 again, so the capital comes back and not the small letter.
  for (char& c : SigningPassword) c = static_cast<char>(~c);  // the scramble's complement
  Panel1->show();
  RefreshParticipants();
  Repaint();
}

void TFAdm::RefreshParticipants() {
  ShowValue(Label2, Label1->text(), QString());
  ListBox1->clear();
  ParticipantIDs.clear();
  if (!Session) return;
  for (const auto& player : Session->Players) {
    ListBox1->addItem(FromCp1251Visible(player->Name));  // names come from the network
    // Pushed in step with the list item, so row i of ListBox1 belongs to ParticipantIDs[i];
    // sorting or filtering just one of them would aim orders at the wrong player.
    ParticipantIDs.push_back(player->ID);
  }
}

void TFAdm::ListBox1Click() {
  const int i = ListBox1->currentRow();
  // The current row is -1 when there is none, and a row can be current without being selected, so
  // both are checked before the index is used.
  if (i < 0 || static_cast<std::size_t>(i) >= ParticipantIDs.size() ||
      ListBox1->selectedItems().isEmpty())
    return;
  ShowValue(Label2, Label1->text(), QString::number(ParticipantIDs[i]));
  DisconnectTarget = ParticipantIDs[i];
}

void TFAdm::Button3Click() {
  // DisconnectTarget is 0 until a row has been chosen.
  if (DisconnectTarget != 0 && Session) {
    zv::chat::TChatMessage order{};
    zv::access::SignDisconnectOrder(order, SigningPassword, Session->SessionInstance(),
                                    DisconnectTarget);
    Session->SendData(DisconnectTarget, order.data(), static_cast<int>(order.size()));
  }
  RefreshParticipants();
}

void TFAdm::Button2Click() { Close(); }

void TFAdm::Edit1KeyDown(quint16& Key) {
  // The TMaskedEntry is a temporary that holds references; the buffer and the flag live in the
  // form, which is how a Backspace is remembered until the key press.
  zv::access::TMaskedEntry{TypedAdminPassword, AdminBackspacePressed}.KeyDown(Key);
}

void TFAdm::Edit1KeyPress(QChar& Key) {
  // unicode() gives a reference into Key, so the star written by KeyPress reaches the edit.
  zv::access::TMaskedEntry{TypedAdminPassword, AdminBackspacePressed}.KeyPress(Key.unicode());
}
