#pragma once

#include "VeltraneMac/ui/SourceSheetForms.h"

#include <QToolButton>

namespace veltrane {

// The "Add Timer Source" button and its menu: "Create Timer…" (the action named "create-timer"),
// a divider, then one entry per kind of new source. It opens nothing itself: the window hears
// what was chosen through the signals. The menu is named after the button with "-items".
// Main thread only.
class AddTimerSourceButton : public QToolButton {
    Q_OBJECT

public:
    explicit AddTimerSourceButton(const QString &objectName, QWidget *parent = nullptr);

    // `busy`: the stage is sending or checking, and the button and its whole menu wait;
    // `canCreate` false turns only "Create Timer…" off (the built-in countdowns' limit).
    void setAvailable(bool busy, bool canCreate);

Q_SIGNALS:
    void createTimerRequested();
    void newSourceRequested(veltrane::NewSource kind);

private:
    QAction *m_create;
};

} // namespace veltrane
