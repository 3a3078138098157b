#pragma once

// Driving a source sheet the way a user does: a row chosen in a picker and text typed into a
// field emit the signals the user's action emits.
#include "VeltraneMac/ui/MacLook.h"
#include "VeltraneMac/ui/VeltraneMacHome.h"
#include "tests/support/StubEvents.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPalette>
#include <QStringList>
#include <QStyle>
#include <QVariant>

#include <gtest/gtest.h>

namespace veltrane::testing {

// Chooses the row standing for `data`; fails the test when there is none.
inline void chooseRow(QComboBox &combo, const QVariant &data)
{
    const int index = combo.findData(data);
    ASSERT_GE(index, 0) << combo.objectName().toStdString() << " has no row " << data.toString().toStdString();
    combo.setCurrentIndex(index);
    Q_EMIT combo.activated(index);
}

// Presses `key` where the focus is, as the keyboard does: a widget that ignores the key passes it
// on to its parents, up to the sheet.
inline void pressKey(Qt::Key key)
{
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "nothing has the focus";
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(focused, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(focused, &release);
}

inline void pressReturn()
{
    pressKey(Qt::Key_Return);
}

// The object names of the widgets Tab visits from the focus on, until it comes back.
inline QStringList tabWalk()
{
    QStringList names;
    const QWidget *start = QApplication::focusWidget();
    for (int step = 0; step < 64 && start; ++step) {
        names.append(QApplication::focusWidget()->objectName());
        pressKey(Qt::Key_Tab);
        if (QApplication::focusWidget() == start)
            break;
    }
    return names;
}

inline void typeInto(QLineEdit &edit, const QString &text)
{
    edit.setText(text);
    Q_EMIT edit.textEdited(text);
}

// The application's dark appearance, as the program sets it at start, for a screenshot: made before
// the sheet, whose footnotes take their colour when they are made; undone when it goes, as the
// application object outlives the test.
class DarkAppearance {
public:
    DarkAppearance() { look::useDarkAppearance(); }
    ~DarkAppearance()
    {
        QApplication::setStyle(m_style);
        QApplication::setPalette(m_palette);
    }
    DarkAppearance(const DarkAppearance &) = delete;
    DarkAppearance &operator=(const DarkAppearance &) = delete;

private:
    const QString m_style = QApplication::style()->name();
    const QPalette m_palette = QApplication::palette();
};

// Saves a picture of `sheet` as `name` in VELTRANE_SCREENSHOT_DIR, for the documentation
// (scripts/screenshots.sh); looked at, never compared. The sheet has the size the main window
// gives every source sheet.
inline void saveScreenshot(QDialog &sheet, const QString &name)
{
    sheet.setFixedSize(VeltraneMacHome::sourceSheetSize);
    processEventsFor(std::chrono::milliseconds(300));
    ASSERT_TRUE(sheet.grab().save(qEnvironmentVariable("VELTRANE_SCREENSHOT_DIR") + u'/' + name, "PNG"));
}

// Skips a screenshot test outside scripts/screenshots.sh.
#define VELTRANE_SKIP_UNLESS_SCREENSHOTS()                                                                             \
    if (qEnvironmentVariableIsEmpty("VELTRANE_SCREENSHOT_DIR"))                                                        \
    GTEST_SKIP() << "VELTRANE_SCREENSHOT_DIR is not set"

} // namespace veltrane::testing
