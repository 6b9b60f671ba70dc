#include "pictures/ULoad.h"

#include <QFrame>

#include "platform/toolkit/Panel.h"
#include "platform/toolkit/Place.h"
#include "platform/toolkit/Application.h"

TFload* Fload = nullptr;

namespace {

constexpr int kFaceCount = 35;
const QColor kMaskColour(255, 255, 255);  // pure white shows the background through a face

// Loads into the wired target, or into a throw-away picture when the window runs alone.
void LoadInto(TImage* target, const QString& path) {
  if (target) {
    target->LoadFromFile(path);
  } else {
    TImage unwired;
    unwired.LoadFromFile(path);
  }
}

}  // namespace

TFload::TFload(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("Fload"));
  setFont(DesignFont(10));
  Left = 272;
  Top = 127;
  AutoSize = true;
  resize(357, 90);

  Panel1 = Place(LoweredPanel(this, true), "Panel1", 0, 0, 357, 90, QStringLiteral("Загрузка"));
  ProgressBar1 = Place(new QProgressBar(Panel1), "ProgressBar1", 8, 67, 345, 17,
                       QStringLiteral("Ход загрузки"));
  ProgressBar1->setRange(0, 37);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  Label1 = Place(new QLabel(Panel1), "Label1", 10, 7, 250, 13, QString());  // spoken by its text
  Image1 = Place(new TImage(Panel1), "Image1", 263, 8, 52, 52, QStringLiteral("Картинка"));
  // Every face passes through it whole: a 68-pixel face shown at its size would reach under the
  // bar, so it is shrunk into the designed 52 x 52.
  Image1->Proportional = true;
  Image1->Center = true;
}

void TFload::StepIt() {
  // Past the maximum the bar starts over from the beginning, as the platform's bar does.
  const int lowest = ProgressBar1->minimum(), highest = ProgressBar1->maximum();
  int next = ProgressBar1->value() + 1;
  if (next > highest && highest > lowest) next = (next - lowest) % (highest - lowest) + lowest;
  ProgressBar1->setValue(next);
}

void TFload::LoadPictures() {
  Label1->setText(QStringLiteral("Загрузка чат-персоонажей"));
  SetCaption(Label1->text());
  // A run after a failed one starts the list afresh: were faces added after the ones already
  // there, a face index would name another face here than in everybody else's list.
  if (Faces) Faces->Clear();
  QImage scratch;
  for (int n = 1; n <= kFaceCount; ++n) {
    StepIt();
    Repaint();
    Image1->LoadFromFile(QStringLiteral("./Pictures/Veruzir_bk%1.bmp").arg(n));
    scratch = Image1->Picture();
    if (!Faces) continue;
    // A face of another size than the list empties it: the list holds pictures of one size.
    Faces->SetWidth(scratch.width());
    Faces->SetHeight(scratch.height());
    Faces->Add(scratch, kMaskColour);
  }
  scratch = QImage();

  Label1->setText(QStringLiteral("Загрузка картинок"));
  SetCaption(Label1->text());
  Repaint();
  LoadInto(AboutPicture, QStringLiteral("Pictures/logos.bmp"));
  StepIt();
  Repaint();
  LoadInto(Background, QStringLiteral("Pictures/BackGround01.bmp"));
  StepIt();
  Repaint();
  Close();
}
