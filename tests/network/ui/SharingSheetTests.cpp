// The sharing sheet over the real sharing server: its texts, the automatic-sharing switch, the
// per-countdown switches with their limit of 32, starting and stopping, the viewer links with
// their QR code, failures and "Done".
#include "tests/network/ui/QRCodeDecoding.h"
#include "tests/network/ui/SharingSheetFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QTcpServer>
#include <QtEndian>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A left click on the first letters of a label's text, where its link starts.
void clickStartOf(QLabel &label)
{
    // The x position lies just past the width of "ht", measured in the label's own font, and the y
    // position is half the height. That puts the point on a letter of the link instead of in the
    // space beside the text.
    const QPoint at(label.contentsRect().left() + label.fontMetrics().horizontalAdvance(u"ht"_s), label.height() / 2);
    // The button argument names the button that changed, the buttons argument those held after the
    // event. So the press lists the left button in both, while the release below passes NoButton
    // for the second.
    QMouseEvent press(
        QEvent::MouseButtonPress, at, label.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &press);
    QMouseEvent release(
        QEvent::MouseButtonRelease, at, label.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&label, &release);
}

// Fixes the interfaces and so the exact viewer links a test can expect. A test that wants other
// interfaces changes the list before it calls openSheet, which makes the broadcast and opens the
// sheet.
class SharingSheet : public SharingSheetFixture {
protected:
    // The two interfaces the viewer links name, in this order.
    void SetUp() override
    {
        SharingSheetFixture::SetUp();
        // The hex values are written most significant byte first (0x4d is the 77 in both links),
        // and qToBigEndian puts them in network order. The mask leaves the last byte for hosts.
        interfaces = {{u"lo"_s, 1, qToBigEndian(0xc0a84d01u), qToBigEndian(0xffffff00u)},
            {u"vt0"_s, 2, qToBigEndian(0x0a4d0001u), qToBigEndian(0xffffff00u)}};
    }

    QStringList switchNames() const
    {
        // These are the raw button texts, so an ampersand in a countdown's name reads as two here.
        QStringList names;
        for (const QCheckBox *box : switches())
            names.append(box->text());
        return names;
    }

    // The sheet's viewer links, as their rows show them.
    QStringList links() const
    {
        QStringList texts;
        // findChildren searches the whole subtree and returns hidden labels too. Visibility
        // relative to the sheet drops the rows that are not on show, whether or not the window
        // itself is on screen.
        for (const QLabel *label : find(u"viewerLinks"_s).findChildren<QLabel *>(u"viewerLink"_s)) {
            if (label->isVisibleTo(sheet.get()))
                texts.append(label->text());
        }
        return texts;
    }

    void select(int first, int last)
    {
        // Replaces the whole selection, gone countdowns included. Numbers start at 1 as in
        // openSheet, and select(1, 0) never enters the loop, so it clears the selection.
        QSet<QString> ids;
        for (int n = first; n <= last; ++n)
            ids.insert(u"local:Countdown %1"_s.arg(n));
        broadcast->setSelected(ids);
    }
};

TEST_F(SharingSheet, AutomaticSharingWithNothingToShare)
{
    openSheet();
    EXPECT_EQ(sheet->windowTitle(), u"Share Timers"_s);
    EXPECT_EQ(text(u"sheetTitle"_s), u"Share Timers"_s);
    EXPECT_EQ(sheet->size(), QSize(560, 530));
    auto &shareAll = find<QCheckBox>(u"shareAllSwitch"_s);
    EXPECT_EQ(shareAll.text(), u"Automatically Share All Timers"_s);
    EXPECT_TRUE(shareAll.isChecked());
    // This wording belongs to automatic sharing. With it switched off and still nothing to share,
    // the next test expects a different note and a disabled start button.
    EXPECT_EQ(text(u"selectionNote"_s), u"Create a timer or add a timer source to start sharing."_s);
    EXPECT_TRUE(switches().isEmpty());
    EXPECT_FALSE(shown(u"sharingButton"_s));
    EXPECT_FALSE(shown(u"viewerLinks"_s));
    EXPECT_FALSE(shown(u"startingProgress"_s));
    EXPECT_EQ(text(u"sharingError"_s), u"(hidden)"_s);
    EXPECT_FALSE(shown(u"retrySharing"_s));
    EXPECT_EQ(
        text(u"reachNote"_s), u"Anyone who can reach this computer on the local network can view shared timers."_s);
    EXPECT_EQ(find<QPushButton>(u"doneButton"_s).text(), u"Done"_s);
}

