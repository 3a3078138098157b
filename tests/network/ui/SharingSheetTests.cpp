// The sharing sheet without a listener: its texts, the automatic-sharing switch and the
// per-countdown switches with their limit of 32, and when "Start Sharing" can be pressed.
#include "tests/network/ui/SharingSheetFixture.h"

#include <QPushButton>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class SharingSheet : public SharingSheetFixture { };

TEST_F(SharingSheet, AutomaticSharingWithNothingToShare)
{
    openSheet();
    EXPECT_EQ(sheet->windowTitle(), u"Share Timers"_s);
    EXPECT_EQ(sheet->size(), QSize(560, 530));
    auto &shareAll = find<QCheckBox>(u"shareAllSwitch"_s);
    EXPECT_EQ(shareAll.text(), u"Automatically Share All Timers"_s);
    EXPECT_TRUE(shareAll.isChecked());
    EXPECT_EQ(text(u"selectionNote"_s), u"Create a timer or add a timer source to start sharing."_s);
    EXPECT_TRUE(switches().isEmpty());
    EXPECT_FALSE(shown(u"sharingButton"_s));
    EXPECT_FALSE(shown(u"viewerLinks"_s));
    EXPECT_FALSE(shown(u"startingProgress"_s));
    EXPECT_EQ(text(u"sharingError"_s), u"(hidden)"_s);
    EXPECT_FALSE(shown(u"retrySharing"_s));
    EXPECT_EQ(text(u"reachNote"_s), u"Anyone who can reach this Mac on the local network can view shared timers."_s);
    EXPECT_EQ(find<QPushButton>(u"doneButton"_s).text(), u"Done"_s);
}

TEST_F(SharingSheet, TurningAutomaticSharingOffStoresItAndOffersStart)
{
    openSheet();
    find<QCheckBox>(u"shareAllSwitch"_s).click();
    EXPECT_FALSE(broadcast->automaticallySharesAll());
    EXPECT_EQ(defaults.boolean(MacTimerBroadcast::automaticallySharesAllKey), false);
    EXPECT_EQ(text(u"selectionNote"_s), u"Create a timer or add a timer source first."_s);
    ASSERT_TRUE(shown(u"sharingButton"_s));
    EXPECT_EQ(sharingButton().text(), u"Start Sharing"_s);
    EXPECT_FALSE(sharingButton().isEnabled());

    // Picked countdowns that have gone leave nothing to start with.
    broadcast->setSelected({u"gone:1"_s, u"gone:2"_s});
    EXPECT_FALSE(sharingButton().isEnabled());
}

} // namespace
