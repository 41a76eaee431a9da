#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTemporaryDir>

// A self-signed certificate and key, by default for 127.0.0.1 and localhost,
// made fresh by the `openssl` command for each test run and valid for two
// days, so no private key lives in the repository. The files are removed
// with the object.
//
// The certificate file doubles as a CA bundle: a client that trusts it
// accepts a TestWebServer started with this certificate.
class TestCertificate {
public:
    TestCertificate();
    // For other names, e.g. ("DNS:other.example", "other.example"): a
    // certificate a client may trust but that names another host.
    // `subjectAltName` is in openssl's notation.
    TestCertificate(const QString &subjectAltName, const QString &commonName);
    TestCertificate(const TestCertificate &) = delete;
    TestCertificate &operator=(const TestCertificate &) = delete;

    // False when creating or loading failed; errorText() then says why.
    bool isValid() const;
    QString errorText() const;

    // PEM files in a temporary directory.
    QString certificateFile() const;
    QString keyFile() const;

    QSslCertificate certificate() const;
    QSslKey key() const;

private:
    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QString m_errorText;
};
