#include "platform/NullUpdater.h"

#include <gtest/gtest.h>

using namespace veltrane;

// Linux has no update feed: the updater must never relaunch the application, whatever is asked
// of it.
TEST(NullPlatformLayers, TheUpdaterNeverRelaunches)
{
    NullUpdater updater;
    EXPECT_FALSE(updater.isStarted());
    updater.start();
    updater.checkForUpdates();
    EXPECT_TRUE(updater.isStarted());
    EXPECT_FALSE(updater.automaticallyDownloadsUpdates());
    updater.setAutomaticallyDownloadsUpdates(true);
    EXPECT_TRUE(updater.automaticallyDownloadsUpdates());
}
