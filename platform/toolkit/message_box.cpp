/*
 * Sends each message down the first route that takes it: the installed sink, then the installed
 * dialog, then standard error when no dialog is set or it returns false.
 */
#include "platform/toolkit/message_box.h"

#include <cstdio>

namespace humtone::platform {
namespace {

// Built on first use, so a setter works even during static initialisation.
MsgBoxSink& Sink() {
    static MsgBoxSink sink;
    return sink;
}

MsgBoxDialog& Dialog() {
    static MsgBoxDialog dialog = nullptr;
    return dialog;
}

}  // namespace

void SetMsgBoxSink(MsgBoxSink sink) {
    Sink() = std::move(sink);
}

void SetMsgBoxDialog(MsgBoxDialog dialog) {
    Dialog() = dialog;
}

void MsgBox(QWidget* parent, const QString& text, MsgIcon icon) {
    if (Sink()) {
        Sink()(text, icon);
        return;
    }
    if (Dialog() == nullptr || !Dialog()(parent, text, icon))
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace humtone::platform
