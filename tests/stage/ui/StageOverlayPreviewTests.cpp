// The designer's live preview in QtWebEngine, loading the page from the real overlay server on
// its port: it comes from the module built beside the tests, loaded only once the designer is
// shown, exists only while the server is ready, shows the chosen sample within a poll, and the
// split and corner panels draw their background (which Chromium 102 would drop if the page used
// color-mix()). Without its module the designer says so in its place.
#include "stage/ui/MacStageOverlayDesigner.h"
#include "stage/ui/OverlayPreviewModule.h"
#include "stage/ui/preview/StageOverlayPreview.h"

#include "platform/RawEnum.h"
#include "stage/overlay/MacStageOverlayServer.h"
#include "tests/stage/ui/DesignerModelDouble.h"
#include "tests/support/MessageCatcher.h"
#include "tests/support/StubEvents.h"
#include "tests/support/VirtualClock.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Names = MacStageOverlayDesigner::Names;
using Layout = StageOverlayStyle::Layout;
using Preview = StageOverlayClock::Preview;

// The browser runs on real time: its start and the page's polls take a moment.
constexpr std::chrono::milliseconds browserWait {30'000};

// Chromium's page processes below this one (started through its zygote), still running.
QList<qint64> runningRenderers()
{
    QHash<qint64, qint64> parents;
    QList<qint64> renderers;
    for (const QString &name : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        QFile stat(u"/proc/"_s + name + u"/stat"_s);
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // After the command's last ')': the state, then the parent.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z")
            continue;
        parents.insert(pid, fields.at(1).toLongLong());
        QFile command(u"/proc/"_s + name + u"/cmdline"_s);
        if (command.open(QIODevice::ReadOnly) && command.readAll().contains("--type=renderer"))
            renderers.append(pid);
    }
    const qint64 self = QCoreApplication::applicationPid();
    QList<qint64> ours;
    for (const qint64 renderer : std::as_const(renderers)) {
        for (qint64 at = parents.value(renderer); at > 1; at = parents.value(at)) {
            if (at == self) {
                ours.append(renderer);
                break;
            }
        }
    }
    return ours;
}

// The command lines of this process's own children that are still running.
QList<QByteArray> childCommands()
{
    QList<QByteArray> commands;
    for (const QString &name : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(u"/proc/"_s + name + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z" || fields.at(1).toLongLong() != QCoreApplication::applicationPid())
            continue;
        QFile command(u"/proc/"_s + name + u"/cmdline"_s);
        if (command.open(QIODevice::ReadOnly))
            commands.append(command.readAll().replace('\0', ' '));
    }
    return commands;
}

// What the program's main() sets before the application object, here before the first test:
// WebEngine reads it when the first preview starts it.
class PreviewEnvironment : public ::testing::Environment {
public:
    void SetUp() override { OverlayPreviewModule::prepareEnvironment(); }
};
[[maybe_unused]] ::testing::Environment *const previewEnvironment
    = ::testing::AddGlobalTestEnvironment(new PreviewEnvironment);

class OverlayPreview : public ::testing::Test {
protected:
    VirtualClock clock;
    MacStageOverlayServer server {u"6f1c2a9e-3b7d-4e58-9c0a-5d4e3f2a1b0c"_s, clock};
    DesignerModelDouble model {server, clock};

    // Chromium starts a page's renderer (and a spare one after a page goes) by forking this
    // process: until the child has replaced itself it holds a copy of every descriptor, an
    // earlier test's listener among them, so the port can be taken for that moment. A start
    // that meets it is tried again.
    void startServer()
    {
        ASSERT_TRUE(processEventsUntil([this] {
            if (!server.ready())
                server.start(false);
            return server.ready();
        }));
    }

    // The preview's page: the module's view is a QWebEngineView.
    static QWebEnginePage *page(QWidget *preview)
    {
        auto *const view = qobject_cast<QWebEngineView *>(preview);
        return view ? view->page() : nullptr;
    }

    // The value of a script in the page, or an invalid value when it gave none in time.
    static QVariant evaluate(QWidget &preview, const QString &script)
    {
        std::optional<QVariant> result;
        QPointer<QWidget> guard(&preview);
        page(&preview)->runJavaScript(script, [&result](const QVariant &value) { result = value; });
        processEventsUntil([&result] { return result.has_value(); }, browserWait);
        return result.value_or(QVariant());
    }

    // Polls the page until the script gives `expected`.
    static bool waitFor(QWidget &preview, const QString &script, const QString &expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + browserWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (evaluate(preview, script).toString() == expected)
                return true;
            processEventsFor(std::chrono::milliseconds(100));
        }
        return false;
    }

    // A designer shown in a window of its own, so that it can be hidden apart from the window.
    MacStageOverlayDesigner *showInWindow(QWidget &window)
    {
        auto *const designer = new MacStageOverlayDesigner(model);
        (new QVBoxLayout(&window))->addWidget(designer);
        window.resize(600, 700);
        window.show();
        return designer;
    }

    static void choose(QComboBox &picker, int index)
    {
        picker.setCurrentIndex(index);
        Q_EMIT picker.activated(index);
    }
};

TEST_F(OverlayPreview, ExistsOnlyWhileTheServerIsReadyAndIsNewEachTime)
{
    MacStageOverlayDesigner designer(model);
    designer.show();
    EXPECT_EQ(designer.preview(), nullptr);
    startServer();
    QPointer<QWidget> first = designer.preview();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->accessibleName(), u"HTML overlay preview"_s);
    EXPECT_EQ(first->height(), 190);
    EXPECT_EQ(page(first)->backgroundColor(), QColor(8, 11, 16));
    EXPECT_TRUE(page(first)->profile()->isOffTheRecord());
    EXPECT_EQ(page(first)->requestedUrl().toString(), u"http://127.0.0.1:58143/preview"_s);

    server.stop();
    EXPECT_EQ(designer.preview(), nullptr);
    EXPECT_TRUE(first.isNull());
    startServer();
    ASSERT_NE(designer.preview(), nullptr);
}

