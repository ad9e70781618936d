#include "app/window/window.h"

#include <QApplication>
#include <memory>
#include <optional>
#include <string>

#include "app/program_parts.h"
#include "engine/engine_timers.h"
#include "engine/module1.h"
#include "platform/ports/port_io.h"
#include "platform/system/display_check.h"
#include "platform/system/signals.h"
#include "platform/toolkit/dialog_font.h"
#include "platform/toolkit/message_box.h"
#include "platform/toolkit/toolkit_event_loop.h"
#include "platform/toolkit/toolkit_start_guard.h"
#include "ui/main/form1.h"

namespace humtone::app {

int RunWindowProgram(int argc, char** argv) {
    int begin_status = 0;
    const std::optional<CommandLine> parsed = BeginProgram(argc, argv, begin_status);
    if (!parsed) return begin_status;
    const CommandLine& cl = *parsed;
    // Asked before the speaker opens: with no display, nothing is opened, and one line says why.
    if (const std::string problem = platform::DisplayProblem(cl.toolkit_arguments); !problem.empty()) {
        PrintLine(problem);
        return kExitUsage;
    }
    ports::OpenedSpeaker opened = OpenDevice(cl, true);
    if (!opened.device) {
        PrintLine(opened.problem);
        return kExitUsage;
    }
    const ports::PortDevice& device = *opened.device;  // lives until the teardown
    std::optional<platform::ToolkitStartGuard> toolkit_start(std::in_place);
    QApplication app(argc, argv);
    toolkit_start.reset();
    platform::ToolkitEventLoop loop;
    QApplication::setApplicationName(QStringLiteral("humtone"));
    QApplication::setApplicationVersion(QStringLiteral(HUMTONE_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("humtone"));
    QApplication::setFont(platform::DialogFont());
    // A device that cannot be used leaves the silent one in its place: the window says why and runs.
    const SpeakerInUse speaker(loop, std::move(opened.device));
    if (const std::string problem = speaker.timersProblem(); !problem.empty()) {
        PrintLine(problem);
        return kExitTimerFailed;
    }

    platform::SetMsgBoxDialog(&platform::ShowMsgBoxDialog);

    auto* main_window = platform::Form::Load<ui::Form1>();
    std::unique_ptr<ui::Form1> owner(main_window);
    main_window->show();
    if (!opened.problem.empty()) {
        PrintLine(opened.problem);  // also where a window started from a terminal or a script is heard
        platform::MsgBox(main_window, QString::fromStdString(opened.problem), platform::MsgIcon::Exclamation);
    }
    int status = QApplication::exec();
    Module1::SpeakerOff();
    if (const std::string problem = device.incompleteOutput(); !problem.empty()) {
        PrintLine(problem);
        if (status == 0) status = kExitOutputFailed;
    }
    return status;
}

}  // namespace humtone::app
