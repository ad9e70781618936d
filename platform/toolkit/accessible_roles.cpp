#include "platform/toolkit/accessible_roles.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLatin1StringView>

#include "platform/toolkit/control_table.h"
#include "platform/toolkit/form.h"

namespace humtone::platform {
namespace {

// A top-level window: a frame or a dialog by its window type, modal while it is shown modal.
class AccessibleWindow : public QAccessibleWidget {
  public:
    explicit AccessibleWindow(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

    QAccessible::Role role() const override {
        return widget()->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window;
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = widget()->isModal();
        return state;
    }
};

// A message box: an alert whose value is its text, as Qt's own message box interface has it, and
// modal.
class AccessibleMessageBox : public QAccessibleWidget {
  public:
    explicit AccessibleMessageBox(QMessageBox* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}

    QString text(QAccessible::Text t) const override {
        const auto* box = static_cast<const QMessageBox*>(widget());
        if (t == QAccessible::Value) return box->text();
        if (t == QAccessible::Name && box->windowTitle().isEmpty()) return box->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.modal = widget()->isModal();
        return state;
    }
};

// Asked with the class names of the object from the most derived up, before Qt's own factory.
QAccessibleInterface* Factory(const QString& class_name, QObject* object) {
    if (!object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (class_name == QLatin1StringView(Form::staticMetaObject.className()))
        return new AccessibleWindow(widget);
    if (class_name == QLatin1StringView(MessageBoxDialog::staticMetaObject.className()))
        return new AccessibleMessageBox(static_cast<QMessageBox*>(widget));
    if (class_name == QLatin1StringView(Line::staticMetaObject.className()))
        return new QAccessibleWidget(widget, QAccessible::Separator);
    return nullptr;
}

}  // namespace

void InstallAccessibleRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(&Factory);
        return true;
    }();
    (void)installed;
}

}  // namespace humtone::platform
