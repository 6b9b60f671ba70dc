#pragma once
// The administration panel: locked until the administration password is typed; then it lists
// the room's players and orders the chosen one's copy to leave the room.
#include <cstdint>
#include <string>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "platform/toolkit/Form.h"
#include "platform/toolkit/GroupBox.h"
#include "platform/toolkit/MaskedEdit.h"

class TDXPlay;

using TIDList = std::vector<std::uint32_t>;

class TFAdm : public TForm {
  Q_OBJECT
 public:
  TFAdm();
  ~TFAdm() override;

  // The chat window's session component (MainForm->DXPlay1), wired by the program entry.
  TDXPlay* Session = nullptr;

  TGroupBox *GroupBox1, *GroupBox2, *GroupBox3;
  TMaskedEdit* Edit1;
  QPushButton *Button1, *Button2, *Button3;
  QFrame *Panel1, *Panel2;
  QListWidget* ListBox1;
  QLabel *Label1, *Label2;

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void ListBox1Click();
  void Edit1KeyDown(quint16& Key);
  void Edit1KeyPress(QChar& Key);
  void RefreshParticipants();

  bool Unlocked() const { return !Panel1->isHidden(); }
  std::uint32_t Target() const { return DisconnectTarget; }

 protected:
  void FormShow() override;

 private:
  void BuildControls();

  std::string StoredAdminPassword;  // the administration file as read at the last showing
  std::string TypedAdminPassword;
  bool AdminBackspacePressed = false;
  // The password that unlocked the panel (Latin letters as capitals), kept only to sign
  // disconnect orders; never written anywhere.
  std::string SigningPassword;
  TIDList ParticipantIDs;
  std::uint32_t DisconnectTarget = 0;
};

extern TFAdm* FAdm;
