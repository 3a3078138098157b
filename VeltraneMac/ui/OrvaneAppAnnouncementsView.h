#pragma once

#include <QWidget>

namespace veltrane {

class OrvaneAppAnnouncements;

// The announcements form, shown in the window "app-announcements" for the shared announcements
// object. Empty for now: its content comes with the announcements.
class OrvaneAppAnnouncementsView : public QWidget {
    Q_OBJECT

public:
    explicit OrvaneAppAnnouncementsView(OrvaneAppAnnouncements &announcements, QWidget *parent = nullptr);
};

} // namespace veltrane
