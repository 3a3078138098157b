// The timer editors: the strict reading of minutes and seconds, when Create or Save is enabled,
// and what a save, a refused save and a cancel do.
#include "VeltraneMac/ui/DetailPaneNames.h"
#include "VeltraneMac/ui/MacTimerEditors.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StubEvents.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <tuple>

using namespace veltrane;
using namespace veltrane::testing;
using namespace Qt::Literals::StringLiterals;
namespace names = veltrane::detailPaneNames;

namespace {

// Tests the editors at two levels: the static `totalSeconds` and `canSave` are called directly
// with tables of texts, then whole dialogs are driven by setting field texts, sending keys and
// clicking buttons. The `TimerEditor` fixture hands the local editor a callback that records its
// arguments and returns `answer`, so a test decides whether a save is accepted before it triggers
// one. The countdown editor takes a name alone, so its tests pass lambdas of their own. Controls
// are looked up by the object names in `detailPaneNames`.
struct DurationCase {
    QString minutes;
    QString seconds;
    // Empty where the pair of texts has to be refused.
    std::optional<qint64> total;
};

TEST(MacLocalTimerEditor, ReadsMinutesAndSecondsStrictly)
{
    // Minutes and seconds are each read as a whole number, where a plus sign and leading zeros are
    // fine: "05" and "07" give 5 * 60 + 7 = 307. Seconds stop at 59, so 0 and 60 is refused
    // although 60 seconds in all would fit. The total runs from 1 to 86,400. The last row fits a
    // qint64 but would overflow when multiplied by 60, so the range has to be checked before the
    // multiplication.
    const DurationCase cases[] = {
        {u"1440"_s, u"0"_s, 86'400},
        {u"1440"_s, u"1"_s, std::nullopt},
        {u"1441"_s, u"0"_s, std::nullopt},
        {u"0"_s, u"0"_s, std::nullopt},
        {u"0"_s, u"1"_s, 1},
        {u"0"_s, u"59"_s, 59},
        {u"0"_s, u"60"_s, std::nullopt},
        {u"5"_s, u""_s, std::nullopt},
        {u""_s, u"30"_s, std::nullopt},
        {u" 5"_s, u"0"_s, std::nullopt},
        {u"5 "_s, u"0"_s, std::nullopt},
        {u"1.5"_s, u"0"_s, std::nullopt},
        {u"."_s, u"0"_s, std::nullopt},
        {u"+5"_s, u"0"_s, 300},
        {u"05"_s, u"07"_s, 307},
        {u"-0"_s, u"30"_s, 30},
        {u"-1"_s, u"30"_s, std::nullopt},
        {u"1"_s, u"-1"_s, std::nullopt},
        {u"+"_s, u"0"_s, std::nullopt},
        {u"+-1"_s, u"0"_s, std::nullopt},
        {u"\u0665"_s, u"0"_s, std::nullopt}, // an Arabic-Indic digit
        {u"99999999999999999999"_s, u"0"_s, std::nullopt},
        {u"-9223372036854775808"_s, u"0"_s, std::nullopt},
    };
    for (const DurationCase &c : cases) {
        // Names the row in a failure message, since the loop goes on after a failed expectation.
        SCOPED_TRACE((c.minutes + u" min "_s + c.seconds + u" s"_s).toStdString());
        EXPECT_EQ(MacLocalTimerEditor::totalSeconds(c.minutes, c.seconds), c.total);
    }
}

struct NameCase {
    const char *name;
    QString text;
    bool enabled;
};

TEST(MacLocalTimerEditor, EnablesCreateForANameWithinTheLimitAndADuration)
{
    const QString longest(256, u'x');
    // The limit applies to the text as typed: 256 letters and a space are refused although
    // trimming would leave 256. It counts characters, not code units: 256 times "e" with a
    // combining accent is 512 code units and still passes.
    const NameCase cases[] = {
        {"Name", u"Break"_s, true},
        {"Empty", QString(), false},
        {"BlanksAndNewlinesOnly", u" \n\t\u00a0"_s, false},
        {"256Characters", longest, true},
        {"257Characters", longest + u'x', false},
        {"256AfterTrimmingButLongerAsTyped", longest + u' ', false},
        {"CharactersNotCodeUnits", QString(256, QChar(0xe9)).replace(QChar(0xe9), u"e\u0301"_s), true},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacLocalTimerEditor::canSave(c.text, u"5"_s, u"0"_s), c.enabled);
    }
    // A good name is not enough: a duration of zero keeps saving disabled.
    EXPECT_FALSE(MacLocalTimerEditor::canSave(u"Break"_s, u"0"_s, u"0"_s));
}

class TimerEditor : public ::testing::Test {
protected:
    struct Call {
        QString name;
        qint64 seconds = 0;
    };
    QList<Call> calls;
    // Read at each save, so a test can change it between two saves of one dialog; left alone,
    // saves are refused.
    bool answer = false;

