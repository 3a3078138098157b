#pragma once

#include <QDialog>

#include "model/WatchTimerSnapshot.h"
#include "platform/URL.h"

#include <QList>
#include <QString>

class QBoxLayout;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QWidget;

namespace veltrane {

class BuiltInTimerList;
class MacTimerBroadcast;
class TimerStore;
class URLOpener;

// The sheet in which the user controls LAN sharing: a window-modal dialog (open it with open())
// that keeps no state of its own; everything it shows and changes lives in the broadcast. It
// updates in place: on a change of the broadcast all of it, on a change of the store or the
// built-in countdowns the selection; a switch or a link row stays while its countdown or link
// does (so focus and scrolling stay), and the QR code is made again only for a new first link.
// "Done" closes it and leaves sharing as it is.
class MacTimerBroadcastSheet final : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize sheetSize {560, 530};
    static constexpr int qrCodeSize = 112;
    static constexpr int qrCodeMargin = 8;

    static inline const QString title = QStringLiteral("Share Timers");
    static inline const QString shareAllText = QStringLiteral("Automatically Share All Timers");
    static inline const QString nothingToShareAutomaticallyText
        = QStringLiteral("Create a timer or add a timer source to start sharing.");
    static inline const QString nothingToShareText = QStringLiteral("Create a timer or add a timer source first.");
    static inline const QString viewerLinksTitle = QStringLiteral("Viewer links");
    static inline const QString qrCodeAccessibleName = QStringLiteral("QR code for the first viewer link");
    static inline const QString copyLinkText = QStringLiteral("Copy Link");
    static inline const QString viewerLinksNote = QStringLiteral(
        "On iPhone, find this computer under Nearby Timer Sources. You can also show a received timer on "
        "your paired Apple Watch. Open a viewer link on the same network to watch in a browser.");
    static inline const QString notAdvertisedText
        = QStringLiteral("Other computers won\u2019t find this computer nearby: it can\u2019t be announced on the "
                         "network. Add it on them by its address.");
    static inline const QString startingText = QStringLiteral("Starting sharing\u2026");
    static inline const QString retryText = QStringLiteral("Retry Sharing");
    static inline const QString reachNote
        = QStringLiteral("Anyone who can reach this computer on the local network can view shared timers.");
    static inline const QString doneText = QStringLiteral("Done");
    static inline const QString startText = QStringLiteral("Start Sharing");
    static inline const QString stopText = QStringLiteral("Stop Sharing");

    // "A broadcast can show 32 timers. This computer has `available` available."
    static QString limitNote(qsizetype available);

    // `localTimers` may be null; a viewer link opens through `links`. All four must outlive the
    // sheet.
    MacTimerBroadcastSheet(MacTimerBroadcast &broadcast, TimerStore &store, BuiltInTimerList *localTimers,
        URLOpener &links, QWidget *parent = nullptr);

    void redraw();

private:
    void redrawSelection();
    void redrawSwitches(const QList<WatchTimerSnapshot> &shareable);
    void redrawViewerLinks();
    QWidget *makeLinkRow(const URL &link);
    void orderTabs();
    void setShared(const QString &id, bool shared);
    void toggleSharing();

    MacTimerBroadcast &m_broadcast;
    TimerStore &m_store;
    URLOpener &m_links;
    QCheckBox *m_shareAll;
    QLabel *m_selectionNote;
    QWidget *m_switches;
    // One per shareable countdown, in order, each with its id as the property "key".
    QList<QCheckBox *> m_switchBoxes;
    QGroupBox *m_viewerLinks;
    QLabel *m_qrCode;
    QWidget *m_linkRows;
    QList<URL> m_shownLinks;
    // One per shown link, in order, each with its text as the property "key".
    QList<QWidget *> m_linkRowWidgets;
    QLabel *m_notAdvertised;
    QWidget *m_starting;
    QLabel *m_error;
    QPushButton *m_retry;
    QPushButton *m_sharingButton;
};

} // namespace veltrane
