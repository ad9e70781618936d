// Every test binary runs inside one QApplication (offscreen unless the environment says otherwise).
#include <gtest/gtest.h>

#include <QApplication>

#include "platform/toolkit/dialog_font.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setFont(humtone::platform::DialogFont());
    return RUN_ALL_TESTS();
}