    // Throws on a missing control, so the test fails with the control's name instead of
    // dereferencing null.
    template <typename T = QWidget> static T &find(QDialog &dialog, const QString &objectName)
    {
        T *const found = dialog.findChild<T *>(objectName);
        if (!found)
            throw std::runtime_error("no control " + objectName.toStdString());
        return *found;
    }

    // Replaces the whole text. Qt emits textChanged for this but not textEdited.
    static void type(QDialog &dialog, const QString &objectName, const QString &text)
    {
        find<QLineEdit>(dialog, objectName).setText(text);
    }

    // Sent to the dialog itself, whatever has the focus, and handled before the call returns, so
    // the outcome can be checked at once.
    static void press(QDialog &dialog, Qt::Key key)
    {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(&dialog, &event);
    }

    // The callback holds the fixture's `this`, so it must not be called after the fixture is gone.
    MacLocalTimerEditor::Save recordingSave()
    {
        return [this](const QString &name, qint64 seconds) {
            calls.append({name, seconds});
            return answer;
        };
    }
};

TEST_F(TimerEditor, LocalEditorTitlesAndTheButtonFollowTheTexts)
{
    MacLocalTimerEditor create(false, QString(), u"5"_s, u"0"_s, recordingSave());
    EXPECT_EQ(find<QLabel>(create, names::editorTitle).text(), u"Create Timer"_s);
    auto &button = find<QPushButton>(create, names::editorSave);
    EXPECT_EQ(button.text(), u"Create"_s);
    EXPECT_FALSE(button.isEnabled());
    type(create, names::editorName, u"Break"_s);
    EXPECT_TRUE(button.isEnabled());
    // The duration is checked along with the name: 60 is past the last valid second, so the button
    // goes off again.
    type(create, names::editorSeconds, u"60"_s);
    EXPECT_FALSE(button.isEnabled());

    MacLocalTimerEditor edit(true, u"Break"_s, u"5"_s, u"0"_s, recordingSave());
    EXPECT_EQ(find<QLabel>(edit, names::editorTitle).text(), u"Edit Timer"_s);
    EXPECT_EQ(find<QPushButton>(edit, names::editorSave).text(), u"Save"_s);
    EXPECT_EQ(edit.width(), 360);
}

// Filled fields lose their placeholders: each keeps a visible name of its own, above it, which
// is also its label for the keyboard and screen readers.
TEST_F(TimerEditor, MinutesAndSecondsKeepTheirNamesWhenFilled)
{
    MacLocalTimerEditor editor(true, u"Break"_s, u"5"_s, u"30"_s, recordingSave());
    // Child widgets report themselves visible only once their window is shown.
    editor.show();
    for (const auto &[field, label, text] : {std::tuple {names::editorMinutes, names::editorMinutesLabel, u"Minutes"_s},
             std::tuple {names::editorSeconds, names::editorSecondsLabel, u"Seconds"_s}}) {
        SCOPED_TRACE(text.toStdString());
        auto &shown = find<QLabel>(editor, label);
        auto &edit = find<QLineEdit>(editor, field);
        EXPECT_TRUE(shown.isVisible());
        EXPECT_EQ(shown.text(), text);
        EXPECT_EQ(shown.buddy(), &edit);
        EXPECT_EQ(edit.accessibleName(), text);
        // Both areas are mapped to the editor's coordinates, because positions relative to
        // different parents could not be compared.
        const QRect labelArea(shown.mapTo(&editor, QPoint()), shown.size());
        const QRect fieldArea(edit.mapTo(&editor, QPoint()), edit.size());
        EXPECT_LE(labelArea.bottom(), fieldArea.top());
        // The label starts within its own field's width, so it cannot be standing over the
        // neighbouring field.
        EXPECT_LT(labelArea.left(), fieldArea.right());
        EXPECT_GE(labelArea.left(), fieldArea.left());
    }
    editor.close();
}

TEST_F(TimerEditor, ARefusedSaveKeepsTheSheetItsTextsAndItsFailureLine)
{
    MacLocalTimerEditor editor(false, QString(), QString(), QString(), recordingSave());
    editor.open();
    type(editor, names::editorName, u"  Break "_s);
    type(editor, names::editorMinutes, u"+05"_s);
    type(editor, names::editorSeconds, u"30"_s);
    auto &failure = find<QLabel>(editor, names::editorFailure);
    EXPECT_FALSE(failure.isVisible());

    // Return saves, with the name exactly as typed.
    press(editor, Qt::Key_Return);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].name, u"  Break "_s);
    // "+05" and "30" give 5 * 60 + 30 = 330.
    EXPECT_EQ(calls[0].seconds, 330);
    EXPECT_TRUE(editor.isVisible());
    EXPECT_TRUE(editor.saveFailed());
    EXPECT_EQ(failure.text(), u"Could not save this timer."_s);
    EXPECT_TRUE(failure.isVisible());
    // The refused save leaves the typed form in place rather than rewriting it as "5".
    EXPECT_EQ(find<QLineEdit>(editor, names::editorMinutes).text(), u"+05"_s);

    // Editing on keeps the line; a later accepted save closes the sheet.
    type(editor, names::editorSeconds, u"0"_s);
    EXPECT_TRUE(failure.isVisible());
    answer = true;
    find<QPushButton>(editor, names::editorSave).click();
    EXPECT_EQ(calls.size(), 2);
    EXPECT_FALSE(editor.isVisible());
    EXPECT_EQ(editor.result(), QDialog::Accepted);
}