TEST_F(SharingSheet, TurningAutomaticSharingOffStoresItAndOffersStart)
{
    openSheet();
    find<QCheckBox>(u"shareAllSwitch"_s).click();
    drainEvents();
    EXPECT_FALSE(broadcast->automaticallySharesAll());
    EXPECT_EQ(defaults.boolean(MacTimerBroadcast::automaticallySharesAllKey), false);
    EXPECT_EQ(text(u"selectionNote"_s), u"Create a timer or add a timer source first."_s);
    ASSERT_TRUE(shown(u"sharingButton"_s));
    EXPECT_EQ(sharingButton().text(), u"Start Sharing"_s);
    EXPECT_FALSE(sharingButton().isEnabled());

    // Picked countdowns that have gone leave nothing to start with.
    broadcast->setSelected({u"gone:1"_s, u"gone:2"_s});
    // Read without drainEvents: the two ids match no countdown, and a selection that is merely not
    // empty must not enable the button.
    EXPECT_FALSE(sharingButton().isEnabled());
}

TEST_F(SharingSheet, AutomaticSharingOfMoreThanABroadcastHoldsShowsTheCountsAndNoSwitches)
{
    // 33 is one more than a broadcast holds. Automatic sharing is on here, so there is nothing to
    // pick and the note gives both counts instead.
    openSheet(33);
    EXPECT_EQ(text(u"selectionNote"_s), u"A broadcast can show 32 timers. This computer has 33 available."_s);
    EXPECT_TRUE(switches().isEmpty());
    EXPECT_FALSE(shown(u"sharingButton"_s));
}

// The switches follow the shareable countdowns: built-in ones first, then the store's, never
// another machine's; an outside name is shown as written.
TEST_F(SharingSheet, OneSwitchPerShareableCountdownInOrder)
{
    const SharedTimerSource hall = proPresenter();
    // A source of the sharedTimers provider stands for another machine. Its reading is delivered
    // like the hall's, yet the three switches expected below are the two built-in countdowns and
    // the hall's one.
    SharedTimerSource otherMac = makeSource(SharedTimerProvider::sharedTimers, u"192.168.77.4"_s);
    startWith({hall, otherMac});
    current(hall)->deliver({reading(hall, u"Q&A <b>1</b>"_s)});
    current(otherMac)->deliver({reading(otherMac, u"Elsewhere"_s)});
    drainEvents();
    openSheet(2, false);
    EXPECT_EQ(text(u"selectionNote"_s), u"(hidden)"_s);
    ASSERT_EQ(switches().size(), 3);
    // In a button's text a single ampersand marks the next letter as a shortcut, so the sheet
    // doubles it: "Q&A" becomes "Q&&A" and is drawn as written. The mnemonic check below confirms
    // that no shortcut came of it.
    EXPECT_EQ(switchNames(), (QStringList {u"Countdown 1"_s, u"Countdown 2"_s, u"Q&&A <b>1</b>"_s}));
    EXPECT_TRUE(QKeySequence::mnemonic(switches()[2]->text()).isEmpty());

    switches()[2]->click();
    switches()[0]->click();
    // The selection holds identifiers, not button texts: the source's id, a colon and the
    // reading's own id with its single ampersand. Built-in countdowns have "local" in place of the
    // source's id.
    EXPECT_EQ(broadcast->selected(), (QSet<QString> {uuidText(hall.id) + u":Q&A <b>1</b>"_s, u"local:Countdown 1"_s}));
    switches()[2]->click();
    EXPECT_EQ(broadcast->selected(), QSet<QString> {u"local:Countdown 1"_s});
    EXPECT_TRUE(switches()[0]->isChecked());
    EXPECT_FALSE(switches()[2]->isChecked());
}

TEST_F(SharingSheet, ThirtyTwoPicksDisableTheSwitchesThatAreOff)
{
    // The limit counts each picked id, whether or not its countdown still exists, while starting
    // needs at least one that does. In "GoneOnesCount" 31 + 1 reaches 32, so the off switches are
    // disabled, but the 31 existing ones still allow a start.
    const struct {
        const char *name;
        // Picked countdowns that still exist, and gone ones.
        int picked;
        int gone;
        bool offSwitchesEnabled;
        bool startEnabled;
    } cases[] = {
        {"ThirtyOne", 31, 0, true, true},
        {"ThirtyTwo", 32, 0, false, true},
        {"GoneOnesCount", 31, 1, false, true},
        {"OnlyGoneOnes", 0, 32, false, false},
    };
    // 34 countdowns leave at least two switches off in each case, so the disabled state can be
    // seen even with 32 picked.
    openSheet(34, false);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        select(1, c.picked);
        // The gone ids are added to a copy of the current selection, since setSelected replaces
        // the set as a whole.
        QSet<QString> ids = broadcast->selected();
        for (int n = 0; n < c.gone; ++n)
            ids.insert(u"gone:%1"_s.arg(n));
        broadcast->setSelected(ids);
        ASSERT_EQ(switches().size(), 34);
        for (int row = 0; row < 34; ++row) {
            // Rows count from 0 and countdowns from 1: with 31 picked, rows 0 to 30 are on, which
            // are "Countdown 1" to "Countdown 31". A switch that is on must stay enabled at the
            // limit, or nothing could be taken out again.
            const bool on = row < c.picked;
            EXPECT_EQ(switches()[row]->isChecked(), on) << row;
            EXPECT_EQ(switches()[row]->isEnabled(), on || c.offSwitchesEnabled) << row;
        }
        EXPECT_EQ(sharingButton().isEnabled(), c.startEnabled);
    }

    // Switching one off makes room again.
    select(1, 32);
    // Row 5 is "Countdown 6", one of the 32 picked. Without it 31 remain, and the last row,
    // disabled a moment ago, can be used again.
    switches()[5]->click();
    EXPECT_EQ(broadcast->selected().size(), 31);
    EXPECT_TRUE(switches()[33]->isEnabled());
}

