// The overlay designer against a double of the model: its texts, the address rows and what copy
// leaves on the clipboard, the network toggle's lock, the colour binding, the sliders and the
// stepper at their ends, "Clear CSS", and one save for every edit.
#include "stage/ui/MacStageOverlayDesigner.h"

#include "stage/overlay/MacStageOverlayServer.h"
#include "tests/stage/ui/DesignerModelDouble.h"
#include "tests/support/FakeMacStageOverlay.h"
#include "tests/support/VirtualClock.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// One keystroke, as the keyboard delivers it.
void type(QWidget &editor, QChar character)
{
    // Qt's key codes for letters are the upper-case characters, while the event's text carries the
    // character as typed; the editor inserts the text. sendEvent delivers at once and does not
    // take ownership, so the event can live on the stack.
    QKeyEvent press(QEvent::KeyPress, character.toUpper().unicode(), Qt::NoModifier, QString(character));
    QApplication::sendEvent(&editor, &press);
}

using Names = MacStageOverlayDesigner::Names;
using Layout = StageOverlayStyle::Layout;

const QString accessKey = u"6f1c2a9e-3b7d-4e58-9c0a-5d4e3f2a1b0c"_s;

// The designer on a double of the model whose overlay is a fake that never listens and whose
// network addresses the test sets.
class OverlayDesigner : public ::testing::Test {
public:
    // The order matters. The model keeps references to the clock and the overlay, and the designer
    // works on the model, so the designer comes last and is destroyed first.
    VirtualClock clock;
    FakeMacStageOverlay overlay {accessKey};
    DesignerModelDouble model {overlay, clock};
    std::unique_ptr<MacStageOverlayDesigner> designer;

    // Reads the model as it stands, so a test sets its fields before this call or announces them
    // afterwards. Calling it again replaces the designer; the model skips an observer whose
    // context object has been destroyed.
    MacStageOverlayDesigner &open()
    {
        designer = std::make_unique<MacStageOverlayDesigner>(model);
        designer->resize(640, 900);
        designer->show();
        return *designer;
    }

    template <typename T = QWidget> T &find(const QString &objectName) const
    {
        T *const found = designer->findChild<T *>(objectName);
        // ASSERT macros need a function returning void, so a missing control is reported by
        // throwing. GoogleTest turns that into a failure that carries the name.
        if (!found)
            throw std::runtime_error("no control " + objectName.toStdString());
        return *found;
    }

    // A control that does not exist throws here, so a false answer means that it is there but
    // hidden.
    bool shown(const QString &objectName) const { return find(objectName).isVisibleTo(designer.get()); }

    // The address rows as shown: "label|URL|accessible name of Copy".
    QStringList urlRows() const
    {
        QStringList rows;
        for (QWidget *row : designer->findChildren<QWidget *>(Names::urlRow)) {
            // The row's first label is its name. The address is read from the tool tip of the
            // label found by name, so the result does not depend on how the address is drawn.
            const QList<QLabel *> labels = row->findChildren<QLabel *>();
            rows.append(labels.at(0)->text() + u'|' + row->findChild<QLabel *>(Names::url)->toolTip() + u'|'
                + row->findChild<QPushButton *>(Names::copy)->accessibleName());
        }
        return rows;
    }

    // Clicks the colour picker and picks `color` in its dialog.
    void pickColor(const QString &picker, const QColor &color)
    {
        // The dialog must open without blocking, since click() has to return before the dialog can
        // be looked up and accepted.
        find<QPushButton>(picker).click();
        QColorDialog *const dialog = designer->findChild<QColorDialog *>();
        // Leaves only this helper, not the calling test, which then fails at its own checks as
        // well.
        ASSERT_NE(dialog, nullptr);
        dialog->setCurrentColor(color);
        dialog->accept();
    }
};

