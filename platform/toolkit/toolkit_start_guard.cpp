#include "platform/toolkit/toolkit_start_guard.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace humtone::platform {
namespace {

// The toolkit's message handler allows no context of its own: the guarded start's state lives here.
QtMessageHandler g_previous_handler = nullptr;  // the toolkit's own, while a start is guarded
QString g_first_complaint;                      // the platform plugin's first warning, its real reason

void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        // The toolkit gives up on its platform: say why on one line, and end as bad usage does.
        const QString reason = g_first_complaint.isEmpty()
                                   ? QStringLiteral("no platform plugin could start")
                                   : g_first_complaint.section(QLatin1Char('\n'), 0, 0);
        std::fprintf(stderr,
                     "humtone: the window cannot open: %s; tone, sweep and beep need none (see --help)\n",
                     reason.toLocal8Bit().constData());
        std::_Exit(2);
    }
    // The platform plugin's complaints on the way there ("could not connect to display :1") are
    // kept for that one line.
    if (context.category != nullptr && std::string_view(context.category).starts_with("qt.qpa.")) {
        if (g_first_complaint.isEmpty()) g_first_complaint = text;
        return;
    }
    if (g_previous_handler != nullptr) g_previous_handler(type, context, text);
}

}  // namespace

ToolkitStartGuard::ToolkitStartGuard() {
    g_previous_handler = qInstallMessageHandler(&OnToolkitMessage);
}

ToolkitStartGuard::~ToolkitStartGuard() {
    qInstallMessageHandler(g_previous_handler);
    g_previous_handler = nullptr;
    g_first_complaint.clear();
}

}  // namespace humtone::platform
