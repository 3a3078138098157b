// The App Announcements and Team Setup pages, offscreen: what shows and what can be pressed in
// each state of the announcements.
#include "tests/announcements/AnnouncementsFixture.h"

#include "announcements/ui/OrvaneAppAnnouncementsView.h"
#include "announcements/ui/TeamSetupView.h"
#include "tests/support/FakeURLOpener.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Lists the label texts in the order findChildren() walks the page. isHidden() looks at the
// label's own flag, which suits a page that these tests build but never put on screen: isVisible()
// would be false for every label there, whatever the page had chosen to hide.
QStringList shownTexts(const QWidget &page)
{
    QStringList texts;
    for (const QLabel *label : page.findChildren<QLabel *>()) {
        if (!label->isHidden())
            texts.append(label->text());
    }
    return texts;
}

class AnnouncementsPage : public AnnouncementsFixture {
protected:
    OrvaneAppAnnouncementsView &show(OrvaneAppAnnouncements &a)
    {
        // A second call replaces the page of the first. As a member of the derived class, the page
        // is destroyed before the members of AnnouncementsFixture.
        page = std::make_unique<OrvaneAppAnnouncementsView>(a);
        return *page;
    }

    // These three look their widget up by object name on each call and give null when the page has
    // no such child.
    QPushButton *toggle() const { return page->findChild<QPushButton *>(u"announcementsToggle"_s); }
    QPushButton *checkAgain() const { return page->findChild<QPushButton *>(u"checkAgain"_s); }
    QLabel *status() const { return page->findChild<QLabel *>(u"status"_s); }

    std::unique_ptr<OrvaneAppAnnouncementsView> page;
};

TEST_F(AnnouncementsPage, WithoutAPushEnvironmentOnlyTheUnavailableTextAndTheFooterShow)
{
    // The stored choice is on, so the missing buttons cannot be put down to announcements being
    // switched off.
    defaults.setBoolean(Keys::enabled, true);
    show(make(u""_s));
    EXPECT_EQ(shownTexts(*page),
        (QStringList {u"Announcements are unavailable in this build."_s,
            u"Receive announcements from Orvane on this device."_s}));
    // findChildren() returns hidden widgets too, so this asks that no button exists at all, not
    // merely that none shows.
    EXPECT_TRUE(page->findChildren<QPushButton *>().isEmpty());
}

TEST_F(AnnouncementsPage, ButtonsFollowEnablingBusyAndStatus)
{
    OrvaneAppAnnouncements &a = make();
    show(a);
    // The lines below dereference all three, so a missing widget has to stop the test here.
    ASSERT_TRUE(toggle() && checkAgain() && status());
    EXPECT_EQ(toggle()->text(), u"Enable Announcements"_s);
    EXPECT_TRUE(toggle()->isEnabled());
    EXPECT_TRUE(status()->isHidden());
    EXPECT_TRUE(checkAgain()->isHidden()) << "only with a status";

    // Asking permission: the same button, disabled.
    push.holdsAuthorization = true;
    // With the answer held back, the click leaves the page in its in-between state until
    // answerAuthorization() is called, which is what lets the disabled button be looked at.
    toggle()->click();
    EXPECT_EQ(toggle()->text(), u"Enable Announcements"_s);
    EXPECT_FALSE(toggle()->isEnabled());
    push.answerAuthorization(PushAuthorization::granted);
    drainEvents();

    // Waiting for the token: turning off stays possible, checking again does not.
    EXPECT_EQ(toggle()->text(), u"Turn Off Announcements"_s);
    EXPECT_TRUE(toggle()->isEnabled());
    EXPECT_FALSE(status()->isHidden());
    EXPECT_EQ(status()->text(), u"Connecting\u2026"_s);
    EXPECT_FALSE(checkAgain()->isHidden());
    EXPECT_FALSE(checkAgain()->isEnabled());

    // Failed: "Check Again" registers again.
    a.failRegistration();
    // No events are drained between the failure and this line, so the text has to change within
    // failRegistration() itself.
    EXPECT_EQ(status()->text(), u"The system could not register this device. Try again."_s);
    EXPECT_TRUE(checkAgain()->isEnabled());
    checkAgain()->click();
    drainEvents();
    // One request came from enabling and one from "Check Again".
    EXPECT_EQ(push.tokenRequests, 2);

    // Turned off and confirmed.
    service->enqueue(answer(204));
    // The 204 has to be queued before this click, as the click is what sends the request. Turning
    // off ends only with that answer, hence the wait for busy() to clear.
    toggle()->click();
    ASSERT_TRUE(processEventsUntil([&a] { return !a.busy(); }));
    EXPECT_EQ(toggle()->text(), u"Enable Announcements"_s);
    EXPECT_TRUE(toggle()->isEnabled());
    EXPECT_EQ(status()->text(), u"Announcements are off."_s);
    EXPECT_FALSE(checkAgain()->isHidden());
    EXPECT_TRUE(checkAgain()->isEnabled());
    // The single request of the whole test is the one for turning off: no token ever arrived, so
    // enabling sent nothing.
    EXPECT_EQ(service->requests().size(), 1);
}

TEST(TeamSetupPage, ShowsItsTextsAndItsOneLinkOpensTheTeamAppsPage)
{
    FakeURLOpener links;
    TeamSetupView page(links);
    QStringList headers;
    for (const QGroupBox *box : page.findChildren<QGroupBox *>())
        headers.append(box->title());
    EXPECT_EQ(headers, (QStringList {u"Church team"_s, u"Personal connections"_s}));
    EXPECT_EQ(shownTexts(page),
        (QStringList {
            u"Use a verified Havrel. login to create or join a team. Your church manager controls shared connections."_s,
            u"In Add Timer, sign in to Planning Center or use your own Resi connection. A church team is optional."_s}));

    const QList<QPushButton *> buttons = page.findChildren<QPushButton *>();
    // Stops the test on an empty list, where first() below would have no element to return.
    ASSERT_EQ(buttons.size(), 1) << "nothing else is interactive";
    EXPECT_EQ(buttons.first()->text(), u"Open Team Setup in Havrel."_s);
    buttons.first()->click();
    // Comparing the whole list also catches a link that is opened twice.
    EXPECT_EQ(links.opened, (QList<QUrl> {QUrl(u"https://havrel.example.invalid/account/apps/?from=timer"_s)}));
}

} // namespace
