/*
 * Draws the history into the control's bitmap and offers the same rows to tooltips and screen
 * readers. DrawFrom paints the background, then the rows from a chosen first one, which it keeps
 * in first_drawn_. Tooltips, row rectangles and hit tests start from that row and a fresh
 * Geometry, so they agree with the last drawing. The accessible items hold only row numbers and
 * read their text on demand, which works because history entries keep their positions.
 */
#include "chat/HistoryView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <mutex>
#include <unordered_map>

#include "platform/toolkit/Form.h"
#include "platform/toolkit/ImageList.h"
#include "platform/toolkit/Text.h"

namespace {

class HistoryAccessible;

// One line of the history as a list item: "name > text".
class RowAccessible : public QAccessibleInterface {
 public:
  RowAccessible(THistoryView* view, std::size_t row) : view_(view), row_(row) {}

  // The pointer turns null when the view is destroyed, so an item still held by a screen reader
  // reports itself invalid instead of reaching a dead widget.
  bool isValid() const override { return view_ && row_ < view_->History().Count(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QString text(QAccessible::Text t) const override {
    if (!isValid()) return {};
    if (t == QAccessible::Name) return view_->RowLabel(row_) + view_->RowText(row_);
    if (t == QAccessible::Description) return view_->RowText(row_);
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override {
    if (!isValid()) return {};
    const auto g = view_->Geometry();
    const std::size_t first = view_->FirstDrawn();
    // Must come before RowTop, whose unsigned subtraction would wrap for a row above the first
    // drawn one. With first row 5 and rows 68 high, row 7 starts 136 pixels down.
    if (row_ < first) return {};
    const QPoint origin = view_->mapToGlobal(QPoint(0, g.RowTop(row_, first)));
    return QRect(origin, QSize(g.view_width, g.row_height));
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!isValid()) return s;
    const auto g = view_->Geometry();
    const std::size_t first = view_->FirstDrawn();
    s.readOnly = true;
    // A row cut by the bottom edge still counts as on screen: at height 397 and row height 68,
    // EndRow allows six rows though only five fit whole.
    s.offscreen = row_ < first || row_ >= g.EndRow(first, view_->History().Count());
    return s;
  }

 private:
  QPointer<THistoryView> view_;
  std::size_t row_;
};

// The view as a list; its items are made when first asked for and kept until the view goes.
class HistoryAccessible : public QAccessibleWidget {
 public:
  explicit HistoryAccessible(THistoryView* view) : QAccessibleWidget(view, QAccessible::List) {}
  ~HistoryAccessible() override {
    // Qt's registry owns the row items, so they are given back by id and not deleted directly.
    for (const auto& [row, id] : rows_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return static_cast<int>(View()->History().Count()); }
  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    const auto found = rows_.find(index);
    if (found != rows_.end()) return QAccessible::accessibleInterface(found->second);
    auto* row = new RowAccessible(View(), static_cast<std::size_t>(index));
    // Registering passes ownership to Qt; the id kept here makes later calls return the same item
    // for the same row.
    rows_[index] = QAccessible::registerAccessibleInterface(row);
    return row;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    for (const auto& [row, id] : rows_)
      if (QAccessible::accessibleInterface(id) == child) return row;
    return -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = View()->mapFromGlobal(QPoint(x, y));
    const auto g = View()->Geometry();
    // The bounds test keeps local.y() from being negative before the unsigned cast, and the height
    // test prevents a division by zero. With first row 5, y 150 and height 68, the hit is row 7.
    if (!View()->rect().contains(local) || g.row_height <= 0) return nullptr;
    const std::size_t row =
        View()->FirstDrawn() + static_cast<std::size_t>(local.y() / g.row_height);
    return row < View()->History().Count() ? child(static_cast<int>(row)) : nullptr;
  }

 private:
  THistoryView* View() const { return static_cast<THistoryView*>(widget()); }
  mutable std::unordered_map<int, QAccessible::Id> rows_;
};

QAccessibleInterface* HistoryAccessibleFactory(const QString&, QObject* object) {
  // Null for other objects lets Qt go on to its other factories.
  if (auto* view = qobject_cast<THistoryView*>(object)) return new HistoryAccessible(view);
  return nullptr;
}

}  // namespace

THistoryView::THistoryView(const zv::chat::TMessageHistory& history, const TImage& background,
                           const TImageList& faces, QWidget* parent)
    : TImage(parent),
      history_(history),
      background_(background),
      faces_(faces),
      font_(DrawingFont()) {
  static std::once_flag factory;
  std::call_once(factory, [] { QAccessible::installFactory(HistoryAccessibleFactory); });
}

QFont THistoryView::DrawingFont() {
  // 8 points at 120 pixels an inch: 13 pixels. Liberation Sans is close to the narrow face the
  // estimated label width (8 pixels a character) was made for.
  return DesignFont(13, QStringLiteral("Liberation Sans"));
}

// Built anew on each call, so it follows the current size of the view and of the faces;
// font_points keeps its default of 8.
zv::chat::THistoryGeometry THistoryView::Geometry() const {
  zv::chat::THistoryGeometry g;
  g.view_width = width();
  g.view_height = height();
  g.face_width = faces_.Width();
  g.row_height = faces_.Height();
  return g;
}

QString THistoryView::RowLabel(std::size_t i) const {
  return FromCp1251Visible(zv::chat::RowLabel(history_.Read(i)));
}

QString THistoryView::RowText(std::size_t i) const {
  return FromCp1251Visible(history_.Read(i).text);
}

bool THistoryView::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return TImage::event(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const auto g = Geometry();
  const std::size_t count = history_.Count();
  // DrawFrom accepts a first row past the end, and an empty history has no rows at all; neither
  // gives a tooltip.
  if (g.row_height > 0 && help->pos().y() >= 0 && first_drawn_ < count) {
    const std::size_t row = first_drawn_ + static_cast<std::size_t>(help->pos().y() / g.row_height);
    if (row < g.EndRow(first_drawn_, count)) {
      // Qt hides the tooltip once the pointer leaves this rectangle, so the next row can show its
      // own text.
      const QRect drawn(0, g.RowTop(row, first_drawn_), width(), g.row_height);
      QToolTip::showText(help->globalPos(), RowLabel(row) + RowText(row), this, drawn);
      return true;
    }
  }
  QToolTip::hideText();
  event->ignore();
  return true;
}

void THistoryView::PaintBackground(QPainter& canvas) {
  // The top-left part of the background, as large as this view, stretched onto the
  // background control's own rectangle.
  const QImage& picture = background_.Picture();
  const QSize target = background_.size();
  // The cache key changes when the picture's pixels do, so scrolling over an unchanged background
  // skips the scaling.
  if (stretched_key_ != picture.cacheKey() || stretched_for_ != target ||
      stretched_.size() != target) {
    QImage source = picture.isNull() ? QImage() : picture.copy(0, 0, width(), height());
    if (source.isNull() || target.isEmpty()) {
      // An image without area cannot be filled, so an empty target gets a single pixel, which the
      // test before drawImage keeps off the canvas.
      stretched_ = QImage(target.isEmpty() ? QSize(1, 1) : target, QImage::Format_RGB32);
      stretched_.fill(Qt::black);  // no background yet: a dark ground under the white text
    } else {
      stretched_ = source.scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    stretched_key_ = picture.cacheKey();
    stretched_for_ = target;
  }
  if (!target.isEmpty()) canvas.drawImage(0, 0, stretched_);
}

void THistoryView::DrawFrom(std::size_t first) {
  QImage& bitmap = Picture();
  if (bitmap.size() != size()) {
    bitmap = QImage(size(), QImage::Format_RGB32);
    bitmap.fill(Qt::black);
  }
  first_drawn_ = first;
  {
    // The inner block ends this painter before the repaint is requested, so the bitmap is complete
    // by then.
    QPainter canvas(&bitmap);
    PaintBackground(canvas);
    const std::size_t count = history_.Count();
    if (first < count) {
      const auto g = Geometry();
      canvas.setFont(font_);
      canvas.setPen(Qt::white);
      canvas.setBrush(Qt::NoBrush);
      // drawText places the baseline, not the top, so the ascent is added to make TextDy the gap
      // above the letters.
      const int ascent = QFontMetrics(font_).ascent();
      // Rows whose top lies below the bottom edge would be cut off whole: not drawn.
      for (std::size_t i = first, end = g.EndRow(first, count); i < end; ++i) {
        const zv::chat::TReceivedRecord entry = history_.Read(i);
        const int top = g.RowTop(i, first);
        faces_.Draw(canvas, g.FaceX(), top, entry.face);
        const std::string label = zv::chat::RowLabel(entry);
        const int y = top + g.TextDy() + ascent;
        canvas.drawText(g.LabelX(), y, FromCp1251Visible(label));
        // Windows-1251 has one byte a character, so the label's size is its character count. A
        // four-letter name gives a label of 7, and with faces 68 wide the text starts at 68 + 10 +
        // 7 * 8 = 134.
        canvas.drawText(g.TextX(label.size()), y, FromCp1251Visible(entry.text));
      }
    }
  }
  update();
  if (QAccessible::isActive()) {
    QAccessibleEvent changed(this, QAccessible::VisibleDataChanged);
    QAccessible::updateAccessibility(&changed);
  }
}
