#pragma once
// The chat window: the input line, the buttons, the private-recipient panel, the drawn history,
// the face list and the session component.
#include <cstdint>
#include <string_view>

#include "platform/toolkit/Form.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class TDXPlay;
class TImage;
class TImageList;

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

  // Face, text and label are Windows-1251; appends a history line and shows the newest rows.
  void AddToHistory(std::int32_t Face, std::string_view Text, std::string_view Label);
};

extern TMainForm* MainForm;