TEST_F(SharingSheet, StartingShowsProgressThenTheViewerLinksWithTheFirstAsQRCode)
{
    openSheet(1, false);
    switches()[0]->click();
    ASSERT_TRUE(sharingButton().isEnabled());
    sharingButton().click();
    // The starting state is checked before drainEvents, because the start finishes while those
    // events run. Draining earlier would skip the progress display, and the button already has to
    // offer stopping at this point.
    ASSERT_TRUE(broadcast->starting());
    EXPECT_TRUE(shown(u"startingProgress"_s));
    EXPECT_EQ(find<QLabel>(u"startingLabel"_s).text(), u"Starting sharing\u2026"_s);
    EXPECT_FALSE(shown(u"viewerLinks"_s));
    EXPECT_EQ(sharingButton().text(), u"Stop Sharing"_s);

    drainEvents();
    ASSERT_TRUE(broadcast->sharing());
    EXPECT_EQ(advertised, QStringList {u"_veltrane._tcp:48920"_s});
    EXPECT_FALSE(shown(u"startingProgress"_s));
    ASSERT_TRUE(shown(u"viewerLinks"_s));
    EXPECT_EQ(links(),
        (QStringList {u"<a href=\"http://192.168.77.1:48920\">http://192.168.77.1:48920</a>"_s,
            u"<a href=\"http://10.77.0.1:48920\">http://10.77.0.1:48920</a>"_s}));
    auto &code = find<QLabel>(u"qrCode"_s);
    ASSERT_TRUE(code.isVisibleTo(sheet.get()));
    EXPECT_EQ(code.accessibleName(), u"QR code for the first viewer link"_s);
    // The pixmap is 112 pixels wide and the whole label 128, which leaves a margin of 8 pixels on
    // each side. The decoder gets the grabbed label, so the margin is part of what must be
    // readable.
    EXPECT_EQ(code.pixmap().size(), QSize(112, 112));
    // What the sheet shows, margin included, read by a real decoder.
    const QImage shownCode = code.grab().toImage();
    EXPECT_EQ(shownCode.size(), QSize(128, 128));
    EXPECT_EQ(decodeQRCode(enlarged(shownCode, 3, 0)), u"http://192.168.77.1:48920"_s);
    EXPECT_EQ(text(u"viewerLinksNote"_s),
        u"On iPhone, find this computer under Nearby Timer Sources. You can also show a received timer on your paired "
        "Apple Watch. Open a viewer link on the same network to watch in a browser."_s);

    sharingButton().click();
    EXPECT_FALSE(broadcast->sharing());
    EXPECT_FALSE(shown(u"viewerLinks"_s));
    EXPECT_EQ(sharingButton().text(), u"Start Sharing"_s);
}

// Sharing that cannot be announced says so in one line under the links, and the line goes once
// an announcement works again.
TEST_F(SharingSheet, AnUnannouncedShareSaysSoUnderTheLinks)
{
    openSheet(1);
    ASSERT_TRUE(broadcast->sharing());
    ASSERT_TRUE(advertisement);
    EXPECT_EQ(text(u"notAdvertisedNote"_s), u"(hidden)"_s);

    advertisement->set(ServiceAdvertisement::State::failed);
    EXPECT_EQ(text(u"notAdvertisedNote"_s),
        u"Other computers won\u2019t find this computer nearby: it can\u2019t be announced on the network. Add it "
        "on them by its address."_s);

    // The test's clock is moved on by the retry interval, so nothing waits in real time. The
    // second entry in `advertised` is the new attempt; the first came when the sheet was opened.
    clock.advance(MacTimerBroadcast::advertisingRetry);
    drainEvents();
    ASSERT_EQ(advertised.size(), 2);
    advertisement->set(ServiceAdvertisement::State::registered);
    EXPECT_EQ(text(u"notAdvertisedNote"_s), u"(hidden)"_s);
}

