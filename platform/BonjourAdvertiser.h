#pragma once

#include "platform/ServiceAdvertisement.h"

#include <QString>

#include <memory>

class QSocketNotifier;

namespace veltrane {

// One service advertised on the local network over DNS-SD (Avahi's compatibility library) for
// as long as this object lives: no name of its own (the daemon uses the host name and resolves
// collisions), the default domain, no TXT record. Destroying it withdraws the service. The
// daemon's answers arrive on its socket, read on the main thread by a socket notifier.
//
// A registration that fails (no daemon, a refused name) is logged, the first time in the
// process only, reported as failed, and then this object does nothing more: advertising is a
// courtesy, never a reason to stop what is advertised. Main thread only.
class BonjourAdvertiser final : public ServiceAdvertisement {
    Q_OBJECT

public:
    BonjourAdvertiser(const QString &serviceType, quint16 port, QObject *parent = nullptr);
    ~BonjourAdvertiser() override;

    BonjourAdvertiser(const BonjourAdvertiser &) = delete;
    BonjourAdvertiser &operator=(const BonjourAdvertiser &) = delete;

    State state() const override { return m_state; }
    // The name the daemon registered; empty until then.
    QString name() const { return m_name; }

private:
    struct Reference;

    void fail(int error);
    void readAnswers();
    void release();

    std::unique_ptr<Reference> m_reference;
    QSocketNotifier *m_notifier = nullptr;
    State m_state = State::registering;
    QString m_name;
};

} // namespace veltrane
