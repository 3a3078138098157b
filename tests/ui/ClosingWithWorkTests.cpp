// Every sheet and window that runs or shows work, closed by Escape, by Return and with the window
// that holds it, while that work is idle, running and showing its result. Whatever a view cancels
// as it goes must not call back into it: no widget may appear on a view that is being destroyed
// (the sanitizer build also reports any call into it).
#include "tests/ui/PaneFixture.h"
#include "tests/ui/SheetTesting.h"

#include "VeltraneMac/ui/DetailPaneNames.h"
#include "VeltraneMac/ui/MacLocalSourceSetup.h"
#include "VeltraneMac/ui/PlanningCenterSetupView.h"
#include "VeltraneMac/ui/ResiStudioSetupView.h"
#include "VeltraneMac/ui/VeltraneMacHome.h"
#include "network/MacTimerBroadcast.h"
#include "network/ui/MacTimerBroadcastSheet.h"
#include "resi/ResiStudioClient.h"
#include "stage/ui/MacStageOverlayDesigner.h"
#include "tests/support/FakeResiCredentialStore.h"
#include "tests/support/FakeResiStudioTransport.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/ScriptedDiscovery.h"
#include "tests/support/StubEvents.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWebEnginePage>
#include <QWebEngineView>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

enum class Work { idle, running, result };
enum class Close { escape, enter, window };

// Notes every widget added to `dying` or below it from the start of its destruction on.
class DestructionWatch final : public QObject {
public:
    explicit DestructionWatch(QWidget &view)
    {
        // A widget's `destroyed` comes before its children go; this last child goes after them.
        connect(&view, &QObject::destroyed, this, [this](QObject *gone) { m_dying = gone; });
        connect(new QObject(&view), &QObject::destroyed, this, [this] { m_dying = nullptr; });
        qApp->installEventFilter(this);
    }
    ~DestructionWatch() override { qApp->removeEventFilter(this); }

    const QStringList &added() const { return m_added; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (m_dying && event->type() == QEvent::ChildAdded) {
            QObject *const child = static_cast<QChildEvent *>(event)->child();
            for (const QObject *at = watched; at; at = at->parent()) {
                if (at == m_dying && child->isWidgetType()) {
                    m_added.append(QString::fromLatin1(child->metaObject()->className()));
                    break;
                }
            }
        }
        return false;
    }

private:
    const QObject *m_dying = nullptr;
    QStringList m_added;
};

class ClosingWithWork;

struct ViewCase {
    const char *name;
    // Opens the view with its work in the state asked for, and returns it.
    std::function<QWidget *(ClosingWithWork &, Work)> open;
    // A window of its own, which closes in place of the main window.
    bool ownWindow = false;
};

class ClosingWithWork : public PaneFixture, public ::testing::WithParamInterface<std::tuple<ViewCase, Work, Close>> {
public:
    // The address of the report: an address of this machine with nothing on the port.
    static inline const QString silentAddress = u"192.168.77.6:50001"_s;

    ClosingWithWork()
    {
        // The search has found the silent address, so that saving it turns its row into "Already Added".
        makeDiscovery = [this] {
            auto made = std::make_unique<ScriptedDiscovery>(defaults, clock);
            TimerSourceMatch match;
            match.provider = SharedTimerProvider::proPresenter;
            match.endpoint = *URL::fromText(u"http://"_s + silentAddress);
            match.detail = u"ProPresenter"_s;
            made->scripted = {match};
            return made;
        };
    }

    VeltraneMacHome &home() const { return find<VeltraneMacHome>(u"home"_s); }

    template <typename T> static T &child(QWidget &view, const QString &name)
    {
        T *const found = view.findChild<T *>(name);
        if (!found)
            throw std::runtime_error("no control " + name.toStdString());
        return *found;
    }