// The module is loaded when the preview is first to be seen, not when the designer is built:
// a designer that was never shown keeps Chromium out of the process.
TEST_F(OverlayPreview, TheModuleIsLoadedOnlyOnceTheDesignerIsShown)
{
    OverlayPreviewModule module(OverlayPreviewModule::installedPath());
    startServer();
    MacStageOverlayDesigner designer(model, module);
    EXPECT_EQ(designer.preview(), nullptr);
    EXPECT_FALSE(module.isLoaded());
    designer.show();
    ASSERT_NE(designer.preview(), nullptr);
    EXPECT_TRUE(module.isLoaded());
    EXPECT_EQ(designer.findChild<QLabel *>(Names::previewUnavailable), nullptr);
}

// Without its module the designer shows a line in the preview's place, and goes on working.
TEST_F(OverlayPreview, AMissingModuleIsALineInThePreviewsPlace)
{
    OverlayPreviewModule missing(u"/nonexistent/veltrane/libveltrane_overlaypreview.so"_s);
    MacStageOverlayDesigner designer(model, missing);
    designer.show();
    startServer();
    EXPECT_EQ(designer.preview(), nullptr);
    EXPECT_FALSE(missing.isLoaded());
    QPointer<QLabel> line = designer.findChild<QLabel *>(Names::previewUnavailable);
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(line->text().startsWith(u"The live preview could not be loaded: "_s)) << line->text().toStdString();
    EXPECT_TRUE(line->text().contains(u"libveltrane_overlaypreview.so"_s)) << line->text().toStdString();
    EXPECT_EQ(line->textFormat(), Qt::PlainText);

    server.stop();
    EXPECT_TRUE(line.isNull());
    startServer();
    EXPECT_NE(designer.findChild<QLabel *>(Names::previewUnavailable), nullptr);
    EXPECT_EQ(designer.preview(), nullptr);
}