TEST_F(OverlayDesigner, ShowsTheInstructionsTheLocalRowAndThePickersWithSectionsCollapsed)
{
    open();
    EXPECT_EQ(find<QLabel>(Names::intro).text(),
        u"In ProPresenter\u2019s Stage Layout Editor, add a text box and set its fill to Web. Paste an overlay URL "
        "below."_s);
    // Network access is off in a fresh double, so the local row is the only one, and its address
    // does not contain the access key.
    EXPECT_EQ(urlRows(), QStringList {u"This Computer|http://127.0.0.1:58143/stage|Copy This Computer overlay URL"_s});
    EXPECT_EQ(find<QCheckBox>(Names::networkAccess).text(), u"Allow local network access"_s);
    EXPECT_FALSE(shown(Names::networkRows));

    const auto items = [this](const QString &name) {
        QStringList texts;
        const auto &picker = find<QComboBox>(name);
        for (int index = 0; index < picker.count(); ++index)
            texts.append(picker.itemText(index));
        return texts;
    };
    // The order counts as well as the texts: the layout edit case below picks "Corner" by its
    // index 2.
    EXPECT_EQ(items(Names::layoutPicker), (QStringList {u"Centered"_s, u"Side by Side"_s, u"Corner"_s}));
    EXPECT_EQ(items(Names::previewPicker),
        (QStringList {
            u"Selected timer"_s, u"Sample countdown"_s, u"Low-time warning"_s, u"Overtime"_s, u"No upcoming cues"_s}));

    EXPECT_EQ(find<QToolButton>(Names::appearanceToggle).text(), u"Customize appearance"_s);
    EXPECT_EQ(find<QToolButton>(Names::customCSSToggle).text(), u"Custom CSS"_s);
    EXPECT_FALSE(shown(Names::appearanceSection));
    EXPECT_FALSE(shown(Names::customCSSSection));
    find<QToolButton>(Names::customCSSToggle).click();
    EXPECT_TRUE(shown(Names::customCSSSection));
    EXPECT_EQ(find<QLabel>(Names::cssHint).text(),
        u"Style #overlay, #timer, #title, #countdown, or #status. Target overtime with "
        "#overlay[data-phase=\"overtime\"]."_s);
    EXPECT_EQ(find<QPlainTextEdit>(Names::css).accessibleName(), u"Overlay CSS"_s);
    // No preview while the server is not ready.
    EXPECT_EQ(designer->preview(), nullptr);
}

TEST_F(OverlayDesigner, WithoutANetworkAddressShowsTheHintInsteadOfRows)
{
    model.networkAccess = true;
    open();
    EXPECT_TRUE(shown(Names::noNetworkHint));
    EXPECT_EQ(find<QLabel>(Names::noNetworkHint).text(),
        u"Connect this computer to a local network to get an overlay URL."_s);
    // The local row does not depend on a network and stays beside the hint.
    EXPECT_EQ(urlRows().size(), 1);

    // An address that appears later replaces the hint at the next change.
    overlay.urls = {URL::fromText(u"http://192.168.1.4:58143/stage/"_s + accessKey).value()};
    // Assigning the fake's address list tells nobody, so the designer looks again only when the
    // model announces a change.
    model.announce();
    // The hint has to leave the object tree, not merely be hidden, because this look-up would
    // still find a hidden label.
    EXPECT_EQ(designer->findChild<QLabel *>(Names::noNetworkHint), nullptr);
    EXPECT_EQ(urlRows().at(1),
        u"Local network|http://192.168.1.4:58143/stage/"_s + accessKey + u"|Copy Local network overlay URL"_s);
}

TEST_F(OverlayDesigner, NetworkToggleWritesAccessAndIsLockedWhileSendingOrChecking)
{
    open();
    // Kept as a reference through all the announcements below, so a refresh has to update this
    // checkbox in place and must not build a new one.
    auto &toggle = find<QCheckBox>(Names::networkAccess);
    toggle.click();
    // Exactly one write. The double announces the change while the click is still being handled,
    // and refreshing the checkbox from the model must not write the value a second time.
    EXPECT_EQ(model.accessWrites, QList<bool> {true});
    EXPECT_TRUE(toggle.isChecked());

    struct Lock {
        const char *name;
        bool sending;
        bool checking;
        bool enabled;
    };
    // Either state alone locks the toggle. The idle case comes first, after the click, and shows
    // that it is enabled otherwise.
    for (const Lock &lock : {Lock {"idle", false, false, true}, Lock {"sending", true, false, false},
             Lock {"checking", false, true, false}, Lock {"both", true, true, false}}) {
        SCOPED_TRACE(lock.name);
        model.sending = lock.sending;
        model.checking = lock.checking;
        model.announce();
        EXPECT_EQ(toggle.isEnabled(), lock.enabled);
    }
}

