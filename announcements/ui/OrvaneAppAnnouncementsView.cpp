/*
 * Builds the announcements page and keeps it in step with the announcements object, which holds
 * all the state. Clicks start an action there and change nothing on the page; its change signals
 * then lead back to one redraw that reads enabled, busy and status afresh. In a build without a
 * push environment the page is static: no controls, no connections.
 */
#include "announcements/ui/OrvaneAppAnnouncementsView.h"

#include "announcements/OrvaneAppAnnouncements.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrane {

namespace {

QLabel *plainLabel(const QString &objectName, const QString &text)
{
    auto *const label = new QLabel(text);
    label->setObjectName(objectName);
    // QLabel would otherwise guess the format, and a status that looks like markup would be
    // rendered instead of shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

} // namespace

OrvaneAppAnnouncementsView::OrvaneAppAnnouncementsView(OrvaneAppAnnouncements &registration, QWidget *parent)
    : QWidget(parent)
    , m_registration(registration)
{
    setObjectName(QStringLiteral("appAnnouncementsView"));
    setWindowTitle(QStringLiteral("App Announcements"));
    auto *const layout = new QVBoxLayout(this);
    auto *const section = new QGroupBox();
    section->setObjectName(QStringLiteral("announcementsSection"));
    auto *const content = new QVBoxLayout(section);
    layout->addWidget(section);
    layout->addWidget(plainLabel(QStringLiteral("footer"), footerText));
    layout->addStretch();

    // The early return leaves the three control pointers null. That holds only because redraw,
    // which uses them unchecked, is connected and called further down.
    if (!registration.pushEnvironment()) {
        content->addWidget(plainLabel(QStringLiteral("unavailable"), unavailableText));
        return;
    }

    m_toggle = new QPushButton();
    m_toggle->setObjectName(QStringLiteral("announcementsToggle"));
    content->addWidget(m_toggle, 0, Qt::AlignLeft);
    m_status = plainLabel(QStringLiteral("status"), QString());
    content->addWidget(m_status);
    m_checkAgain = new QPushButton(QStringLiteral("Check Again"));
    m_checkAgain->setObjectName(QStringLiteral("checkAgain"));
    content->addWidget(m_checkAgain, 0, Qt::AlignLeft);

    // The actions run on; the page only redraws from the announcements' signals.
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        // Read at the click, so the one button always acts on the current state and not on its
        // last drawn text.
        if (m_registration.enabled())
            m_registration.disable();
        else
            m_registration.enable();
    });
    connect(m_checkAgain, &QPushButton::clicked, this, [this] { m_registration.refresh(); });
    connect(&registration, &OrvaneAppAnnouncements::enabledChanged, this, &OrvaneAppAnnouncementsView::redraw);
    connect(&registration, &OrvaneAppAnnouncements::busyChanged, this, &OrvaneAppAnnouncementsView::redraw);
    connect(&registration, &OrvaneAppAnnouncements::statusChanged, this, &OrvaneAppAnnouncementsView::redraw);
    // The signals report later changes only, so the first state is drawn here. The controls are
    // already in the section's layout: showing a widget without a parent would open it as a window
    // of its own.
    redraw();
}

void OrvaneAppAnnouncementsView::redraw()
{
    const bool enabled = m_registration.enabled();
    const bool busy = m_registration.busy();
    const QString status = m_registration.status();
    m_toggle->setText(enabled ? QStringLiteral("Turn Off Announcements") : QStringLiteral("Enable Announcements"));
    // Turning off stays possible while a registration is under way.
    m_toggle->setEnabled(enabled || !busy);
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
    // An empty status hides the line and its button together.
    m_checkAgain->setVisible(!status.isEmpty());
    m_checkAgain->setEnabled(!busy);
}

} // namespace veltrane
