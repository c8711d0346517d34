#include "support/WidgetTests.h"

#include "ui/ProgramFonts.h"

#include <gtest/gtest.h>

#include <QApplication>

int RunWidgetTests(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SetUpProgramFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