TEST(OverlayColorBinding, ReadsTheHexadecimalAfterTheFirstCharacterElseBlack)
{
    struct ReadCase {
        QString text;
        QColor color;
    };
    // Without its first character, "ffd166" is the number 0xfd166, hence the red part 0x0f.
    // Leading zeros do no harm, but a value above 32 bits, a space or a sign makes the text
    // unreadable, and the result is black.
    const ReadCase cases[] = {
        {u"#ffd166"_s, QColor(255, 209, 102)},
        {u"#FFD166"_s, QColor(255, 209, 102)},
        // A short number fills from the blue end.
        {u"#12"_s, QColor(0, 0, 0x12)},
        {u"#00000000ff"_s, QColor(0, 0, 255)},
        // 32 bits: the top byte is not a component.
        {u"#FF112233"_s, QColor(0x11, 0x22, 0x33)},
        // Whatever the first character is, it is dropped.
        {u"ffd166"_s, QColor(0x0f, 0xd1, 0x66)},
        {u"#zz"_s, QColor(0, 0, 0)},
        {u"#"_s, QColor(0, 0, 0)},
        {QString(), QColor(0, 0, 0)},
        {u"#1FFFFFFFF"_s, QColor(0, 0, 0)},
        {u"# ffd166"_s, QColor(0, 0, 0)},
        {u"#-1"_s, QColor(0, 0, 0)},
    };
    for (const ReadCase &testCase : cases) {
        SCOPED_TRACE(testCase.text.toStdString());
        const QColor read = MacStageOverlayDesigner::colorFromText(testCase.text);
        // rgba() includes the alpha, so the colour must also be opaque. The top byte of
        // "#FF112233" is thus neither a colour part nor a transparency.
        EXPECT_EQ(read.rgba(), testCase.color.rgba());
    }
}

TEST(OverlayColorBinding, WritesUpperCaseSRGBRoundedToTheNearest)
{
    // 0.5 of 255 is 127.5, which becomes 128 or hex 80, and 0.25 is 63.75, which becomes 64 or hex
    // 40. Cutting would have written #7F3FFF.
    EXPECT_EQ(MacStageOverlayDesigner::textFromColor(QColor(255, 209, 102)), u"#FFD166"_s);
    // 127.50…, 63.75…: rounded, not cut.
    EXPECT_EQ(MacStageOverlayDesigner::textFromColor(QColor::fromRgbF(0.5f, 0.25f, 1.0f)), u"#8040FF"_s);
    // Another colour model is converted first.
    EXPECT_EQ(MacStageOverlayDesigner::textFromColor(QColor::fromHsv(0, 255, 255)), u"#FF0000"_s);
    // An invalid colour has no text at all, so a caller can tell it from black.
    EXPECT_EQ(MacStageOverlayDesigner::textFromColor(QColor()), std::nullopt);
}

TEST_F(OverlayDesigner, ALowerCaseColourShowsInThePickerAndIsWrittenUpperCaseWhenPicked)
{
    model.style.titleColor = u"#ffd166"_s;
    open();
    find<QPushButton>(Names::titleColor).click();
    QColorDialog *const dialog = designer->findChild<QColorDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->currentColor().rgb(), QColor(255, 209, 102).rgb());
    // The stored text has six digits and no place for transparency, so the dialog must not offer
    // it.
    EXPECT_FALSE(dialog->testOption(QColorDialog::ShowAlphaChannel));
    // Accepted without a change, which still counts as an edit: the colour is written in upper
    // case and saved once.
    dialog->accept();
    EXPECT_EQ(model.style.titleColor, u"#FFD166"_s);
    EXPECT_EQ(model.saves, 1);
}

TEST(OverlaySizeLabel, ShowsTheWholePercent)
{
    EXPECT_EQ(MacStageOverlayDesigner::sizeLabel(u"Countdown size"_s, 34), u"Countdown size \u00B7 34%"_s);
    // The fraction is cut and not rounded, so 7.9 reads as 7%.
    EXPECT_EQ(MacStageOverlayDesigner::sizeLabel(u"Status size"_s, 7.9), u"Status size \u00B7 7%"_s);
}

TEST_F(OverlayDesigner, ASizeOutsideItsRangeIsShownClampedAndStoredOnlyWhenMoved)
{
    // 75 lies above the slider's end at 60 and 1 below the status slider's start at 3, while 8.6
    // is within range but not whole.
    model.style.countdownSize = 75;
    model.style.titleSize = 8.6;
    model.style.statusSize = 1;
    open();
    auto &countdown = find<QSlider>(Names::countdownSize);
    EXPECT_EQ(countdown.value(), 60);
    EXPECT_EQ(find<QLabel>(Names::countdownSize + Names::labelSuffix).text(), u"Countdown size \u00B7 60%"_s);
    EXPECT_EQ(find<QLabel>(Names::titleSize + Names::labelSuffix).text(), u"Item name size \u00B7 8%"_s);
    EXPECT_EQ(find<QLabel>(Names::statusSize + Names::labelSuffix).text(), u"Status size \u00B7 3%"_s);
    // Placing the sliders at their clamped values must not count as an edit, or merely opening the
    // designer would overwrite what was stored.
    EXPECT_EQ(model.saves, 0);
    EXPECT_EQ(model.style.countdownSize, 75);

    // The step starts from the 60 on show and not from the stored 75, so the result is 59 and not
    // 74.
    countdown.triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(model.saves, 1);
    EXPECT_EQ(model.style.countdownSize, 59);
    EXPECT_EQ(find<QLabel>(Names::countdownSize + Names::labelSuffix).text(), u"Countdown size \u00B7 59%"_s);
    // The other sizes stay as stored.
    EXPECT_EQ(model.style.titleSize, 8.6);
    // An edit changes its own field in the stored style. Collecting all the sliders' values
    // instead would have turned 8.6 into 8 and 1 into 3.
    EXPECT_EQ(model.style.statusSize, 1);
}