TEST_F(SharingSheet, StopWhileStartingCancelsTheStart)
{
    openSheet(1, false);
    select(1, 1);
    sharingButton().click();
    ASSERT_TRUE(broadcast->starting());
    // No events run between the two clicks, so the second one meets a start still under way. The
    // empty `advertised` list afterwards shows that the cancelled start never got as far as
    // announcing.
    sharingButton().click();
    drainEvents();
    EXPECT_FALSE(broadcast->starting());
    EXPECT_FALSE(broadcast->sharing());
    EXPECT_FALSE(shown(u"startingProgress"_s));
    EXPECT_TRUE(advertised.isEmpty());
}

TEST_F(SharingSheet, CopyReplacesTheClipboardAndALinkOpensInTheBrowser)
{
    openSheet(1);
    ASSERT_TRUE(broadcast->sharing());
    // Known earlier text makes the replacement visible. The second row's button is used because a
    // button that copied the first link regardless of its row would then fail.
    QGuiApplication::clipboard()->setText(u"earlier"_s);
    const QList<QPushButton *> copies = find(u"viewerLinks"_s).findChildren<QPushButton *>(u"copyLink"_s);
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies[1]->text(), u"Copy Link"_s);
    copies[1]->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"http://10.77.0.1:48920"_s);

    QLabel *const first = find(u"viewerLinks"_s).findChildren<QLabel *>(u"viewerLink"_s)[0];
    clickStartOf(*first);
    EXPECT_EQ(opener.opened, QList<QUrl> {QUrl(u"http://192.168.77.1:48920"_s)});
}

TEST_F(SharingSheet, SharingWithoutAnInterfaceShowsOnlyTheNote)
{
    // The list is emptied before the broadcast is made. Sharing still starts, since it does not
    // depend on having a link to show; only the rows and the QR code are left out.
    interfaces.clear();
    openSheet(1);
    ASSERT_TRUE(broadcast->sharing());
    ASSERT_TRUE(shown(u"viewerLinks"_s));
    EXPECT_FALSE(shown(u"qrCode"_s));
    EXPECT_TRUE(links().isEmpty());
    EXPECT_TRUE(shown(u"viewerLinksNote"_s));
}

TEST_F(SharingSheet, AFailureShowsInOrangeAndOnlyAutomaticSharingOffersRetry)
{
    QTcpServer taken;
    // The port is occupied before the sheet opens, so the automatic start is what runs into it.
    // Closing this server further down is what lets the retry succeed.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, MacTimerBroadcast::defaultPort));
    openSheet(1);
    const QString failure
        = u"Couldn\u2019t share timers. Check Local Network access and whether port 48920 is already in use."_s;
    EXPECT_EQ(text(u"sharingError"_s), failure);
    EXPECT_EQ(find(u"sharingError"_s).palette().color(QPalette::WindowText), QColor(255, 149, 0));
    ASSERT_TRUE(shown(u"retrySharing"_s));
    EXPECT_EQ(find<QPushButton>(u"retrySharing"_s).text(), u"Retry Sharing"_s);

    taken.close();
    find<QPushButton>(u"retrySharing"_s).click();
    drainEvents();
    EXPECT_TRUE(broadcast->sharing());
    EXPECT_EQ(text(u"sharingError"_s), u"(hidden)"_s);
    EXPECT_FALSE(shown(u"retrySharing"_s));

    // By hand, "Start Sharing" is the way to try again.
    find<QCheckBox>(u"shareAllSwitch"_s).click();
    // Listening again works only if the broadcast has let go of the port, so this also checks that
    // turning automatic sharing off stopped the running share. A countdown is then picked, as the
    // start button needs one.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, MacTimerBroadcast::defaultPort));
    select(1, 1);
    sharingButton().click();
    drainEvents();
    EXPECT_EQ(text(u"sharingError"_s), failure);
    EXPECT_FALSE(shown(u"retrySharing"_s));
    EXPECT_EQ(sharingButton().text(), u"Start Sharing"_s);
}

TEST_F(SharingSheet, DoneClosesTheSheetAndLeavesSharingOn)
{
    openSheet(1);
    ASSERT_TRUE(broadcast->sharing());
    find<QPushButton>(u"doneButton"_s).click();
    drainEvents();
    // The fixture still owns the sheet, so it can be asked after closing. Closing only hides it,
    // and the broadcast, a separate object, goes on sharing.
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(broadcast->sharing());
}

} // namespace