    QWidget *localSheet(Work work)
    {
        launchApp();
        home().showSourceSheet(VeltraneMacHome::NewSource::proPresenter);
        auto *const sheet = qobject_cast<MacLocalSourceSetup *>(home().sourceSheet());
        drainEvents();
        typeInto(child<QLineEdit>(*sheet, u"address"_s), silentAddress);
        typeInto(child<QLineEdit>(*sheet, u"sourceName"_s), u"Front of House"_s);
        if (work == Work::idle)
            return sheet;
        child<QPushButton>(*sheet, u"checkConnectionButton"_s).click();
        const ProPresenterSetupCheck &check = sheet->form().check();
        EXPECT_TRUE(check.isChecking());
        if (work == Work::result) {
            EXPECT_TRUE(processEventsUntil([&check] { return !check.isChecking(); }));
            EXPECT_TRUE(check.messageText().startsWith(u"No response on port 50001"_s))
                << check.messageText().toStdString();
        }
        return sheet;
    }

    QWidget *planningCenterSheet(Work work)
    {
        launchApp();
        home().showSourceSheet(VeltraneMacHome::NewSource::planningCenter);
        auto *const sheet = qobject_cast<PlanningCenterSetupView *>(home().sourceSheet());
        drainEvents();
        if (work == Work::idle)
            return sheet;
        child<QPushButton>(*sheet, u"signInButton"_s).click();
        drainEvents();
        EXPECT_TRUE(sheet->form().signIn().working());
        if (work == Work::result) {
            // The browser never calls back: the sign-in ends at its time limit with a message.
            clock.advance(PlanningCenterSignIn::timeLimit + Duration(1));
            drainEvents();
            EXPECT_FALSE(sheet->form().signIn().working());
            EXPECT_TRUE(sheet->form().signIn().error());
        }
        return sheet;
    }

    // The Resi sheet over a scripted Resi that answers nothing but the held sign-in.
    QWidget *resiSheet(Work work)
    {
        launchApp();
        resiAccount = std::make_unique<ResiStudioAccount>(resiCredentials, clockAndBudgets, resiTransport);
        auto *const sheet = new ResiStudioSetupView(
            ResiStudioSetupView::Environment {
                .timers = model().store(),
                .account = *resiAccount,
                .links = links,
                .dismiss = {},
                .makeClient =
                    [this](ResiStudioAccount &account) {
                        return std::make_shared<ResiStudioClient>(account, clock, resiTransport);
                    },
            },
            std::nullopt, &home());
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->open();
        drainEvents();
        if (work == Work::idle)
            return sheet;
        resiTransport->holdNext("POST", u"/api/v3/login"_s);
        typeInto(child<QLineEdit>(*sheet, u"usernameField"_s), u"pat@example.com"_s);
        typeInto(child<QLineEdit>(*sheet, u"passwordField"_s), u"pw"_s);
        child<QPushButton>(*sheet, u"signInButton"_s).click();
        drainEvents();
        EXPECT_EQ(resiTransport->heldCount(), 1);
        if (work == Work::result) {
            resiTransport->release();
            drainEvents();
            EXPECT_TRUE(sheet->form().error()) << "the scripted Resi refuses the sign-in";
        }
        return sheet;
    }

    // Sharing all countdowns: it starts with the first one.
    QWidget *sharingSheet(Work work)
    {
        launchApp();
        home().showBroadcastSheet();
        QDialog *const sheet = home().broadcastSheet();
        drainEvents();
        if (work == Work::idle)
            return sheet;
        const MacTimerBroadcast &broadcast = delegate->broadcast();
        EXPECT_TRUE(model().localTimers().save(std::nullopt, u"Walk-in"_s, 300));
        // The sharing rule runs on the next turn and opens the listener on the turn after.
        QCoreApplication::sendPostedEvents();
        EXPECT_TRUE(broadcast.starting());
        if (work == Work::result) {
            EXPECT_TRUE(processEventsUntil([&broadcast] { return !broadcast.starting(); }));
            EXPECT_TRUE(broadcast.sharing());
        }
        return sheet;
    }

    // The designer in the stage output panel; its preview loads while the overlay server is ready.
    QWidget *overlayDesigner(Work work)
    {
        launchWithHall(MacStageOutput::html);
        auto &designer = find<MacStageOverlayDesigner>(detailPaneNames::overlayDesigner);
        if (work == Work::idle)
            return &designer;
        stageOverlay().setReady(true);
        auto *const preview = qobject_cast<QWebEngineView *>(designer.preview());
        EXPECT_TRUE(preview);
        if (work == Work::result && preview) {
            bool loaded = false;
            QObject::connect(preview->page(), &QWebEnginePage::loadFinished, preview, [&loaded] { loaded = true; });
            EXPECT_TRUE(processEventsUntil([&loaded] { return loaded; }, std::chrono::seconds(30)));
        }
        return &designer;
    }