TEST_F(OverlayDesigner, TheStepperStopsAtZeroAndThreeHundred)
{
    struct StepCase {
        qint64 stored;
        int steps;
        qint64 expected;
        int saves;
    };
    // At either end the step changes nothing, so nothing may be saved. The other two cases check
    // that the last step up to 300 and an ordinary step down save once.
    for (const StepCase &step :
        {StepCase {0, -1, 0, 0}, StepCase {300, 1, 300, 0}, StepCase {299, 1, 300, 1}, StepCase {10, -1, 9, 1}}) {
        SCOPED_TRACE(step.stored);
        model.style.lowTimeSeconds = step.stored;
        model.saves = 0;
        // A new designer for each case, because the stored value was assigned directly and without
        // an announcement.
        open();
        find<QSpinBox>(Names::lowTimeSeconds).stepBy(step.steps);
        EXPECT_EQ(model.style.lowTimeSeconds, step.expected);
        EXPECT_EQ(model.saves, step.saves);
        EXPECT_EQ(find<QLabel>(Names::lowTimeLabel).text(), u"Low time below %1 seconds"_s.arg(step.expected));
    }
}

TEST_F(OverlayDesigner, ClearCSSIsEnabledOnlyWhileThereIsCSS)
{
    open();
    find<QToolButton>(Names::customCSSToggle).click();
    auto &editor = find<QPlainTextEdit>(Names::css);
    auto &clear = find<QPushButton>(Names::clearCSS);
    EXPECT_FALSE(clear.isEnabled());

    // Each keystroke is an edit of its own, which makes two saves before the clear.
    type(editor, u'a');
    EXPECT_EQ(model.style.customCSS, u"a"_s);
    EXPECT_TRUE(clear.isEnabled());
    type(editor, u'b');
    EXPECT_EQ(model.saves, 2);

    clear.click();
    EXPECT_EQ(model.style.customCSS, QString());
    EXPECT_EQ(editor.toPlainText(), QString());
    EXPECT_FALSE(clear.isEnabled());
    // Clearing empties both the stored style and the editor but saves once; the editor's own
    // change must not be taken for another keystroke.
    EXPECT_EQ(model.saves, 3);
}

// Each edit assigns the whole style once: one save, with exactly its own field changed.
struct EditCase {
    const char *name;
    // Works the controls through the fixture, whose members are public so that these free-standing
    // lambdas can reach them.
    std::function<void(OverlayDesigner &)> edit;
    // Makes the same change directly on a copy of the style from before the edit.
    std::function<void(StageOverlayStyle &)> expected;
};

class OverlayDesignerEdit : public OverlayDesigner, public ::testing::WithParamInterface<EditCase> { };

// Without this GoogleTest would print the parameter as raw bytes. It is found through the
// argument's type, so it has to stay in the same namespace as EditCase.
void PrintTo(const EditCase &edit, std::ostream *out)
{
    *out << edit.name;
}

TEST_P(OverlayDesignerEdit, SavesOnceWithOnlyItsField)
{
    open();
    // Copied before the edit, so the final comparison covers the untouched fields along with the
    // changed one.
    StageOverlayStyle expected = model.style;
    GetParam().expected(expected);
    GetParam().edit(*this);
    EXPECT_EQ(model.saves, 1);
    EXPECT_TRUE(model.style == expected);
}

