#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QObject>
#include <QString>

namespace veltrane::testing {

// A stand-in systemd-logind on a test's private bus (tests/support/PrivateBus.h): the manager's
// Inhibit (answered with a pipe's write end, whose read end the stand-in keeps, so a test can see
// when every copy of the lock descriptor is closed), GetSession and PrepareForSleep, and the
// PropertiesChanged signal of one session. Its names are spelled out here, not shared with the
// code under test, so a misspelt name there shows.
class FakeLogind final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    struct Inhibition {
        QString what;
        QString who;
        QString why;
        QString mode;
        int readEnd = -1;
    };

    static inline const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

    // Takes the name org.freedesktop.login1 on `bus`; isServing() tells whether it could.
    explicit FakeLogind(QDBusConnection bus);
    ~FakeLogind() override;

    bool isServing() const { return m_serving; }

    const QList<Inhibition> &inhibitions() const { return m_inhibitions; }
    // True once every copy of the descriptor handed out for inhibitions()[index] is closed.
    bool isReleased(qsizetype index) const;

    // While set, Inhibit calls are recorded but not answered until answerHeldInhibits().
    void setHoldingInhibits(bool holding) { m_holding = holding; }
    void answerHeldInhibits();

    int getSessionCalls() const { return m_getSessionCalls; }

    void emitPrepareForSleep(bool start);
    void emitSessionActive(bool active);

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode);
    QDBusObjectPath GetSession(const QString &id);

Q_SIGNALS:
    void PrepareForSleep(bool start);

private:
    QDBusConnection m_bus;
    bool m_serving = false;
    bool m_holding = false;
    QList<Inhibition> m_inhibitions;
    QList<QDBusMessage> m_heldInhibits;
    QList<int> m_heldWriteEnds;
    int m_getSessionCalls = 0;
};

} // namespace veltrane::testing
