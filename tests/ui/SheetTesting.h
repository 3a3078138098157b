#pragma once

// Driving a source sheet the way a user does: a row chosen in a picker and text typed into a
// field emit the signals the user's action emits.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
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

inline void typeInto(QLineEdit &edit, const QString &text)
{
    edit.setText(text);
    Q_EMIT edit.textEdited(text);
}

// Saves a picture of `sheet` as `name` in VELTRANE_SCREENSHOT_DIR, for the documentation
// (scripts/screenshots.sh); looked at, never compared.
inline void saveScreenshot(QDialog &sheet, const QString &name)
{
    sheet.adjustSize();
    ASSERT_TRUE(sheet.grab().save(qEnvironmentVariable("VELTRANE_SCREENSHOT_DIR") + u'/' + name, "PNG"));
}

// Skips a screenshot test outside scripts/screenshots.sh.
#define VELTRANE_SKIP_UNLESS_SCREENSHOTS()                                                                             \
    if (qEnvironmentVariableIsEmpty("VELTRANE_SCREENSHOT_DIR"))                                                        \
    GTEST_SKIP() << "VELTRANE_SCREENSHOT_DIR is not set"

} // namespace veltrane::testing
