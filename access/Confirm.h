#pragma once
// The log-in and registration wizard: entry password, then a registered nick with its
// password and a face; or the registration password, then a new nick with its password.
// It cannot be closed before one road succeeds, and is destroyed afterwards.
#include <string>
#include <string_view>
#include <vector>

#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>

#include "platform/toolkit/Form.h"
#include "platform/toolkit/Image.h"
#include "platform/toolkit/ImageList.h"
#include "platform/toolkit/MaskedEdit.h"

class TDXPlay;

class TFCon : public TForm {
  Q_OBJECT
 public:
  TFCon();
  ~TFCon() override;

  // The scramble of the password files; needs no wizard.
  static std::string ExtrStr(std::string_view S);

  // The chat window's face list (MainForm->ImageList1), wired by the program entry.
  TImageList* Faces = nullptr;
  // The chat window's session component (MainForm->DXPlay1), wired by the program entry: the
  // accepted entry password becomes the key of every room it opens.
  TDXPlay* Session = nullptr;

  QStackedWidget* Notebook1;
  QFrame* Panel1;
  QPushButton *Button1, *Button2, *Button3, *Button4;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8, *Label9, *Label10,
      *Label11, *Label12, *Label13, *Label14;
  TMaskedEdit *Edit1, *Edit2, *Edit3, *Edit5;
  QLineEdit* Edit4;
  QListWidget* ListBox1;
  TImage* Image1;

  void GoNext();

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void ListBox1Click();
  void PageShown(int page);

  void Edit1KeyDown(quint16& Key);
  void Edit1KeyPress(QChar& Key);
  void Edit2KeyDown(quint16& Key);
  void Edit2KeyPress(QChar& Key);
  void Edit3KeyDown(quint16& Key);
  void Edit3KeyPress(QChar& Key);
  void Edit5KeyDown(quint16& Key);
  void Edit5KeyPress(QChar& Key);

  // For tests and the program's own checks.
  TCloseAction CloseAction() const { return WizardCloseAction; }

 protected:
  void FormCreate();
  void FormClose(TCloseAction& Action) override;
  void FormDestroy();

 private:
  void BuildControls();
  void ShowFace();
  void HandOverEntryPassword();

  TCloseAction WizardCloseAction = caNone;
  std::vector<std::string> NickPasswords;
  std::string StoredEntryPassword, StoredRegPassword;
  std::string TypedEntryPassword, TypedNickPassword, TypedRegPassword, TypedNewPassword;
  bool BackspacePressed = false;
  bool EntryAccepted = false;  // page 0 took the entry password, which is not yet handed over
};

extern TFCon* FCon;
