/*
 * Runs a shell script that writes two sets of PEM files to a temporary folder, loads them into
 * memory and hands out references to them. The first call to either accessor makes both
 * identities; later calls reuse them. A failure on the way is thrown as std::runtime_error.
 */
#include "tests/support/TestCertificates.h"

#include <QFile>
#include <QProcess>
#include <QSslSocket>
#include <QTemporaryDir>

#include <stdexcept>

namespace veltrane::testing {

namespace {

struct Identities {
    TestTLSIdentity test;
    TestTLSIdentity untrusted;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return file.readAll();
}

TestTLSIdentity readIdentity(const QString &folder, const QString &name)
{
    TestTLSIdentity identity;
    identity.authority = QSslCertificate(readFile(folder + u'/' + name + QStringLiteral("-ca.pem")));
    identity.certificate = QSslCertificate(readFile(folder + u'/' + name + QStringLiteral("-server.pem")));
    // The key is read as elliptic-curve; one of another algorithm would come out null.
    identity.key = QSslKey(readFile(folder + u'/' + name + QStringLiteral("-server.key")), QSsl::Ec);
    // Qt's constructors give null objects for bad PEM instead of throwing, so this check turns
    // that into an error.
    if (identity.authority.isNull() || identity.certificate.isNull() || identity.key.isNull())
        throw std::runtime_error("unreadable test certificate " + name.toStdString());
    return identity;
}

Identities makeIdentities()
{
    // Must outlive both readIdentity() calls below: its destructor removes the files.
    const QTemporaryDir folder;
    if (!folder.isValid())
        throw std::runtime_error("no temporary folder for the test certificates");
    QProcess script;
    script.start(QStringLiteral("bash"), {QStringLiteral(VELTRANE_MAKE_TEST_CA), folder.path()});
    // waitForFinished() is also false when bash cannot start or takes over 60 seconds; the exit
    // code means something only after a normal exit.
    if (!script.waitForFinished(60000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0)
        throw std::runtime_error("make-test-ca.sh failed: " + script.readAllStandardError().toStdString());
    return {readIdentity(folder.path(), QStringLiteral("test")), readIdentity(folder.path(), QStringLiteral("other"))};
}

const Identities &identities()
{
    // If makeIdentities() throws, the static stays uninitialized and the next call tries again.
    static const Identities made = makeIdentities();
    return made;
}

} // namespace

QSslConfiguration TestTLSIdentity::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    return configuration;
}

const TestTLSIdentity &testTLSIdentity()
{
    return identities().test;
}

const TestTLSIdentity &untrustedTLSIdentity()
{
    return identities().untrusted;
}

} // namespace veltrane::testing
