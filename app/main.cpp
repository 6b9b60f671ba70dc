// Звенира: a chat room for the local network. Creates every window with its one global
// instance, in the order the windows rely on, then runs until the chat window closes.
#include <QApplication>

#include "access/Adm.h"
#include "access/Confirm.h"
#include "chat/Main.h"
#include "platform/toolkit/Application.h"
#include "session/DXPlay.h"
#include "session/DXPlayFm.h"

int main(int argc, char** argv) {
  QApplication qt(argc, argv);
  TApplication application;

  Application->CreateForm(MainForm);
  Application->CreateForm(FCon);
  Application->CreateForm(FAdm);
  Application->CreateForm(DXPlayForm);

  FCon->Faces = MainForm->ImageList1;
  FAdm->Session = MainForm->DXPlay1;

  Application->Title = QStringLiteral("Звенира");
  Application->Run();
  return 0;
}
