// Звенира: a chat room for the local network. Creates every window with its one global
// instance, in the order the windows rely on, then runs until the chat window closes.
#include <QApplication>

#include "access/Adm.h"
#include "access/Confirm.h"
#include "chat/Main.h"
#include "pictures/About.h"
#include "pictures/UFind.h"
#include "pictures/ULMes.h"
#include "pictures/ULoad.h"
#include "platform/toolkit/Application.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  TApplication application;

  // The chat window first: it becomes the main window, and its FormCreate runs before the
  // log-in wizard reads the password files.
  Application->CreateForm(MainForm);
  Application->CreateForm(FCon);
  Application->CreateForm(FAdm);
  Application->CreateForm(Fload);
  Application->CreateForm(FAbout);
  Application->CreateForm(FFind);
  Application->CreateForm(FLMes);
  Application->CreateForm(DXPlayForm);  // never shown: every Open makes a wizard of its own

  // The windows that draw or fill another window's pictures, and the panel's room.
  Fload->Faces = MainForm->ImageList1;
  Fload->AboutPicture = FAbout->Image1;
  Fload->Background = MainForm->Image1;
  FCon->Faces = MainForm->ImageList1;
  FCon->Session = MainForm->DXPlay1;
  FAdm->Session = MainForm->DXPlay1;

  Application->Title = QStringLiteral("Звенира");
  Application->Run();
  return 0;
}
