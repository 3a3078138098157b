// The widgets of the sidebar list's source headers and status items: what they show, how they
// look before they are made, and the mouse that makes them.
#include "tests/ui/CountdownListFixture.h"

#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/ui/CountdownRowDelegate.h"
#include "platform/UUIDText.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class ItemWidgets : public CountdownListFixture { };

TEST_F(ItemWidgets, TheStatusItemFollowsTheConnectionWithTheStoresErrorText)
{
    seedSources({quiet});
    launchApp();
    makeList();
    const auto status = [this] {
        drainEvents();
        return describeList().value(1);
    };
    EXPECT_EQ(status(), u"  status: Connecting | Reconnect | Source Options"_s);

    connections.latest(quiet.id)->deliver({});
    EXPECT_EQ(status(), u"  status: Connected | Reconnect | Source Options"_s);

    connections.latest(quiet.id)->fail(SharedTimerError(SharedTimerError::connection));
    const QString error = SharedTimerError(SharedTimerError::connection).errorDescription();
    EXPECT_EQ(status(), u"  status: Disconnected | "_s + error + u" | Reconnect | Source Options"_s);

    list->findChild<QPushButton *>(u"reconnect"_s)->click();
    EXPECT_EQ(status(), u"  status: Connecting | Reconnect | Source Options"_s) << "the error goes with the reconnect";

    model().store().setActive(false);
    EXPECT_EQ(status(), u"  status: Updates paused | Reconnect | Source Options"_s);
}

// A header's options button opens its menu on a press, and looks like a plain icon button: no
// arrow of a menu in its corner.
TEST_F(ItemWidgets, ASourcesOptionsButtonDrawsNoMenuArrow)
{
    launchWithHall();
    makeList();
    list->resize(300, 300);
    list->show();
    drainEvents();
    auto *const options = list->findChild<QToolButton *>("source-options:"_L1 + uuidText(hall.id));
    ASSERT_NE(options, nullptr);
    ASSERT_NE(options->menu(), nullptr);
    const QImage withMenu = options->grab().toImage();
    QMenu *const menu = options->menu();
    options->setMenu(nullptr);
    const QImage withoutMenu = options->grab().toImage();
    options->setMenu(menu);
    EXPECT_EQ(withMenu, withoutMenu);
}

struct LookCase {
    const char *name;
    bool checking;
};

// Until a header or status item is used it has no widget: the delegate draws it as its widget
// looks, a long title over two lines, statuses with their errors, and all of it dimmed while the
// stage check runs.
TEST_F(ItemWidgets, HeadersAndStatusItemsLookAsTheirWidgetsBeforeTheyHaveThem)
{
    const SharedTimerSource chapel = makeSource(SharedTimerProvider::proPresenter, u"192.168.77.7"_s,
        u"The Chapel Beyond the Courtyard, the Garden and the Old Library"_s);
    seedSources({hall, quiet, chapel});
    defaults.setString(VeltraneMacModel::Keys::output, rawValue(MacStageOutput::stageMessage));
    launchApp();
    deliver(hall, u"walk-in"_s);
    model().setSelected(walkIn());
    model().setPort(QString::number(proPresenter.port()));
    ASSERT_TRUE(model().localTimers().save(std::nullopt, u"Break"_s, 300));
    // Two status items alike but for their errors: one look draws both.
    connections.latest(quiet.id)->fail(SharedTimerError(SharedTimerError::connection));
    connections.latest(chapel.id)->fail(SharedTimerError(SharedTimerError::response));
    drainEvents();

    for (const LookCase &c : {LookCase {"enabled", false}, LookCase {"while checking", true}}) {
        SCOPED_TRACE(c.name);
        if (c.checking) {
            ASSERT_NO_FATAL_FAILURE(startChecking());
        }
        MacCountdownList drawn(model(), clock);
        drawn.resize(260, 600);
        drawn.show();
        drainEvents();
        ASSERT_EQ(drawn.isEnabled(), !c.checking);
        const QMargins padding = CountdownRowDelegate::headerMargins();
        EXPECT_EQ(drawn.visualRect(drawn.model()->index(0, 0)).height(),
            QFontMetrics(CountdownRowDelegate::headerFont()).height() + padding.top() + padding.bottom())
            << "the built-in section's header has no controls and keeps its own height";
        EXPECT_TRUE(drawn.viewport()->findChildren<QAbstractButton *>().isEmpty()) << "no widget before it is used";
        // The whole list: its viewport sits inside its frame, not at the origin of the picture.
        const QImage before = drawn.grab().toImage();
        drawn.makeItemWidgets();
        drainEvents();
        EXPECT_EQ(drawn.viewport()->findChildren<QToolButton *>().size(), 5) << "three headers', two status items'";
        EXPECT_EQ(drawn.grab().toImage(), before);
    }
}

// The mouse over an item gives it its widget, and only that item; a press that came without a
// move (the list scrolled under the mouse) goes to the control the new widget has there.
TEST_F(ItemWidgets, TheMouseGivesAnItemItsWidgetAndAPressReachesItsControl)
{
    seedSources({hall, quiet});
    launchApp();
    deliver(hall, u"walk-in"_s);
    connections.latest(quiet.id)->fail(SharedTimerError(SharedTimerError::connection));
    drainEvents();
    list = std::make_unique<MacCountdownList>(model(), clock);
    list->resize(300, 400);
    list->show();
    drainEvents();
    // A list laid out the same with every widget, to find the controls' places.
    MacCountdownList placed(model(), clock);
    placed.resize(300, 400);
    placed.makeItemWidgets();
    placed.show();
    drainEvents();
    const auto centreOf = [&placed](const QString &name) {
        const auto *const control = placed.findChild<QWidget *>(name);
        return control->mapTo(placed.viewport(), control->rect().center());
    };
    const QString hallOptions = "source-options:"_L1 + uuidText(hall.id);
    const QString quietOptions = "source-options:"_L1 + uuidText(quiet.id);

    const auto send = [this](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, list->viewport()->mapToGlobal(at),
            type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
    };
    send(QEvent::MouseMove, centreOf(hallOptions), Qt::NoButton);
    drainEvents();
    auto *const options = list->findChild<QToolButton *>(hallOptions);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->accessibleName(), u"Options for Main Hall"_s);
    EXPECT_FALSE(list->findChild<QToolButton *>(quietOptions)) << "the item under the mouse only";
    EXPECT_FALSE(list->findChild<QPushButton *>(u"reconnect"_s));

    const auto failed = connections.latest(quiet.id);
    const QPoint reconnect = centreOf(u"reconnect"_s);
    send(QEvent::MouseButtonPress, reconnect, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, reconnect, Qt::NoButton);
    drainEvents();
    ASSERT_TRUE(list->findChild<QPushButton *>(u"reconnect"_s));
    EXPECT_NE(connections.latest(quiet.id), failed) << "the press and release reached Reconnect";
    EXPECT_EQ(list->indexOfTag(home::statusItemTag(quiet.id)).data().toString(), u"Connecting"_s);
}

} // namespace
