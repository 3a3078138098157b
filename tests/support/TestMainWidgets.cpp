#include <QApplication>
#include <gtest/gtest.h>

// The main of the widget tests: a QApplication, on the offscreen platform unless another is
// named (scripts/screenshots.sh uses a virtual X display), so windows, menus and actions behave
// as in the application without a display.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
