#pragma once

#include "VeltraneMac/ui/SourceSheetForms.h"

#include <QString>
#include <QWidget>

class QPushButton;

namespace veltrane {

class AddTimerSourceButton;

// The detail column while there is no countdown: "No Timers", what to do about it, "Create
// Timer…", the "Add Timer Source" menu, and "Stop Sending" while a countdown that is gone is
// still sent. It keeps no state: the window sets what it shows, and hears the buttons through
// the signals. Main thread only.
class NoTimersView : public QWidget {
    Q_OBJECT

public:
    static inline const QString description
        = QStringLiteral("Create a countdown on this computer or connect an existing timer source.");

    explicit NoTimersView(QWidget *parent = nullptr);

    // As AddTimerSourceButton::setAvailable for both ways to create; `sending` shows "Stop Sending".
    void setState(bool busy, bool canCreate, bool sending);

Q_SIGNALS:
    void createTimerRequested();
    void newSourceRequested(veltrane::NewSource kind);
    void stopSendingRequested();

private:
    QPushButton *m_create;
    AddTimerSourceButton *m_addSource;
    QPushButton *m_stopSending;
};

} // namespace veltrane
