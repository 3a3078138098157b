// The widgets of the sidebar list's source headers and status items: what they show, how they
// look before they are made, and the mouse that makes them.
#include "tests/ui/CountdownListFixture.h"

#include "VeltraneMac/VeltraneMacHomeRules.h"
#include "VeltraneMac/ui/CountdownRowDelegate.h"
#include "platform/UUIDText.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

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

// How an error text reaches a source's status item.
enum class ErrorArrival {
    newSource, // a source added while the list shows, which cannot be reached
    goesOffline, // a connected source without countdowns that loses its connection
    longerError, // a short error replaced by a longer one
};

struct StatusFitCase {
    const char *name;
    ErrorArrival arrival;
    int listWidth;
    // The list's width after the error text came, if it changes.
    int widthAfter = 0;
};

std::string rectText(const QRect &rect)
{
    return QStringLiteral("%1,%2 %3x%4").arg(rect.x()).arg(rect.y()).arg(rect.width()).arg(rect.height()).toStdString();
}

class StatusItemFit : public CountdownListFixture, public ::testing::WithParamInterface<StatusFitCase> {
protected:
    // The status item's parts as they show, in the viewport of the item's list: none overlaps
    // another, each lies inside the item's row, a label is as tall as its text at its width, the
    // error text takes the row's width, and the row ends soon after its last part.
    static void expectFits(const MacCountdownList &shown, const QModelIndex &index, const QString &error)
    {
        // Every item's widget in its row, those below a row that grew too.
        for (QModelIndex each = shown.model()->index(0, 0); each.isValid(); each = shown.indexBelow(each)) {
            if (const QWidget *const widget = shown.indexWidget(each)) {
                EXPECT_TRUE(shown.visualRect(each).contains(widget->geometry()))
                    << widget->objectName().toStdString() << " at " << rectText(widget->geometry()) << " outside "
                    << rectText(shown.visualRect(each));
            }
        }
        const QWidget *const item = shown.indexWidget(index);
        ASSERT_TRUE(item);
        const QRect row = shown.visualRect(index);
        QList<std::pair<QString, QRect>> parts;
        for (const char *name : {"status-line", "status-error", "reconnect", "source-options-menu"}) {
            const auto *const part = item->findChild<QWidget *>(QLatin1StringView(name));
            ASSERT_TRUE(part && part->isVisibleTo(item)) << name;
            const QRect rect(part->mapTo(shown.viewport(), QPoint()), part->size());
            EXPECT_TRUE(row.contains(rect)) << name << " at " << rectText(rect) << " outside the row " << rectText(row);
            if (const auto *const label = qobject_cast<const QLabel *>(part))
                EXPECT_GE(rect.height(), label->heightForWidth(rect.width())) << name << " is cut";
            else
                EXPECT_GE(rect.height(), part->minimumSizeHint().height()) << name << " is cut";
            for (const auto &[other, otherRect] : std::as_const(parts))
                EXPECT_FALSE(rect.intersects(otherRect)) << name << " over " << other.toStdString();
            parts.append({QString::fromLatin1(name), rect});
        }
        const auto &errorLabel = *item->findChild<QLabel *>(u"status-error"_s);
        EXPECT_EQ(errorLabel.text(), error);
        const QMargins margins = item->layout()->contentsMargins();
        EXPECT_GE(parts[1].second.width(), row.width() - margins.left() - margins.right())
            << "the error text takes the row's width";
        const int below = row.bottom()
            - std::ranges::max(parts, {}, [](const auto &p) { return p.second.bottom(); }).second.bottom();
        EXPECT_LE(below, margins.bottom() + item->layout()->spacing()) << "the row is taller than its content";
    }
};

// The error text shows whole between the status line and the buttons as soon as it arrives, on
// the item's widget and on the look that draws an item without one, at every width of the list.
TEST_P(StatusItemFit, TheStatusItemFitsItsErrorTextAsItArrives)
{
    const StatusFitCase &c = GetParam();
    const QString shortError = SharedTimerError(SharedTimerError::stale).errorDescription();
    const QString longError = SharedTimerError(SharedTimerError::connection).errorDescription();
    // The hall's section below the quiet room's, where the list has both.
    seedSources(c.arrival == ErrorArrival::newSource ? QList {hall} : QList {quiet, hall});
    launchApp();
    deliver(hall, u"walk-in"_s);
    if (c.arrival == ErrorArrival::goesOffline)
        connections.latest(quiet.id)->deliver({});
    if (c.arrival == ErrorArrival::longerError)
        connections.latest(quiet.id)->fail(SharedTimerError(SharedTimerError::stale));
    drainEvents();
    // One list with the items' widgets, one that draws them by their looks.
    makeList();
    MacCountdownList drawn(model(), clock);
    for (MacCountdownList *const shown : {list.get(), &drawn}) {
        shown->resize(c.listWidth, 500);
        shown->show();
    }
    drainEvents();

    QUuid failing = quiet.id;
    if (c.arrival == ErrorArrival::newSource) {
        TimerStore::SourceForm form;
        form.endpoint = u"192.168.77.6"_s;
        form.name = u"Quiet Room"_s;
        failing = model().store().saveSourceWithoutKey(form);
        drainEvents();
    }
    if (c.arrival == ErrorArrival::longerError) {
        const QModelIndex before = list->indexOfTag(home::statusItemTag(failing));
        ASSERT_NO_FATAL_FAILURE(expectFits(*list, before, shortError));
        // The store tries again after two seconds.
        const auto failed = connections.latest(failing);
        clock.advance(Duration(2));
        drainEvents();
        ASSERT_NE(connections.latest(failing), failed);
    }
    connections.latest(failing)->fail(SharedTimerError(SharedTimerError::connection));
    drainEvents();
    if (c.widthAfter) {
        for (MacCountdownList *const shown : {list.get(), &drawn})
            shown->resize(c.widthAfter, 500);
        drainEvents();
    }

    const QModelIndex status = list->indexOfTag(home::statusItemTag(failing));
    ASSERT_EQ(status.data().toString(), u"Disconnected"_s);
    {
        SCOPED_TRACE("its widget");
        expectFits(*list, status, longError);
    }
    const QModelIndex drawnStatus = drawn.indexOfTag(home::statusItemTag(failing));
    ASSERT_FALSE(drawn.indexWidget(drawnStatus));
    EXPECT_EQ(drawn.visualRect(drawnStatus), list->visualRect(status)) << "the look measures as the widget";
    const QImage looks = drawn.grab().toImage();
    drawn.makeItemWidgets();
    drainEvents();
    {
        SCOPED_TRACE("its look");
        expectFits(drawn, drawnStatus, longError);
    }
    EXPECT_EQ(drawn.grab().toImage(), looks) << "the look draws the item as its widget does";
}

const StatusFitCase statusFitCases[] = {
    {"NewSourceNarrow", ErrorArrival::newSource, 200},
    {"NewSourceWide", ErrorArrival::newSource, 420},
    {"GoesOfflineNarrow", ErrorArrival::goesOffline, 200},
    {"GoesOfflineWide", ErrorArrival::goesOffline, 420},
    {"LongerErrorNarrow", ErrorArrival::longerError, 200},
    {"LongerErrorWide", ErrorArrival::longerError, 420},
    {"GoesOfflineThenNarrower", ErrorArrival::goesOffline, 420, 200},
    {"GoesOfflineThenWider", ErrorArrival::goesOffline, 200, 420},
};
INSTANTIATE_TEST_SUITE_P(Cases, StatusItemFit, ::testing::ValuesIn(statusFitCases),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
