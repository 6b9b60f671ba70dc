/*
 * Gives the toggle button an accessible interface that turns assistive actions into ordinary
 * clicks. The first button constructed registers a factory with Qt; Qt then asks it for an
 * interface, which reads the checked and pressed state straight from the button.
 */
#include "platform/toolkit/ToggleButton.h"

#include <QAccessibleWidget>

namespace {

// Qt's own interface toggles a checkable button by its "Toggle" action without clicking it,
// past the handler: here every action clicks.
class ToggleButtonAccessible : public QAccessibleWidget {
 public:
  explicit ToggleButtonAccessible(TToggleButton* button)
      : QAccessibleWidget(button, QAccessible::CheckBox) {}

  QString text(QAccessible::Text t) const override {
    // An accessible name set on the widget wins; otherwise the caption is spoken without its
    // mnemonic marks, so "&Log" is read as "Log".
    if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
      return Button()->text().remove(QLatin1Char('&'));
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = Button()->isChecked();
    s.pressed = Button()->isDown();
    return s;
  }
  QStringList actionNames() const override {
    if (!widget()->isEnabled()) return {};
    return {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()};
  }
  void doAction(const QString& action) override {
    // animateClick returns at once and the click follows from a timer, so a clicked handler does
    // not run inside the screen reader's call.
    if (widget()->isEnabled() && actionNames().contains(action)) Button()->animateClick();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  TToggleButton* Button() const { return static_cast<TToggleButton*>(widget()); }
};

// Null for other objects lets Qt go on to its other factories.
QAccessibleInterface* ToggleButtonFactory(const QString& class_name, QObject* object) {
  auto* button = qobject_cast<TToggleButton*>(object);
  return button && class_name == QLatin1String("TToggleButton") ? new ToggleButtonAccessible(button)
                                                                : nullptr;
}

}  // namespace

TToggleButton::TToggleButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent) {
  static const bool installed = (QAccessible::installFactory(ToggleButtonFactory), true);
  (void)installed;
  setCheckable(true);
}
