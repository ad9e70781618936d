/*
 * Builds the message box on the stack, gives it its caption, text and icon, and blocks in a nested
 * event loop until it is closed.
 */
#include <QApplication>
#include <QMessageBox>

#include "platform/toolkit/accessible_roles.h"
#include "platform/toolkit/message_box.h"
#include "platform/toolkit/window_decorations.h"

namespace humtone::platform {

bool ShowMsgBoxDialog(QWidget* parent, const QString& text, MsgIcon icon) {
    // A plain QCoreApplication cannot carry widgets; false makes MsgBox print the text instead.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
    InstallAccessibleRoles();
    MessageBoxDialog box(parent);
    box.setWindowTitle(QString::fromLatin1(kApplicationTitle));
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    switch (icon) {
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MsgIcon::Exclamation:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
    }
    // Must come before exec(): it changes the window flags, which hides a window already shown.
    if (WindowsDrawOwnDecorations()) AddOwnDecorations(&box);
    box.exec();
    return true;
}

}  // namespace humtone::platform
