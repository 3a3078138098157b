#pragma once

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

namespace veltrane::testing {

// A TLS server identity for the tests' https servers: a certificate for 127.0.0.1 and
// 192.168.77.1-9, its key, and the authority that signed it.
struct TestTLSIdentity {
    QSslCertificate authority;
    QSslCertificate certificate;
    QSslKey key;

    // What a server (StubHTTPServer's TLS constructor) presents.
    QSslConfiguration serverConfiguration() const;
};

// Made once per process with openssl (tests/support/make-test-ca.sh) in a temporary folder that
// is removed at once: no key outlives the run. Throws std::runtime_error when openssl cannot
// make them.
// Signed by the test CA, which a client under test is given to trust.
const TestTLSIdentity &testTLSIdentity();
// Signed by another CA that nobody trusts: a client must refuse it.
const TestTLSIdentity &untrustedTLSIdentity();

} // namespace veltrane::testing
