/*
 * Registers a factory with Qt's accessibility layer that answers queries about combo boxes with an
 * interface of this program's own. The interface keeps no state: text, state and children are read
 * from the live box at each query. childCount, child and indexOfChild share one numbering, list
 * first and edit second, and must change together.
 */
#include "platform/toolkit/ComboBoxAccessible.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace {

// A combo box as Qt's own presents it (a list of the entries first, then the edit of an
// editable box; opened by "Press" or "ShowMenu"), but named by its caption.
class ComboBoxAccessible : public QAccessibleWidget {
 public:
  explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

  QString text(QAccessible::Text t) const override {
    // Only the value is answered here; the name is left to the base class, which does not look at
    // the chosen entry.
    if (t == QAccessible::Value) return Box()->currentText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = Box()->view()->isVisible();
    s.editable = Box()->isEditable();
    return s;
  }

  int childCount() const override { return Box()->lineEdit() ? 2 : 1; }
  QAccessibleInterface* child(int index) const override {
    if (index == 0) return QAccessible::queryAccessibleInterface(Box()->view());
    if (index == 1 && Box()->lineEdit())
      return QAccessible::queryAccessibleInterface(Box()->lineEdit());
    return nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    if (child->object() == Box()->view()) return 0;
    if (Box()->lineEdit() && child->object() == Box()->lineEdit()) return 1;
    return -1;
  }

  QStringList actionNames() const override {
    return {QAccessibleActionInterface::showMenuAction(),
            QAccessibleActionInterface::pressAction()};
  }
  void doAction(const QString& action) override {
    if (action != QAccessibleActionInterface::showMenuAction() &&
        action != QAccessibleActionInterface::pressAction())
      return;
    // Both actions toggle: either one closes a list that is already open.
    if (Box()->view()->isVisible())
      Box()->hidePopup();
    else
      Box()->showPopup();
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }
};

QAccessibleInterface* ComboBoxFactory(const QString& class_name, QObject* object) {
  auto* box = qobject_cast<QComboBox*>(object);
  // Qt asks once for each class name up the inheritance chain, so a subclass gets null under its
  // own name and this interface under "QComboBox".
  return box && class_name == QLatin1String("QComboBox") ? new ComboBoxAccessible(box) : nullptr;
}

}  // namespace

void InstallComboBoxAccessible() {
  // The initialiser runs on the first call only, so every form's constructor may call this.
  static const bool installed = (QAccessible::installFactory(ComboBoxFactory), true);
  (void)installed;
}
