#pragma once
// The connection wizard: choose a provider, then create a named room or join one found on the
// network. TDXPlay::Open makes a new one each time, shows it, and takes over its results.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/session.h"
#include "platform/toolkit/Form.h"

class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTimer;
class TDXPaintBox;
class TDXPlay;

class TDXPlayForm : public TForm {
  Q_OBJECT
 public:
  TDXPlayForm();
  ~TDXPlayForm() override;

  // Set by Open before showing.
  TDXPlay* SessionComponent = nullptr;

  // Results, read by Open after the modal loop.
  zv::net::guid ProviderGUID;
  std::unique_ptr<zv::net::session> Connection;       // taken over by Open, completed or not
  std::string PlayerName, ProviderName, SessionName;  // Windows-1251
  int Tag = 0;                                        // 1 once a room has been created or joined

  // Controls, named as on the form.
  QFrame *Bevel1, *Bevel2;
  TDXPaintBox* DXPaintBox1;
  QStackedWidget* Notebook;
  QLabel *Label1, *Label2, *Label3, *Label4, *Label5, *Label6, *Label7, *Label8;
  QListWidget *ProviderList, *JoinGameSessionList, *JoinGamePlayerList;
  QRadioButton *NewGame, *JoinGame;
  QLineEdit *NewGameSessionName, *EName;
  QPushButton *BackButton, *NextButton, *CancelButton;
  QTimer* JoinGameGetPlayerListTimer;

  // The notebook's pages are known by their captions.
  QString ActivePage() const;
  void SetActivePage(const QString& caption);

  // The rooms of the last search, item by item as JoinGameSessionList shows them; each keeps
  // its instance GUID, which joining and the player probe need.
  const std::vector<zv::net::room_info>& FoundRooms() const { return Rooms; }

  void NotebookPageChanged();
  void ProviderListClick();
  void NewGameClick();
  void ENameChange();
  void NewGameSessionNameKeyDown(int& Key);
  void JoinGameSessionListClick();
  void JoinGameSessionListKeyDown(int& Key);
  void NextButtonClick();
  void BackButtonClick();
  void CancelButtonClick();
  void JoinGameGetPlayerListTimerTimer();

 protected:
  void FormShow() override;
  void FormDestroy();
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetupControls();
  void BindHandlers();
  void CreateConnection();
  void SearchRooms();
  void CreateRoom();
  void JoinRoom();
  void ClearRooms();
  std::optional<std::string> AskAddress();
  QString SelectedProviderName() const;
  zv::net::guid ApplicationGUID() const;
  zv::net::options EngineOptions() const;

  std::vector<zv::net::room_info> Rooms;  // parallel to JoinGameSessionList's items
};

extern TDXPlayForm* DXPlayForm;  // made at start-up, never shown
