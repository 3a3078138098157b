// Settings typed or dragged in the main window: the keys and steps of an edit wait for each other
// and its end writes them once, while what else the user changes is written at once; and the
// window's notice while the settings cannot be saved at all.
#include "tests/ui/PaneFixture.h"

#include "stage/ui/MacStageOverlayDesigner.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <functional>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
namespace names = veltrane::detailPaneNames;
using Designer = MacStageOverlayDesigner::Names;

namespace {

class SettingsEdits;

struct EditCase {
    const char *name;
    // The edited control, found (its section opened) after the launch.
    QString control;
    QString section;
    // Five keys or steps, then their end; `other` can take the keyboard.
    std::function<void(SettingsEdits &, QWidget &control)> edit;
    std::function<void(SettingsEdits &, QWidget &control, QWidget &other)> end;
    // What the model holds after the edit.
    std::function<void(const VeltraneMacModel &)> check;
};

void PrintTo(const EditCase &edit, std::ostream *out)
{
    *out << edit.name;
}

class SettingsEdits : public PaneFixture, public ::testing::WithParamInterface<EditCase> {
public:
    // The keyboard on `control`, as a click or Tab puts it there.
    void focus(QWidget &control) const
    {
        window().activateWindow();
        control.setFocus(Qt::TabFocusReason);
        drainEvents();
        EXPECT_TRUE(control.hasFocus()) << control.objectName().toStdString();
    }
};

void typeTitle(SettingsEdits &fixture, QWidget &control)
{
    fixture.focus(control);
    static_cast<QLineEdit &>(control).clear();
    QTest::keyClicks(&control, u"Walk!"_s);
}

void dragSlider(SettingsEdits &, QWidget &control)
{
    auto &slider = static_cast<QSlider &>(control);
    slider.setValue(10);
    slider.setSliderDown(true);
    for (int step = 0; step < 5; ++step)
        slider.triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void stepSliderByKeys(SettingsEdits &fixture, QWidget &control)
{
    static_cast<QSlider &>(control).setValue(10);
    fixture.focus(control);
    for (int step = 0; step < 5; ++step)
        QTest::keyClick(&control, Qt::Key_Right);
}

void stepStepperByKeys(SettingsEdits &fixture, QWidget &control)
{
    control.setProperty("value", 10);
    fixture.focus(control);
    for (int step = 0; step < 5; ++step)
        QTest::keyClick(&control, Qt::Key_Up);
}

void typeStepper(SettingsEdits &fixture, QWidget &control)
{
    fixture.focus(control);
    QTest::keyClick(&control, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(&control, u"150"_s);
    QTest::keyClick(&control, Qt::Key_Backspace);
}

void typeCSS(SettingsEdits &fixture, QWidget &control)
{
    fixture.focus(control);
    QTest::keyClicks(&control, u"#tim"_s);
    QTest::keyClick(&control, Qt::Key_Backspace);
    QTest::keyClicks(&control, u"m"_s);
}

void pressReturn(SettingsEdits &, QWidget &control, QWidget &)
{
    QTest::keyClick(&control, Qt::Key_Return);
}

void moveFocus(SettingsEdits &fixture, QWidget &, QWidget &other)
{
    fixture.focus(other);
}

void closeWindow(SettingsEdits &, QWidget &control, QWidget &)
{
    control.window()->close();
}

void releaseSlider(SettingsEdits &, QWidget &control, QWidget &)
{
    static_cast<QSlider &>(control).setSliderDown(false);
}

void lowTimeIs15(const VeltraneMacModel &model)
{
    EXPECT_EQ(model.stageOverlayStyle().lowTimeSeconds, 15);
}

void titleIsTyped(const VeltraneMacModel &model)
{
    EXPECT_EQ(model.resiCueTitle(), u"Walk!"_s);
}

void sizeIs15(const VeltraneMacModel &model)
{
    EXPECT_EQ(model.stageOverlayStyle().countdownSize, 15);
}

void cssIsTyped(const VeltraneMacModel &model)
{
    EXPECT_EQ(model.stageOverlayStyle().customCSS, u"#tim"_s);
}

TEST_P(SettingsEdits, KeysAndStepsWaitAndTheEditsEndWritesThemOnce)
{
    const EditCase &edit = GetParam();
    VeltraneMacModel &m = launchWithHall(MacStageOutput::html, true);
    if (!edit.section.isEmpty())
        find<QToolButton>(edit.section).click();
    drainEvents();
    QWidget &control = find(edit.control);
    QWidget &other = find(names::portField);
    ASSERT_TRUE(control.isVisible());
    // Closed, the window is deleted.
    const QPointer<QWidget> shownWindow = &window();

    const int before = defaults.writesAtOnce();
    edit.edit(*this, control);
    drainEvents();
    edit.check(m);
    EXPECT_EQ(defaults.writesAtOnce(), before) << "a write on the window's thread at a key or step";

    edit.end(*this, control, other);
    drainEvents();
    EXPECT_EQ(defaults.writesAtOnce(), before + 1);
    edit.check(m);

    // Nothing left to write: the focus coming and going writes nothing more.
    if (shownWindow) {
        focus(control);
        focus(other);
        EXPECT_EQ(defaults.writesAtOnce(), before + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, SettingsEdits,
    ::testing::Values(EditCase {"CueTitleReturn", names::resiCueTitle, {}, typeTitle, pressReturn, titleIsTyped},
        EditCase {"CueTitleFocusLeaves", names::resiCueTitle, {}, typeTitle, moveFocus, titleIsTyped},
        EditCase {"CueTitleWindowCloses", names::resiCueTitle, {}, typeTitle, closeWindow, titleIsTyped},
        EditCase {
            "SliderReleased", Designer::countdownSize, Designer::appearanceToggle, dragSlider, releaseSlider, sizeIs15},
        EditCase {"SliderDraggedWindowCloses", Designer::countdownSize, Designer::appearanceToggle, dragSlider,
            closeWindow, sizeIs15},
        EditCase {"SliderKeysFocusLeaves", Designer::countdownSize, Designer::appearanceToggle, stepSliderByKeys,
            moveFocus, sizeIs15},
        EditCase {"StepperKeysReturn", Designer::lowTimeSeconds, Designer::appearanceToggle, stepStepperByKeys,
            pressReturn, lowTimeIs15},
        EditCase {"StepperTypedFocusLeaves", Designer::lowTimeSeconds, Designer::appearanceToggle, typeStepper,
            moveFocus, lowTimeIs15},
        EditCase {"StepperKeysWindowCloses", Designer::lowTimeSeconds, Designer::appearanceToggle, stepStepperByKeys,
            closeWindow, lowTimeIs15},
        EditCase {"CSSFocusLeaves", Designer::css, Designer::customCSSToggle, typeCSS, moveFocus, cssIsTyped},
        EditCase {"CSSWindowCloses", Designer::css, Designer::customCSSToggle, typeCSS, closeWindow, cssIsTyped}),
    [](const ::testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

// A toggle or a choice is one change, on disk when the click returns.
TEST_F(SettingsEdits, OtherChangesAreWrittenAtOnce)
{
    launchWithHall(MacStageOutput::html, true);
    find<QToolButton>(Designer::appearanceToggle).click();
    drainEvents();
    const int before = defaults.writesAtOnce();
    find<QCheckBox>(Designer::showTitle).click();
    EXPECT_EQ(defaults.writesAtOnce(), before + 1);
    find<QCheckBox>(names::followSlideCues).click();
    EXPECT_EQ(defaults.writesAtOnce(), before + 2);
}

TEST_F(SettingsEdits, TheWindowSaysWhileTheSettingsCannotBeSaved)
{
    launchWithHall();
    const QString notice = u"settings-unsaved"_s;
    EXPECT_FALSE(shown(notice));
    defaults.setFailsToSave(true);
    drainEvents();
    EXPECT_TRUE(shown(notice));
    EXPECT_EQ(text(notice), VeltraneMacModel::settingsUnsavedText);
    defaults.setFailsToSave(false);
    drainEvents();
    EXPECT_FALSE(shown(notice));
}

// The notice takes the height of its wrapped text and no more, at every width the window takes,
// and the window's content starts below it.
TEST_F(SettingsEdits, TheNoticeIsAsTallAsItsTextAtEveryWidth)
{
    launchWithHall();
    defaults.setFailsToSave(true);
    drainEvents();
    auto &notice = find<QLabel>(u"settings-unsaved"_s);
    const QWidget &content = find(u"home-split"_s);
    const auto expectFits = [&] {
        EXPECT_NEAR(notice.height(), notice.heightForWidth(notice.width()), 2);
        const QRect noticeRect(notice.mapTo(&window(), QPoint()), notice.size());
        const QRect contentRect(content.mapTo(&window(), QPoint()), content.size());
        EXPECT_FALSE(noticeRect.intersects(contentRect));
        EXPECT_LE(noticeRect.bottom(), contentRect.top());
    };
    struct WindowSize {
        const char *name;
        QSize size;
    };
    // A window asked to be narrower than it can be takes its narrowest width.
    const WindowSize sizes[] {{"Default", {1040, 700}}, {"Narrowest", {700, 700}}, {"Large", {1600, 1100}}};
    for (const WindowSize &size : sizes) {
        SCOPED_TRACE(size.name);
        window().resize(size.size);
        drainEvents();
        expectFits();
    }

    // It follows its text when that changes, over several lines.
    const int oneText = notice.height();
    notice.setText(QStringList(4, VeltraneMacModel::settingsUnsavedText).join(u' '));
    drainEvents();
    EXPECT_GT(notice.height(), oneText);
    expectFits();
}

} // namespace
