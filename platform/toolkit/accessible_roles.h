#pragma once
// What assistive technology (AT-SPI, a screen reader) hears of the program's own windows. Qt gives
// a top-level QWidget the role of a plain client area, which AT-SPI calls "filler"; here a window
// is a frame, a dialog a dialog and a message box an alert, each with its modal state, and a
// drawn line is a separator.

#include <QMessageBox>

namespace humtone::platform {

// The program's message box: a QMessageBox that tells assistive technology it is modal.
class MessageBoxDialog : public QMessageBox {
    Q_OBJECT

  public:
    using QMessageBox::QMessageBox;
};

// Installs the interfaces once; every window calls it as it is made.
void InstallAccessibleRoles();

}  // namespace humtone::platform
