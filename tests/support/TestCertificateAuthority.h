#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryFile;

// A certificate authority made in the test process, and a server certificate it signed for
// localhost and 127.0.0.1 to 127.0.0.30. Each authority is made once per process, on first use, and reused.
class TestCertificateAuthority final {
public:
    // The authority tests trust: clients hand caFile() to libcurl (CURLOPT_CAINFO).
    static const TestCertificateAuthority& trusted();
    // Another authority that no client trusts, for servers whose certificate must be refused.
    static const TestCertificateAuthority& untrusted();

    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    // Path of a PEM file holding only this authority's certificate; it lasts as long as the process.
    QString caFile() const;
    QByteArray caCertificatePem() const { return caCertificatePem_; }

    // The server's certificate (for localhost and 127.0.0.1–30, signed by this authority) and key, PEM.
    QByteArray serverCertificatePem() const { return serverCertificatePem_; }
    QByteArray serverKeyPem() const { return serverKeyPem_; }

private:
    explicit TestCertificateAuthority(const QByteArray& commonName);

    QByteArray caCertificatePem_;
    QByteArray serverCertificatePem_;
    QByteArray serverKeyPem_;
    std::unique_ptr<QTemporaryFile> caFile_;
};
