#pragma once
// The loader window: loads every picture the program needs from the Pictures folder of the
// working directory, stepping its bar and repainting after each file. It also serves the chat
// window as the progress window of leaving the room.
#include <QLabel>
#include <QProgressBar>

#include "platform/toolkit/Form.h"
#include "platform/toolkit/Image.h"
#include "platform/toolkit/ImageList.h"

class QFrame;

class TFload : public TForm {
  Q_OBJECT
 public:
  explicit TFload(QWidget* parent = nullptr);

  QFrame* Panel1 = nullptr;
  QProgressBar* ProgressBar1 =
      nullptr;  // Min 0, Max 37 (35 faces, the about picture, the background)
  QLabel* Label1 = nullptr;
  TImage* Image1 = nullptr;  // every face picture passes through it

  // Where the pictures go; the program entry wires these to the other windows at start-up.
  TImageList* Faces = nullptr;     // the chat window's ImageList1
  TImage* AboutPicture = nullptr;  // FAbout->Image1
  TImage* Background = nullptr;    // the chat window's hidden Image1

  // Advances the bar by its step (1).
  void StepIt();

  // Loads the 35 faces, the about picture and the background, then hides the window. A file
  // that cannot be loaded ends the run with EInOutError, leaving the window on screen with what
  // was loaded so far.
  void LoadPictures();
};

extern TFload* Fload;
