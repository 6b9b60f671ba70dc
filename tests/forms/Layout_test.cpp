// Every window opened as the program makes it, each control the design places compared with the
// design's table: parent, left, top, width and height, pixel for pixel, and each window's client
// size. A control the design gives only a position is compared by its position. The test runs at
// the scales 1, 1.25, 1.5 and 2 (QT_SCALE_FACTOR): at each, every window must be whole, its
// controls inside it and every list's frame drawn on all four sides.
#include <functional>
#include <map>
#include <memory>

#include <QAbstractScrollArea>
#include <QStackedWidget>
#include <QtTest>

#include "access/Adm.h"
#include "access/Confirm.h"
#include "chat/Main.h"
#include "pictures/About.h"
#include "pictures/UFind.h"
#include "pictures/ULMes.h"
#include "pictures/ULoad.h"
#include "platform/toolkit/Application.h"
#include "session/DXPlayFm.h"
#include "tests/access/Folder.h"

namespace {

constexpr int Given = -1;  // the design gives no size: the control takes its contents' size

struct TDesigned {
  const char* form;
  const char* control;
  const char* parent;
  int left, top, width, height;
  // How much wider the control may be, about its centre: a button whose caption the stand-in
  // font (DejaVu Sans for "MS Sans Serif") makes wider than its inside grows to show it whole.
  int widened;
};

// The design tables, control by control, in their order.
const TDesigned kDesign[] = {
    // The chat window.
    {"MainForm", "Edit1", "MainForm", 2, 487, 655, 24},
    {"MainForm", "Button1", "MainForm", 667, 482, 100, 35},
    {"MainForm", "Panel1", "MainForm", 0, 0, 581, 41},
    {"MainForm", "Button2", "Panel1", 9, 9, 73, 24},
    {"MainForm", "Button3", "Panel1", 92, 9, 101, 24},
    {"MainForm", "Button4", "Panel1", 204, 9, 109, 24},
    {"MainForm", "Panel2", "Panel1", 320, 4, 254, 33},
    {"MainForm", "Label1", "Panel2", 9, 9, Given, Given},
    {"MainForm", "ComboBox1", "Panel2", 96, 4, 153, 24},
    {"MainForm", "ScrollBar1", "MainForm", 773, 9, 21, 505},
    {"MainForm", "Button5", "MainForm", 606, 9, 100, 24},
    {"MainForm", "Panel3", "MainForm", 2, 41, 759, 432},
    {"MainForm", "Image1", "Panel3", 6, 10, 747, 415},
    {"MainForm", "pb", "Panel3", 18, 20, 727, 397},
    // The connection wizard.
    {"DXPlayFm", "Bevel2", "DXPlayFm", 8, 10, 140, 210},
    {"DXPlayFm", "DXPaintBox1", "DXPlayFm", 9, 11, 138, 208},
    {"DXPlayFm", "Notebook", "DXPlayFm", 162, 8, 413, 217},
    {"DXPlayFm", "Bevel1", "DXPlayFm", 8, 240, 569, 5},
    {"DXPlayFm", "BackButton", "DXPlayFm", 216, 253, 89, 24},
    {"DXPlayFm", "NextButton", "DXPlayFm", 305, 253, 89, 24},
    {"DXPlayFm", "CancelButton", "DXPlayFm", 408, 253, 81, 24},
    {"DXPlayFm", "SelectProvider", "Notebook", 0, 0, 413, 217},
    {"DXPlayFm", "Label1", "SelectProvider", 22, 20, 323, 25},
    {"DXPlayFm", "ProviderList", "SelectProvider", 24, 64, 365, 137},
    {"DXPlayFm", "Label2", "SessionType", 20, 16, 319, 37},
    {"DXPlayFm", "NewGame", "SessionType", 88, 78, 161, 17},
    {"DXPlayFm", "JoinGame", "SessionType", 88, 116, 253, 17},
    {"DXPlayFm", "Label3", "SessionNew", 16, 16, 371, 33},
    {"DXPlayFm", "Label4", "SessionNew", 14, 79, Given, Given},
    {"DXPlayFm", "NewGameSessionName", "SessionNew", 112, 77, 177, 24},
    {"DXPlayFm", "Label7", "SessionNew", 26, 134, Given, Given},
    {"DXPlayFm", "EName", "SessionNew", 114, 128, 175, 24},
    {"DXPlayFm", "Label8", "SessionJoin", 16, 10, 335, 33},
    {"DXPlayFm", "Label5", "SessionJoin", 22, 54, Given, Given},
    {"DXPlayFm", "JoinGameSessionList", "SessionJoin", 28, 82, 161, 110},
    {"DXPlayFm", "Label6", "SessionJoin", 210, 56, Given, Given},
    {"DXPlayFm", "JoinGamePlayerList", "SessionJoin", 205, 80, 160, 110},
    // The log-in and registration wizard.
    {"FCon", "Notebook1", "FCon", -4, 2, 561, 277},
    {"FCon", "Panel1", "FCon", 2, 278, 559, 57},
    {"FCon", "Button1", "Panel1", 114, 16, 75, 25},
    {"FCon", "Button2", "Panel1", 268, 16, 149, 25},
    {"FCon", "Label1", "ConfirmPassvord", 56, 24, 393, 33},
    {"FCon", "Label4", "ConfirmPassvord", 100, 120, Given, Given},
    {"FCon", "Edit2", "ConfirmPassvord", 172, 116, 221, 24},
    {"FCon", "Label2", "JoinChat", 32, 16, Given, Given},
    {"FCon", "ListBox1", "JoinChat", 20, 60, 525, 173},
    {"FCon", "Label3", "JoinChat", 20, 248, Given, Given},
    {"FCon", "Edit1", "JoinChat", 88, 240, 329, 24},
    {"FCon", "Label5", "Register", 72, 32, Given, Given},
    {"FCon", "Label6", "Register", 68, 116, Given, Given},
    {"FCon", "Edit3", "Register", 172, 112, 169, 24},
    {"FCon", "Label7", "RegisterNick", 48, 16, Given, Given},
    {"FCon", "Label10", "RegisterNick", 16, 48, Given, Given},
    {"FCon", "Label11", "RegisterNick", 104, 48, Given, Given},
    {"FCon", "Label8", "RegisterNick", 56, 120, Given, Given},
    {"FCon", "Edit4", "RegisterNick", 156, 116, 189, 24},
    {"FCon", "Label9", "RegisterNick", 56, 156, Given, Given},
    {"FCon", "Edit5", "RegisterNick", 156, 156, 189, 24},
    {"FCon", "Label12", "ChooseFace", 20, 24, Given, Given},
    {"FCon", "Label13", "ChooseFace", 14, 68, Given, Given},
    {"FCon", "Label14", "ChooseFace", 160, 68, Given, Given},
    {"FCon", "Image1", "ChooseFace", 252, 114, 64, 64},
    {"FCon", "Button3", "ChooseFace", 124, 228, 113, 25, 12},  // "<< Предидущий": 4 wider
    {"FCon", "Button4", "ChooseFace", 338, 228, 99, 25, 12},   // "Следующий>>": 6 wider
    // The administration panel.
    {"FAdm", "GroupBox1", "FAdm", 3, 0, 417, 43},
    {"FAdm", "Edit1", "GroupBox1", 16, 16, 186, 24},
    {"FAdm", "Button1", "GroupBox1", 237, 13, 115, 24},
    {"FAdm", "Panel1", "FAdm", 0, 52, 534, 336},
    {"FAdm", "GroupBox2", "Panel1", 10, 16, 218, 271},
    {"FAdm", "ListBox1", "GroupBox2", 10, 20, 196, 244},
    {"FAdm", "GroupBox3", "Panel1", 241, 23, 283, 108},
    {"FAdm", "Label1", "GroupBox3", 13, 26, Given, Given},
    {"FAdm", "Label2", "GroupBox3", 146, 26, Given, Given},
    {"FAdm", "Button3", "Panel1", 244, 150, 75, 20},
    {"FAdm", "Panel2", "Panel1", 143, 293, 238, 36},
    {"FAdm", "Button2", "Panel2", 13, 7, 212, 23},
    // The loader window.
    {"Fload", "Panel1", "Fload", 0, 0, 357, 90},
    {"Fload", "ProgressBar1", "Panel1", 8, 67, 345, 17},
    {"Fload", "Label1", "Panel1", 10, 7, Given, Given},
    {"Fload", "Image1", "Panel1", 263, 8, 52, 52},
    // The about window.
    {"FAbout", "Image1", "FAbout", 0, 0, 617, 337},
    {"FAbout", "Panel1", "FAbout", 256, 352, 139, 51},
    {"FAbout", "Button1", "Panel1", 39, 15, 61, 20},
    // The long-message notice.
    {"FLMes", "Panel1", "FLMes", 143, 85, 196, 33},
    {"FLMes", "Label1", "FLMes", 0, 13, 429, 13},
    {"FLMes", "Button1", "Panel1", 65, 7, 61, 20},
    {"FLMes", "Label2", "FLMes", 20, 39, 376, 13},
    {"FLMes", "Label3", "FLMes", 228, 65, 171, 13},
    {"FLMes", "Label4", "FLMes", 7, 0, Given, Given},
    // The search window (the animation sizes itself to its clip).
    {"FFind", "Animate1", "FFind", 141, 10, Given, Given},
    {"FFind", "Label1", "FFind", 10, 11, Given, Given},
};

// Client sizes: the design's own where it gives one; for a window that sizes itself to its
// contents, the far corner of its visible controls; from an outer size, that size less the
// frame of the design's platform (4 pixels round, a title bar of 26 pixels at 120 pixels per
// inch and 23 at 96).
struct TClient {
  const char* form;
  int width, height;
};
const TClient kClients[] = {
    {"MainForm", 794, 517},                      // ScrollBar1's right edge, Button1's bottom
    {"DXPlayFm", 586, 282}, {"FCon", 561, 349},  // 569 x 379 outside
    {"FAdm", 420, 43},                           // locked: the password box alone
    {"Fload", 357, 90},     {"FAbout", 617, 403},
    {"FLMes", 429, 118},    {"FFind", 233, 65},  // 241 x 92 outside
};

// Whether the drawn window shows a dark line (a frame's, darker than the surface and the list's
// ground) in the band of device pixels where the logical line from..to (exclusive) falls, at
// the middle of the span across it.
bool LineDrawn(const QImage& drawn, Qt::Orientation along, qreal from, qreal to, qreal across,
               int surface) {
  const qreal scale = drawn.devicePixelRatio();
  for (int d = int(std::floor(from * scale)) - 1; d <= int(std::ceil(to * scale)); ++d) {
    const int mid = qRound(across * scale);
    const QPoint at = along == Qt::Horizontal ? QPoint(mid, d) : QPoint(d, mid);
    if (drawn.rect().contains(at) && qGray(drawn.pixel(at)) < surface - 30) return true;
  }
  return false;
}

// Which sides of the list's frame the drawn window lacks.
QStringList MissingEdges(const QImage& drawn, const QWidget& window,
                         const QAbstractScrollArea& list) {
  const QRectF r(list.mapTo(&window, QPoint(0, 0)), list.size());
  const int surface = std::min(qGray(list.palette().color(QPalette::Base).rgb()),
                               qGray(window.palette().color(QPalette::Window).rgb()));
  QStringList missing;
  if (!LineDrawn(drawn, Qt::Horizontal, r.top(), r.top() + 1, r.center().x(), surface))
    missing << "top";
  if (!LineDrawn(drawn, Qt::Horizontal, r.bottom() - 1, r.bottom(), r.center().x(), surface))
    missing << "bottom";
  if (!LineDrawn(drawn, Qt::Vertical, r.left(), r.left() + 1, r.center().y(), surface))
    missing << "left";
  if (!LineDrawn(drawn, Qt::Vertical, r.right() - 1, r.right(), r.center().y(), surface))
    missing << "right";
  return missing;
}

}  // namespace