TEST_F(TimerEditor, CancelAndEscapeCloseWithoutSaving)
{
    // An accepted save would close the dialogs too, so the empty call lists at the end are what
    // tell a cancel from a save.
    answer = true;
    MacLocalTimerEditor escaped(true, u"Break"_s, u"5"_s, u"0"_s, recordingSave());
    escaped.open();
    press(escaped, Qt::Key_Escape);
    EXPECT_FALSE(escaped.isVisible());

    QStringList countdownSaves;
    MacCountdownEditor cancelled(u"Walk-in"_s, [&countdownSaves](const QString &name) {
        countdownSaves.append(name);
        return true;
    });
    cancelled.open();
    find<QPushButton>(cancelled, names::editorCancel).click();
    EXPECT_FALSE(cancelled.isVisible());
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(countdownSaves.isEmpty());
}

TEST_F(TimerEditor, CountdownEditorPassesAnEmptyNameAndShowsItsOwnFailure)
{
    QStringList saves;
    bool accept = false;
    MacCountdownEditor editor(u"Walk-in"_s, [&](const QString &name) {
        saves.append(name);
        return accept;
    });
    editor.open();
    EXPECT_EQ(editor.width(), 420);
    auto &save = find<QPushButton>(editor, names::editorSave);
    // Unlike a local timer, a countdown may be saved with no name.
    type(editor, names::editorName, QString());
    EXPECT_TRUE(save.isEnabled());
    save.click();
    // One call with an empty name, which differs from an empty list.
    EXPECT_EQ(saves, QStringList {QString()});
    EXPECT_TRUE(editor.isVisible());
    EXPECT_EQ(find<QLabel>(editor, names::editorFailure).text(), u"Could not save the timer name."_s);
    EXPECT_TRUE(find<QLabel>(editor, names::editorFailure).isVisible());

    accept = true;
    type(editor, names::editorName, u" Doors "_s);
    press(editor, Qt::Key_Return);
    // The spaces arrive untrimmed, as with the local editor.
    EXPECT_EQ(saves.last(), u" Doors "_s);
    EXPECT_FALSE(editor.isVisible());
}

} // namespace
