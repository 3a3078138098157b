#pragma once

#include "platform/Updater.h"

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace veltrane {

class MacTimerBroadcast;
class OrvaneAppAnnouncements;
class SettingsStore;
class VeltraneMacModel;

// The application's delegate: it owns the model (made on first use), the LAN sharing object
// and the updater, starts them in order once launching has finished, forwards the push
// callbacks to the announcements object, and orders the quit so that the Stage Message is put
// back and the library saved before the event loop ends. It also holds back an update's
// relaunch while a countdown is being sent or checked.
//
// Main thread only. Nothing cancels a quit once begun; its end is announced by
// terminationReady(), after which the owner ends the event loop with status 0.
class VeltraneMacDelegate : public QObject, public UpdaterDelegate {
    Q_OBJECT

public:
    struct Environment {
        // The user defaults; synced last when quitting. Must outlive the delegate.
        SettingsStore &defaults;
        // The shared announcements object. Must outlive the delegate.
        OrvaneAppAnnouncements &announcements;
        std::function<std::unique_ptr<VeltraneMacModel>()> makeModel;
        // The updater, made without being started, asking the given delegate before a relaunch.
        std::function<std::unique_ptr<Updater>(UpdaterDelegate &)> makeUpdater;
        // The LAN sharing object, made at once without being started.
        std::function<std::unique_ptr<MacTimerBroadcast>()> makeBroadcast;
    };

    explicit VeltraneMacDelegate(Environment environment, QObject *parent = nullptr);
    ~VeltraneMacDelegate() override;

    VeltraneMacModel &getModel();
    bool hasModel() const { return m_model != nullptr; }
    Updater &getUpdater();
    MacTimerBroadcast &broadcast() const { return *m_broadcast; }

    // The application's callbacks.
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    void didRegisterForRemoteNotifications(QByteArray deviceToken);
    // `reason`: the push layer's own words, shown as they are; empty for none.
    void didFailToRegisterForRemoteNotifications(const QString &reason = {});
    // The application keeps running in the tray.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // Every quit request comes here; one while the quit runs is ignored.
    void applicationShouldTerminate();
    bool isTerminating() const { return m_terminating; }

    // The updater's question before relaunching: true while a countdown is being sent or
    // checked; `relaunch` is then called once, when nothing sends or checks any more.
    bool postponeRelaunch(std::function<void()> relaunch) override { return postponeRelaunchWhileSending(relaunch); }
    bool postponeRelaunchWhileSending(std::function<void()> relaunch);
    bool isRelaunchPostponed() const { return m_deferredUpdate != nullptr; }

Q_SIGNALS:
    // The quit's steps have run: the owner ends the event loop with status 0.
    void terminationReady();

private:
    // The subscription to (publisher state, htmlSending) that a postponed relaunch waits on.
    // Replaced or emptied, it is disconnected; a delivery of an older one finds another
    // generation and does nothing.
    struct DeferredUpdate {
        quint64 generation = 0;
        std::function<void()> relaunch;
        QList<QMetaObject::Connection> connections;
        ~DeferredUpdate();
    };

    static void runPostponedRelaunch(QPointer<VeltraneMacDelegate> self, quint64 generation);
    static QCoro::Task<void> terminate(QPointer<VeltraneMacDelegate> self);

    Environment m_environment;
    std::unique_ptr<VeltraneMacModel> m_model;
    std::unique_ptr<MacTimerBroadcast> m_broadcast;
    std::unique_ptr<DeferredUpdate> m_deferredUpdate;
    std::unique_ptr<Updater> m_updater;
    quint64 m_deferredGeneration = 0;
    bool m_terminating = false;
};

} // namespace veltrane