class LayoutTest : public QObject {
  Q_OBJECT
 private:
  std::unique_ptr<TApplication> application_;
  std::unique_ptr<TTestFolder> folder_;
  std::vector<std::unique_ptr<TForm>> forms_;

  TForm* Form(const QString& name) const {
    for (const auto& form : forms_)
      if (form->objectName() == name) return form.get();
    return nullptr;
  }

 private slots:
  void initTestCase() {
    application_ = std::make_unique<TApplication>();
    folder_ = std::make_unique<TTestFolder>();  // the password files the windows read
    for (const char* file : {"Pas.pwf", "PasE.pwf", "PasRN.pwf", "PasAdm.pwf"})
      folder_->Write(file, "\r\n");
    forms_.push_back(std::make_unique<TMainForm>());
    forms_.push_back(std::make_unique<TDXPlayForm>());
    forms_.push_back(std::make_unique<TFCon>());
    forms_.push_back(std::make_unique<TFAdm>());
    forms_.push_back(std::make_unique<TFload>());
    forms_.push_back(std::make_unique<TFAbout>());
    forms_.push_back(std::make_unique<TFLMes>());
    forms_.push_back(std::make_unique<TFFind>());
    for (const auto& form : forms_) form->Show();
    QTest::qWait(50);  // the layouts that showing runs
  }
  void cleanupTestCase() {
    forms_.clear();
    folder_.reset();
    application_.reset();
  }

