#include "platform/BonjourAdvertiser.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>
#include <QtEndian>

#include <dns_sd.h>

namespace veltrane {

namespace {

Q_LOGGING_CATEGORY(bonjourLog, "veltrane.bonjour")

} // namespace

struct BonjourAdvertiser::Reference {
    DNSServiceRef ref = nullptr;

    ~Reference()
    {
        if (ref)
            DNSServiceRefDeallocate(ref);
    }

    static void DNSSD_API registered(DNSServiceRef, DNSServiceFlags, DNSServiceErrorType error, const char *name,
        const char *, const char *, void *context)
    {
        auto *advertiser = static_cast<BonjourAdvertiser *>(context);
        if (error != kDNSServiceErr_NoError) {
            advertiser->fail(error);
            return;
        }
        advertiser->m_name = QString::fromUtf8(name);
        advertiser->m_state = State::registered;
        // Emitted from the event loop: the slot may delete this object, which must not happen
        // inside DNSServiceProcessResult.
        QTimer::singleShot(0, advertiser, [advertiser] { Q_EMIT advertiser->stateChanged(); });
    }
};

BonjourAdvertiser::BonjourAdvertiser(const QString &serviceType, quint16 port, QObject *parent)
    : ServiceAdvertisement(parent)
    , m_reference(std::make_unique<Reference>())
{
    const QByteArray type = serviceType.toUtf8();
    // No name of its own: Avahi's library takes a null name, not an empty one, for the host name
    // (an empty one is registered as given and refused as an invalid name).
    const DNSServiceErrorType error = DNSServiceRegister(&m_reference->ref, 0, kDNSServiceInterfaceIndexAny, nullptr,
        type.constData(), nullptr, nullptr, qToBigEndian(port), 0, nullptr, &Reference::registered, this);
    if (error != kDNSServiceErr_NoError) {
        m_reference->ref = nullptr;
        fail(error);
        return;
    }
    m_notifier = new QSocketNotifier(DNSServiceRefSockFD(m_reference->ref), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &BonjourAdvertiser::readAnswers);
}

BonjourAdvertiser::~BonjourAdvertiser()
{
    release();
}

void BonjourAdvertiser::readAnswers()
{
    if (!m_reference->ref)
        return;
    const DNSServiceErrorType error = DNSServiceProcessResult(m_reference->ref);
    if (error != kDNSServiceErr_NoError)
        fail(error);
}

void BonjourAdvertiser::fail(int error)
{
    static bool logged = false;
    if (!logged) {
        logged = true;
        qCWarning(bonjourLog, "Bonjour advertising failed (DNS-SD error %d); sharing goes on without it", error);
    }
    m_state = State::failed;
    // The reference is released from the event loop: this may run inside its own callback.
    QTimer::singleShot(0, this, [this] {
        release();
        Q_EMIT stateChanged();
    });
}

void BonjourAdvertiser::release()
{
    // The notifier goes first: deallocating closes the socket it watches.
    delete m_notifier;
    m_notifier = nullptr;
    m_reference = std::make_unique<Reference>();
}

} // namespace veltrane