// The expected values follow from the default style: the title and transparency start switched on,
// the low time goes from 10 to 11 and the status size from 7 to 8. The case names become part of
// the test names, so they may hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(Edits, OverlayDesignerEdit,
    ::testing::Values(EditCase {"ShowTitle", [](OverlayDesigner &t) { t.find<QCheckBox>(Names::showTitle).click(); },
                          [](StageOverlayStyle &s) { s.showTitle = false; }},
        EditCase {"Transparent", [](OverlayDesigner &t) { t.find<QCheckBox>(Names::transparent).click(); },
            [](StageOverlayStyle &s) { s.transparent = false; }},
        EditCase {"BlinkFromAbsent", [](OverlayDesigner &t) { t.find<QCheckBox>(Names::blink).click(); },
            [](StageOverlayStyle &s) { s.blinkInOvertime = true; }},
        EditCase {"Layout",
            [](OverlayDesigner &t) {
                auto &picker = t.find<QComboBox>(Names::layoutPicker);
                picker.setCurrentIndex(2);
                // QComboBox emits activated() only for a choice made by the user and not for
                // setCurrentIndex(), so the signal is sent by hand.
                Q_EMIT picker.activated(2);
            },
            [](StageOverlayStyle &s) { s.layout = Layout::corner; }},
        EditCase {"BackgroundColour", [](OverlayDesigner &t) { t.pickColor(Names::backgroundColor, QColor(1, 2, 3)); },
            [](StageOverlayStyle &s) { s.backgroundColor = u"#010203"_s; }},
        EditCase {"SliderStep",
            [](OverlayDesigner &t) {
                t.find<QSlider>(Names::statusSize).triggerAction(QAbstractSlider::SliderSingleStepAdd);
            },
            [](StageOverlayStyle &s) { s.statusSize = 8; }},
        EditCase {"StepperStep", [](OverlayDesigner &t) { t.find<QSpinBox>(Names::lowTimeSeconds).stepBy(1); },
            [](StageOverlayStyle &s) { s.lowTimeSeconds = 11; }},
        EditCase {"Keystroke", [](OverlayDesigner &t) { type(t.find<QPlainTextEdit>(Names::css), u'z'); },
            [](StageOverlayStyle &s) { s.customCSS = u"z"_s; }}),
    [](const ::testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

TEST_F(OverlayDesigner, BlinkSwitchedOnAndOffAgainStoresFalse)
{
    open();
    EXPECT_FALSE(find<QCheckBox>(Names::blink).isChecked());
    find<QCheckBox>(Names::blink).click();
    find<QCheckBox>(Names::blink).click();
    // The field starts absent, which the checkbox shows as off. Once it has been touched, off is
    // stored as an explicit false and does not go back to absent.
    EXPECT_EQ(model.style.blinkInOvertime, std::optional<bool>(false));
    EXPECT_EQ(model.saves, 2);
}

// Against the real server: its addresses in the test namespace (the two ends of the veth pair).
TEST(OverlayDesignerNetwork, ListsOneLocalNetworkRowPerAddressInTheServersOrder)
{
    // Declared in the order of use: the model refers to the server and the clock, and the designer
    // to the model, so they are destroyed in the reverse order.
    VirtualClock clock;
    MacStageOverlayServer server(accessKey, clock);
    DesignerModelDouble model(server, clock);
    model.networkAccess = true;
    MacStageOverlayDesigner designer(model);

    QStringList rows;
    for (QWidget *row : designer.findChildren<QWidget *>(Names::urlRow))
        rows.append(
            row->findChildren<QLabel *>().at(0)->text() + u' ' + row->findChild<QLabel *>(Names::url)->toolTip());
    // Only the network addresses end in the access key; the local one goes without it.
    EXPECT_EQ(rows,
        (QStringList {u"This Computer http://127.0.0.1:58143/stage"_s,
            u"Local network http://10.77.0.1:58143/stage/"_s + accessKey,
            u"Local network http://10.77.0.2:58143/stage/"_s + accessKey}));
    EXPECT_EQ(designer.findChild<QLabel *>(Names::noNetworkHint), nullptr);

    // Copy puts exactly that text on the clipboard, replacing all it held.
    auto *const held = new QMimeData();
    // Two formats are placed on the clipboard, so that a copy which replaced only the text would
    // leave the old HTML behind and be noticed.
    held->setHtml(u"<b>old</b>"_s);
    held->setText(u"old"_s);
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(held);
    // Index 2 is the second network row. Choosing the last one shows that each button copies its
    // own row's address and not the first.
    designer.findChildren<QPushButton *>(Names::copy).at(2)->click();
    // Fetched after the click, because setting new contents replaces the data object held before.
    const QMimeData *const now = QGuiApplication::clipboard()->mimeData();
    EXPECT_EQ(now->text(), u"http://10.77.0.2:58143/stage/"_s + accessKey);
    EXPECT_FALSE(now->hasHtml());

    // Switching access off hides the rows.
    designer.findChild<QCheckBox *>(Names::networkAccess)->click();
    // The local row is the one left, and the network rows must be gone from the object tree, since
    // hidden ones would still be counted.
    EXPECT_EQ(designer.findChildren<QWidget *>(Names::urlRow).size(), 1);
}

} // namespace
