#pragma once
// The chat window: the input line, the buttons, the private-recipient panel, the drawn history,
// the face list and the session component.
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "chat/History.h"
#include "session/Greeting.h"
#include "platform/toolkit/Form.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class TBackgroundLines;
class TDXPlay;
class THistoryView;
class TImage;
class TImageList;
struct TDXPlayPlayer;

using TIDList = std::vector<std::uint32_t>;

class TMainForm : public TForm {
  Q_OBJECT
 public:
  TMainForm();
  ~TMainForm() override;

  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;  // "Послать"
  QFrame* Panel1 = nullptr;
  QPushButton* Button2 = nullptr;  // "Создать"
  QPushButton* Button3 = nullptr;  // "Отключиться"
  QPushButton* Button4 = nullptr;  // "Заблокировать"
  QFrame* Panel2 = nullptr;
  QLabel* Label1 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QScrollBar* ScrollBar1 = nullptr;
  QPushButton* Button5 = nullptr;  // "О программе "
  QFrame* Panel3 = nullptr;
  TImage* Image1 = nullptr;  // hidden background picture
  TImage* pb = nullptr;      // the history drawing
  TImageList* ImageList1 = nullptr;
  TDXPlay* DXPlay1 = nullptr;

  // State shared by the handlers.
  bool PrivateMode = false;            // always equal to the visibility of Panel2
  std::uint32_t PrivateRecipient = 0;  // 0: all players, until a name is chosen
  TIDList RecipientIDs;                // the players listed in ComboBox1, in the same order
  bool LongNoticeShown = false;
  std::unique_ptr<zv::chat::TMessageHistory> MessageHistory;

  // Face, text and label are Windows-1251; appends a history line and shows the newest rows.
  void AddToHistory(std::int32_t Face, std::string_view Text, std::string_view Label);
  // Redraws the history with row ScrollPos at the top; ScrollCode is not looked at.
  void ScrollBar1Scroll(QObject* Sender, int ScrollCode, int ScrollPos);

  void Button1Click();
  // Key is a virtual-key code (13 Enter, 27 Esc, 112 F1) that the handler may set to 0.
  void Edit1KeyDown(QObject* Sender, quint16& Key, Qt::KeyboardModifiers Shift);
  void Edit1Change();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void ComboBox1Change(int index);
  void Button5Click();

  void DXPlay1Open(TDXPlay* Sender);
  void DXPlay1AddPlayer(TDXPlay* Sender, TDXPlayPlayer* Player);
  void DXPlay1DeletePlayer(TDXPlay* Sender, TDXPlayPlayer* Player);
  void DXPlay1Message(TDXPlay* Sender, TDXPlayPlayer* From, const void* Data, int DataSize);

  THistoryView* HistoryView() const { return history_view_; }

 protected:
  void FormCreate();
  void FormShow() override;
  void FormClose(TCloseAction& Action) override;
  void FormDestroy();

  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildControls();
  void FocusInputLine();
  void ScrollBar1Action(int action);
  // How the room's records leave this window: through the session component.
  zv::session::TSend RoomSend();

  THistoryView* history_view_ = nullptr;
  TBackgroundLines* background_lines_ = nullptr;
};

extern TMainForm* MainForm;
