// Every test binary runs inside one QApplication (offscreen unless the environment says otherwise) and
// its event loop, with HUMTONE_SOURCE_DIR and HUMTONE_BINARY naming this build's tree and program
// unless already set.
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/system/monotonic_clock.h"
#include "platform/toolkit/dialog_font.h"
#include "platform/toolkit/message_box.h"
#include "platform/toolkit/toolkit_event_loop.h"

int main(int argc, char** argv) {
    humtone::platform::ProcessStart();  // the time base of traces made in this process, as in the program
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("HUMTONE_SOURCE_DIR"))
        qputenv("HUMTONE_SOURCE_DIR", HUMTONE_TEST_SOURCE_DIR);
    if (qEnvironmentVariableIsEmpty("HUMTONE_BINARY")) qputenv("HUMTONE_BINARY", HUMTONE_TEST_BINARY);
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the cases (ctest's discovery) needs no application, and makes no noise without one.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    QApplication app(argc, argv);
    humtone::platform::ToolkitEventLoop loop;  // the engine's timers tick in it, as in the window
    QApplication::setFont(humtone::platform::DialogFont());
    humtone::platform::SetMsgBoxDialog(&humtone::platform::ShowMsgBoxDialog);  // as the window program does
    return RUN_ALL_TESTS();
}