    // In its own window; turning announcements on asks the push layer, then their service (a closed port).
    QWidget *announcementsPage(Work work)
    {
        launchApp();
        QWidget *const page = app->router().open(VeltraneMacApp::announcementsWindow);
        drainEvents();
        if (work == Work::idle)
            return page;
        child<QPushButton>(*page, u"announcementsToggle"_s).click();
        EXPECT_TRUE(announcements.busy());
        if (work == Work::result) {
            // The platform hands over a token; the service then refuses the connection.
            drainEvents();
            Q_EMIT push.registered(QByteArray(32, '\x5a'));
            EXPECT_TRUE(processEventsUntil([this] {
                clock.advance(Duration(1));
                return !announcements.busy();
            }));
            EXPECT_FALSE(announcements.status().isEmpty());
        }
        return page;
    }

    std::shared_ptr<FakeResiCredentialStore> resiCredentials = std::make_shared<FakeResiCredentialStore>();
    std::shared_ptr<FakeResiStudioTransport> resiTransport = std::make_shared<FakeResiStudioTransport>(clock);
    // Outlives the windows, which go in TearDown.
    std::unique_ptr<ResiStudioAccount> resiAccount;
};

void PrintTo(const ViewCase &viewCase, std::ostream *os)
{
    *os << viewCase.name;
}

void press(QWidget &view, Qt::Key key)
{
    // Where the user's key goes: the focused field, which passes Return and Escape on to the sheet.
    QWidget *const target = view.focusWidget() ? view.focusWidget() : &view;
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

const ViewCase viewCases[] = {
    {"LocalSource", &ClosingWithWork::localSheet},
    {"PlanningCenter", &ClosingWithWork::planningCenterSheet},
    {"Resi", &ClosingWithWork::resiSheet},
    {"Sharing", &ClosingWithWork::sharingSheet},
    {"OverlayDesigner", &ClosingWithWork::overlayDesigner},
    {"Announcements", &ClosingWithWork::announcementsPage, true},
};

TEST_P(ClosingWithWork, NothingCancelledCallsBackIntoTheClosingView)
{
    const auto &[viewCase, work, close] = GetParam();
    QPointer<QWidget> view = viewCase.open(*this, work);
    ASSERT_TRUE(view);
    const bool sheet = qobject_cast<QDialog *>(view);
    DestructionWatch watch(*view);

    switch (close) {
    case Close::escape:
        press(*view, Qt::Key_Escape);
        break;
    case Close::enter:
        press(*view, Qt::Key_Return);
        break;
    case Close::window:
        (viewCase.ownWindow ? *view->window() : window()).close();
        break;
    }
    drainEvents();
    if (close == Close::escape && sheet) {
        EXPECT_FALSE(view) << "Escape closes a sheet, and a closed sheet goes";
    }
    if (close == Close::window) {
        EXPECT_FALSE(view) << "it goes with its window";
    }
    // Work that outlived the view ends now, and finds nothing to call.
    clock.advance(Duration(600));
    drainEvents();
    // A sheet that Return left open goes with the application.
    app.reset();
    drainEvents();
    EXPECT_EQ(watch.added(), QStringList());
}

std::string caseName(const ::testing::TestParamInfo<ClosingWithWork::ParamType> &info)
{
    const auto &[viewCase, work, close] = info.param;
    static const char *const works[] = {"Idle", "Running", "Result"};
    static const char *const closes[] = {"Escape", "Return", "Window"};
    return std::string(viewCase.name) + works[int(work)] + closes[int(close)];
}

INSTANTIATE_TEST_SUITE_P(Views, ClosingWithWork,
    ::testing::Combine(::testing::ValuesIn(viewCases), ::testing::Values(Work::idle, Work::running, Work::result),
        ::testing::Values(Close::escape, Close::enter, Close::window)),
    caseName);

} // namespace