// The preview goes with its designer, and with its page and profile the page's renderer ends,
// whether the page runs or is frozen. Chromium's process-wide state (and the module's libraries)
// stay for the rest of the process.
TEST_F(OverlayPreview, ThePagesRendererEndsWithTheDesigner)
{
    struct Case {
        const char *name;
        std::function<void(QWidget &designer)> before;
        QWebEnginePage::LifecycleState state;
    };
    const Case cases[] {
        {"shown", [](QWidget &) {}, QWebEnginePage::LifecycleState::Active},
        {"in a closed window", [](QWidget &designer) { designer.close(); }, QWebEnginePage::LifecycleState::Frozen},
        {"in a minimised window", [](QWidget &designer) { designer.showMinimized(); },
            QWebEnginePage::LifecycleState::Frozen},
    };
    startServer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MessageCatcher messages;
        const QList<qint64> before = runningRenderers();
        auto designer = std::make_unique<MacStageOverlayDesigner>(model);
        designer->show();
        ASSERT_NE(designer->preview(), nullptr);
        ASSERT_TRUE(waitFor(*designer->preview(), u"document.readyState"_s, u"complete"_s));
        QList<qint64> started;
        ASSERT_TRUE(processEventsUntil(
            [&] {
                started = runningRenderers();
                for (const qint64 old : before)
                    started.removeAll(old);
                return !started.isEmpty();
            },
            browserWait));
        c.before(*designer);
        QWebEnginePage &shown = *page(designer->preview());
        ASSERT_TRUE(processEventsUntil([&] { return shown.lifecycleState() == c.state; }, browserWait));

        designer.reset();
        EXPECT_TRUE(processEventsUntil(
            [&started] {
                const QList<qint64> running = runningRenderers();
                return std::none_of(
                    started.cbegin(), started.cend(), [&running](qint64 pid) { return running.contains(pid); });
            },
            browserWait));
        EXPECT_TRUE(messages.messages().filter(u"ifecycle"_s).isEmpty())
            << messages.messages().join(u'\n').toStdString();
    }
}

// While nobody can see the preview its page is frozen and asks the server for nothing; the moment
// it is seen again it runs and polls. The page polls on the browser's own clock, so a short real
// wait (several of its polls) shows that none arrive.
TEST_F(OverlayPreview, IsFrozenWhileItCannotBeSeenAndRunsAtOnceWhenSeen)
{
    using State = QWebEnginePage::LifecycleState;
    constexpr std::chrono::milliseconds quietWait {1500};
    constexpr std::chrono::milliseconds resumeWait {2000};
    struct Case {
        const char *name;
        std::function<void(QWidget &window, QWidget &designer)> hide;
        std::function<void(QWidget &window, QWidget &designer)> show;
        // Hidden before its page has loaded.
        bool early = false;
    };
    const Case cases[] {
        {"the designer hidden", [](QWidget &, QWidget &designer) { designer.hide(); },
            [](QWidget &, QWidget &designer) { designer.show(); }},
        {"the window minimised", [](QWidget &window, QWidget &) { window.showMinimized(); },
            [](QWidget &window, QWidget &) { window.showNormal(); }},
        {"the window closed", [](QWidget &window, QWidget &) { window.close(); },
            [](QWidget &window, QWidget &) { window.show(); }},
        {"the window minimised while the page loads", [](QWidget &window, QWidget &) { window.showMinimized(); },
            [](QWidget &window, QWidget &) { window.showNormal(); }, true},
    };
    startServer();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const MessageCatcher messages;
        QWidget window;
        MacStageOverlayDesigner *const designer = showInWindow(window);
        const QPointer<QWidget> preview = designer->preview();
        ASSERT_NE(preview, nullptr);
        QWebEnginePage &shown = *page(preview);
        if (!c.early) {
            const int before = model.previewStates;
            ASSERT_TRUE(processEventsUntil([&] { return model.previewStates > before; }, browserWait));
        }

        c.hide(window, *designer);
        ASSERT_TRUE(processEventsUntil([&] { return shown.lifecycleState() == State::Frozen; }, browserWait));
        EXPECT_FALSE(shown.isVisible());
        // A poll already on its way when the page froze may still arrive.
        processEventsFor(std::chrono::milliseconds(300));
        const int frozen = model.previewStates;
        processEventsFor(quietWait);
        EXPECT_EQ(model.previewStates, frozen);

        c.show(window, *designer);
        EXPECT_EQ(shown.lifecycleState(), State::Active);
        EXPECT_TRUE(shown.isVisible());
        EXPECT_TRUE(processEventsUntil([&] { return model.previewStates > frozen; }, resumeWait));
        EXPECT_EQ(designer->preview(), preview);
        EXPECT_TRUE(messages.messages().filter(u"ifecycle"_s).isEmpty())
            << messages.messages().join(u'\n').toStdString();
    }
}

