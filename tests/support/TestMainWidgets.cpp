#include <QApplication>
#include <gtest/gtest.h>

#include <unistd.h>

// The main of the widget tests: a QApplication, on the offscreen platform unless another is
// named (scripts/screenshots.sh uses a virtual X display), so windows, menus and actions behave
// as in the application without a display.
int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The overlay designer's preview is a web view: WebEngine needs shared OpenGL contexts, asked
    // for before the application object, and cannot start its sandbox as root.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
