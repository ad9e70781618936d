#pragma once
// Modal message boxes with one OK button and the application title as caption.

#include <QString>
#include <functional>

class QWidget;

namespace humtone::platform {

inline constexpr const char* kApplicationTitle = "Humtone 1.0";

enum class MsgIcon { None, Exclamation, Information };

// Shows the box and returns when the user closes it. Without a GUI (the command line) the text
// goes to standard error instead.
void MsgBox(QWidget* parent, const QString& text, MsgIcon icon);

// The box itself, a modal dialog; false (nothing shown) when no widget application runs. Windows
// turn it on when they are made (see Form), so that a program that opens none (the command line)
// never loads the widget toolkit for its messages.
bool ShowMsgBoxDialog(QWidget* parent, const QString& text, MsgIcon icon);
using MsgBoxDialog = bool (*)(QWidget* parent, const QString& text, MsgIcon icon);
void SetMsgBoxDialog(MsgBoxDialog dialog);

// The command line has no windows: it routes every box to its own sink (standard error).
using MsgBoxSink = std::function<void(const QString& text, MsgIcon icon)>;
void SetMsgBoxSink(MsgBoxSink sink);

}  // namespace humtone::platform