// The server can start again while the window is minimised: the new preview is made unseen, and
// its page is frozen as soon as it has loaded, until the window is restored.
TEST_F(OverlayPreview, APreviewMadeInAMinimisedWindowWaitsToBeSeen)
{
    using State = QWebEnginePage::LifecycleState;
    startServer();
    QWidget window;
    MacStageOverlayDesigner *const designer = showInWindow(window);
    window.showMinimized();
    server.stop();
    startServer();
    const QPointer<QWidget> preview = designer->preview();
    ASSERT_NE(preview, nullptr);
    QWebEnginePage &made = *page(preview);
    ASSERT_TRUE(processEventsUntil([&] { return made.lifecycleState() == State::Frozen; }, browserWait));
    EXPECT_FALSE(made.isVisible());

    const int frozen = model.previewStates;
    window.showNormal();
    EXPECT_EQ(made.lifecycleState(), State::Active);
    EXPECT_TRUE(made.isVisible());
    EXPECT_TRUE(processEventsUntil([&] { return model.previewStates > frozen; }, std::chrono::milliseconds(2000)));
    EXPECT_EQ(designer->preview(), preview);
}

// A platform may expose a restored window before it reports the window's new state: Qt then
// shows the widgets while the window still counts as minimised, and sends no show events when
// the state follows. The preview stays frozen at the first and runs on the state change alone.
TEST_F(OverlayPreview, RunsWhenItsWindowsStateAloneSaysItWasRestored)
{
    using State = QWebEnginePage::LifecycleState;
    // Keeps show events from the view.
    struct NoShow : QObject {
        bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Show; }
    } noShow;
    startServer();
    QWidget window;
    MacStageOverlayDesigner *const designer = showInWindow(window);
    QWidget &preview = *designer->preview();
    QWebEnginePage &shown = *page(&preview);
    ASSERT_TRUE(processEventsUntil([&] { return model.previewStates > 0; }, browserWait));
    window.showMinimized();
    ASSERT_TRUE(processEventsUntil([&] { return shown.lifecycleState() == State::Frozen; }, browserWait));

    QShowEvent exposed;
    QCoreApplication::sendEvent(&preview, &exposed);
    EXPECT_EQ(shown.lifecycleState(), State::Frozen);
    EXPECT_FALSE(shown.isVisible());

    preview.installEventFilter(&noShow);
    window.showNormal();
    EXPECT_EQ(shown.lifecycleState(), State::Active);
    EXPECT_TRUE(shown.isVisible());
}

// Without the sandbox (as root, where it cannot run) Chromium starts no zygote: the page's
// renderer is started by this process directly, and is the only process of Chromium's.
TEST_F(OverlayPreview, WithoutTheSandboxTheRendererIsStartedWithoutAZygote)
{
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        GTEST_SKIP() << "the sandbox is on: Chromium's renderers come from its zygote";
    startServer();
    MacStageOverlayDesigner designer(model);
    designer.show();
    ASSERT_NE(designer.preview(), nullptr);
    ASSERT_TRUE(waitFor(*designer.preview(), u"document.readyState"_s, u"complete"_s));
    const QList<QByteArray> children = childCommands();
    const auto any = [&children](QByteArrayView type) {
        return std::any_of(
            children.cbegin(), children.cend(), [type](const QByteArray &command) { return command.contains(type); });
    };
    EXPECT_TRUE(any("--type=renderer")) << children.join('\n').toStdString();
    EXPECT_FALSE(any("--type=zygote")) << children.join('\n').toStdString();
}

// --no-zygote only where the sandbox is off (Chromium refuses it beside the sandbox), and the
// switches given from outside kept.
TEST(OverlayPreviewEnvironment, NoZygoteOnlyWithoutTheSandbox)
{
    struct Case {
        const char *given;
        bool sandboxDisabled;
        const char *expected;
    };
    const Case cases[] {
        {"", true, "--no-zygote"},
        {"", false, ""},
        {"--enable-logging --v=1", true, "--enable-logging --v=1 --no-zygote"},
        {"--enable-logging", false, "--enable-logging"},
        {"--no-sandbox", false, "--no-sandbox --no-zygote"},
        {"--no-sandboxing", false, "--no-sandboxing"},
        {"--no-zygote --no-sandbox", false, "--no-zygote --no-sandbox"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.given) + (c.sandboxDisabled ? " (sandbox off)" : ""));
        EXPECT_EQ(OverlayPreviewModule::chromiumFlags(c.given, c.sandboxDisabled), QByteArray(c.expected));
    }
}