  void ControlsStandWhereDesigned_data() {
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < std::size(kDesign); ++i)
      QTest::addRow("%s.%s", kDesign[i].form, kDesign[i].control) << static_cast<int>(i);
  }
  void ControlsStandWhereDesigned() {
    QFETCH(int, row);
    const TDesigned& d = kDesign[row];
    TForm* form = Form(QLatin1String(d.form));
    QVERIFY2(form, d.form);
    const QList<QWidget*> found =
        form->findChildren<QWidget*>(QLatin1String(d.control), Qt::FindChildrenRecursively);
    QCOMPARE(found.size(), 1);  // component names are unique within a window
    const QWidget* control = found.front();
    QCOMPARE(control->parentWidget()->objectName(), QLatin1String(d.parent));
    if (d.widened > 0) {
      const QRect r = control->geometry();
      QVERIFY2(r.width() >= d.width && r.width() <= d.width + d.widened,
               qPrintable(QString::number(r.width())));
      QVERIFY(std::abs((2 * r.left() + r.width()) - (2 * d.left + d.width)) <= 1);  // centred
      QCOMPARE(QPoint(r.top(), r.height()), QPoint(d.top, d.height));
      return;
    }
    QCOMPARE(control->pos(), QPoint(d.left, d.top));
    if (d.width != Given) QCOMPARE(control->size(), QSize(d.width, d.height));
  }

  void WindowsHaveTheirDesignedClientSize_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QSize>("client");
    for (const TClient& c : kClients)
      QTest::newRow(c.form) << QString::fromLatin1(c.form) << QSize(c.width, c.height);
  }
  void WindowsHaveTheirDesignedClientSize() {
    QFETCH(QString, form);
    QFETCH(QSize, client);
    QVERIFY(Form(form));
    QCOMPARE(Form(form)->size(), client);
  }

  // A group box's controls lie inside its frame, below its top edge, as the design places them.
  void GroupBoxesEncloseTheirControls() {
    auto* panel = static_cast<TFAdm*>(Form(QStringLiteral("FAdm")));
    for (TGroupBox* box : {panel->GroupBox1, panel->GroupBox2, panel->GroupBox3}) {
      const QRect inside = box->FrameRect().adjusted(1, 1, -1, -1);
      for (const QWidget* control : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(inside.contains(control->geometry()),
                 qPrintable(box->objectName() + "." + control->objectName()));
    }
  }

  // Each window whole at this scale, each page of a paged one, the administration panel
  // unlocked: every control lies inside the window, and every list shows its frame whole (a
  // viewport rounded to whole device pixels covered its far edges at 1.25 and 1.5).
  void EveryWindowIsWholeAtThisScale() {
    auto* panel = static_cast<TFAdm*>(Form(QStringLiteral("FAdm")));
    panel->Panel1->show();
    panel->AdjustToContents();
    QStringList faults;
    const auto check = [&](TForm& form, const QString& where) {
      for (const QWidget* control : form.findChildren<QWidget*>()) {
        if (control->isWindow() || !control->isVisibleTo(&form)) continue;
        // Page containers may stand out of the window as the design places them; what they
        // hold may not.
        if (qobject_cast<const QStackedWidget*>(control) ||
            qobject_cast<const QStackedWidget*>(control->parentWidget()))
          continue;
        const QRect in_window(control->mapTo(&form, QPoint(0, 0)), control->size());
        if (!form.rect().contains(in_window))
          faults << where + "." + control->objectName() + " lies outside the window";
      }
      const QImage drawn = form.grab().toImage();
      for (const QAbstractScrollArea* list : form.findChildren<QAbstractScrollArea*>()) {
        if (!list->isVisibleTo(&form) || list->frameWidth() == 0) continue;
        const QStringList missing = MissingEdges(drawn, form, *list);
        if (!missing.isEmpty())
          faults << where + "." + list->objectName() + " lacks its frame's " + missing.join(", ");
      }
    };
    for (const auto& form : forms_) {
      const QList<QStackedWidget*> notebooks = form->findChildren<QStackedWidget*>();
      if (notebooks.isEmpty()) check(*form, form->objectName());
      for (QStackedWidget* notebook : notebooks) {
        const int shown = notebook->currentIndex();
        for (int page = 0; page < notebook->count(); ++page) {
          notebook->setCurrentIndex(page);
          check(*form, form->objectName() + "/" + notebook->widget(page)->objectName());
        }
        notebook->setCurrentIndex(shown);
      }
    }
    panel->Panel1->hide();
    panel->AdjustToContents();
    QVERIFY2(faults.isEmpty(), qPrintable("\n" + faults.join("\n")));
  }

  // Unlocking grows the administration panel to take in the participant panel.
  void TheUnlockedPanelEnclosesItsParticipants() {
    auto* panel = static_cast<TFAdm*>(Form(QStringLiteral("FAdm")));
    panel->Panel1->show();
    panel->AdjustToContents();
    QCOMPARE(panel->size(), QSize(534, 388));
    panel->Panel1->hide();
    panel->AdjustToContents();
  }
};

QTEST_MAIN(LayoutTest)
#include "Layout_test.moc"
