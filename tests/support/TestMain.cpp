#include <QCoreApplication>
#include <gtest/gtest.h>

// Every test executable runs on a Qt main thread, as the application does, so coroutines,
// timers and sockets behave as in production.
int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