TEST_F(OverlayPreview, ShowsTheSampleCountdownWithinAPoll)
{
    startServer();
    MacStageOverlayDesigner designer(model);
    designer.resize(600, 700);
    designer.show();
    choose(*designer.findChild<QComboBox *>(Names::previewPicker), 1);
    ASSERT_EQ(model.preview, Preview::countdown);
    EXPECT_TRUE(waitFor(*designer.preview(), u"document.getElementById('countdown').textContent"_s, u"2:30"_s));
}

// The panel of the split and corner layouts: the style's background over the preview's own.
TEST_F(OverlayPreview, SplitAndCornerPanelsDrawTheirBackground)
{
    struct PanelCase {
        Layout layout;
        double opacity;
    };
    startServer();
    model.style.backgroundColor = u"#3366CC"_s;
    model.preview = Preview::countdown;
    MacStageOverlayDesigner designer(model);
    designer.resize(600, 700);
    designer.show();
    QWidget &preview = *designer.preview();
    for (const PanelCase &panel : {PanelCase {Layout::split, 0.94}, PanelCase {Layout::corner, 0.92}}) {
        SCOPED_TRACE(rawValue(panel.layout).toStdString());
        model.style.layout = panel.layout;
        ASSERT_TRUE(waitFor(preview, u"document.getElementById('overlay').dataset.layout"_s, rawValue(panel.layout)));
        // A point in the panel's top padding, clear of the text and the accent border.
        const QJsonObject box = QJsonDocument::fromJson(evaluate(preview,
                                                            u"JSON.stringify(document.getElementById('timer')"
                                                            ".getBoundingClientRect())"_s)
                                                            .toString()
                                                            .toUtf8())
                                    .object();
        const QPoint inside(
            int(box[u"x"_s].toDouble() + box[u"width"_s].toDouble() / 2), int(box[u"y"_s].toDouble() + 4));
        const QColor expected = QColor::fromRgbF(float(panel.opacity * 0x33 / 255.0 + (1 - panel.opacity) * 8 / 255.0),
            float(panel.opacity * 0x66 / 255.0 + (1 - panel.opacity) * 11 / 255.0),
            float(panel.opacity * 0xCC / 255.0 + (1 - panel.opacity) * 16 / 255.0));
        bool drawn = false;
        QColor seen;
        // The frame follows the page's paint a moment later.
        const auto deadline = std::chrono::steady_clock::now() + browserWait;
        while (!drawn && std::chrono::steady_clock::now() < deadline) {
            seen = preview.grab().toImage().pixelColor(inside);
            drawn = std::abs(seen.red() - expected.red()) <= 6 && std::abs(seen.green() - expected.green()) <= 6
                && std::abs(seen.blue() - expected.blue()) <= 6;
            if (!drawn)
                processEventsFor(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(drawn) << "pixel " << seen.name().toStdString() << " at " << inside.x() << "," << inside.y()
                           << ", expected " << expected.name().toStdString();
    }
}

// The wheel over the preview scrolls the pane that holds it, though Chromium would take it: a
// pane scrolled by the wheel does not stop when the preview passes under the pointer.
TEST_F(OverlayPreview, TheWheelOverThePreviewScrollsThePane)
{
    QScrollArea pane;
    auto *const content = new QWidget();
    auto *const layout = new QVBoxLayout(content);
    auto *const preview = new StageOverlayPreview(clock, MacStageOverlayServer::localPreviewURL().toQUrl());
    layout->addWidget(preview);
    layout->addSpacing(2000);
    pane.setWidget(content);
    pane.resize(500, 400);
    pane.show();
    // The page's own widget, where the pointer's events arrive.
    ASSERT_TRUE(processEventsUntil([preview] { return preview->focusProxy() != nullptr; }, browserWait));
    QWidget &page = *preview->focusProxy();
    const QPointF inside(page.width() / 2.0, page.height() / 2.0);
    QWheelEvent wheel(inside, page.mapToGlobal(inside), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
        Qt::NoScrollPhase, false);
    QApplication::sendEvent(&page, &wheel);
    EXPECT_GT(pane.verticalScrollBar()->value(), 0);
}

} // namespace
