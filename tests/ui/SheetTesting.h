#pragma once

// Driving a source sheet the way a user does: a row chosen in a picker and text typed into a
// field emit the signals the user's action emits.
#include <QComboBox>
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

} // namespace veltrane::testing
