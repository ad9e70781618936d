#include "platform/toolkit/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

namespace humtone::platform {
namespace {

MsgBoxSink& Sink() {
    static MsgBoxSink sink;
    return sink;
}

}  // namespace

void SetMsgBoxSink(MsgBoxSink sink) {
    Sink() = std::move(sink);
}

void MsgBox(QWidget* parent, const QString& text, MsgIcon icon) {
    if (Sink()) {
        Sink()(text, icon);
        return;
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        return;
    }
    QMessageBox box(parent);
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
    box.exec();
}

}  // namespace humtone::platform
