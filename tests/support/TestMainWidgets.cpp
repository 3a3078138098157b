#include <QApplication>
#include <gtest/gtest.h>

// The main of the widget tests: a QApplication on the offscreen platform, so windows, menus
// and actions behave as in the application without a display.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
