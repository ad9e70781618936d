#include "platform/toolkit/form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>

#include "platform/toolkit/accessible_roles.h"
#include "platform/toolkit/message_box.h"
#include "platform/toolkit/twips.h"
#include "platform/toolkit/window_decorations.h"

namespace humtone::platform {

Form::Form(const QString& name) {
    SetMsgBoxDialog(&ShowMsgBoxDialog);  // a program with windows shows its messages in boxes
    InstallAccessibleRoles();
    setObjectName(name);
    setAttribute(Qt::WA_DeleteOnClose, false);  // deletion is ours, after the unload handlers
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &Form::onFocusWindowChanged);
}

Form::~Form() = default;

Form* Form::Find(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<Form*>(w);
        if (form != nullptr && !form->unloaded_ && form->objectName() == name) return form;
    }
    return nullptr;
}

void Form::setClientSizeTwips(int width_twips, int height_twips) {
    resize(TwipsToPixels(width_twips), TwipsToPixels(height_twips));
}

void Form::centreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
}

void Form::centreOver(const QWidget* owner) {
    if (owner == nullptr || !owner->isVisible()) {
        centreOnScreen();
        return;
    }
    const QRect frame = owner->geometry();
    move(frame.center() - QPoint(width() / 2, height() / 2));
}

void Form::setOwner(const QWidget* owner) {
    if (owner == nullptr) return;
    QWindow* owner_window = owner->window()->windowHandle();
    if (owner_window == nullptr) return;  // an owner never shown has no window to belong to
    create();                             // the relation is the native windows'
    windowHandle()->setTransientParent(owner_window);
}

void Form::showModal() {
    QPointer<Form> self(this);
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    connect(this, &Form::unloaded, &loop, &QEventLoop::quit);
    if (!unloaded_) loop.exec(QEventLoop::DialogExec);
    // `this` may be gone by now; the caller goes on with its own state only.
}

void Form::Unload() {
    if (unloaded_) return;
    closing_from_code_ = true;
    close();
    closing_from_code_ = false;
}

bool Form::runUnloadHandlers(UnloadReason reason) {
    bool cancel = false;
    Form_QueryUnload(cancel, reason);
    if (cancel) return false;
    Form_Unload(cancel);
    return !cancel;
}

void Form::closeEvent(QCloseEvent* event) {
    if (unloaded_) {
        event->accept();
        return;
    }
    const UnloadReason reason = closing_from_code_ ? UnloadReason::FormCode : UnloadReason::FormControlMenu;
    if (!runUnloadHandlers(reason)) {
        event->ignore();
        return;
    }
    event->accept();
    finishUnload();
}

void Form::finishUnload() {
    unloaded_ = true;
    emit unloaded();
    // Deleting now would pull the object from under the handler that closes it; deleteLater runs
    // once that handler has returned to the event loop.
    if (delete_on_unload_) deleteLater();
}

void Form::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && cancel_button_ != nullptr) {
        cancel_button_->click();
        return;
    }
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && default_button_ != nullptr) {
        // Enter presses the focused button when a button has the focus, the default one otherwise.
        auto* focused = qobject_cast<QPushButton*>(focusWidget());
        (focused != nullptr ? focused : default_button_.data())->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void Form::setVisible(bool visible) {
    if (visible && !decorated_) {
        decorated_ = true;
        if (WindowsDrawOwnDecorations()) AddOwnDecorations(this);
    }
    QWidget::setVisible(visible);
}

void Form::showEvent(QShowEvent* event) {
    // Focus marks from the start, not only once the Tab key has moved the focus: a keyboard user
    // sees where the focus is the moment a window opens.
    setAttribute(Qt::WA_KeyboardFocusChange);
    QWidget::showEvent(event);
}

void Form::onFocusWindowChanged(QWindow* window) {
    if (unloaded_) return;
    if (window != nullptr && window == windowHandle()) {
        active_ = true;
        return;
    }
    if (!active_) return;
    if (window == nullptr) {
        // Another program became active: that is no deactivation within this program.
        active_ = false;
        return;
    }
    // Only a window of ours that is a Form counts; message boxes leave the speaker alone.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* other = qobject_cast<Form*>(w);
        if (other != nullptr && other != this && other->windowHandle() == window) {
            active_ = false;
            Form_Deactivate();
            return;
        }
    }
}

}  // namespace humtone::platform
