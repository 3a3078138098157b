#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace veltrane {

class OrvaneAppAnnouncements;

// The App Announcements page: the opt-in button, the status line with "Check Again", and the
// footer; in a build without a push environment only the text that announcements are unavailable,
// and the footer. Redraws on every change of the announcements' enabled, busy and status. The
// announcements must outlive the page.
class OrvaneAppAnnouncementsView : public QWidget {
    Q_OBJECT

public:
    static inline const QString unavailableText = QStringLiteral("Announcements are unavailable in this build.");
    static inline const QString footerText = QStringLiteral("Receive announcements from Orvane on this device.");

    explicit OrvaneAppAnnouncementsView(OrvaneAppAnnouncements &registration, QWidget *parent = nullptr);

private:
    void redraw();

    OrvaneAppAnnouncements &m_registration;
    QPushButton *m_toggle = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_checkAgain = nullptr;
};

} // namespace veltrane
