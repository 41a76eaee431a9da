/*
 * Has the openssl command write a self-signed certificate and its key as PEM files into a
 * temporary directory and loads both back into Qt objects. The constructor does all of this and
 * blocks until openssl is done; the other methods only return what it left. An empty m_errorText
 * is what isValid() takes as success, so a new way to fail has to set it.
 */
#include "localservers/testcertificate.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

namespace {

constexpr int kOpensslTimeoutMs = 30000;

} // namespace

TestCertificate::TestCertificate()
    : TestCertificate(QStringLiteral("IP:127.0.0.1,DNS:localhost"), QStringLiteral("127.0.0.1"))
{
}

TestCertificate::TestCertificate(const QString &subjectAltName, const QString &commonName)
{
    if (!m_dir.isValid()) {
        m_errorText = QStringLiteral("no temporary directory: %1").arg(m_dir.errorString());
        return;
    }
    QProcess openssl;
    // Merged so that readAll() in the error text below includes what openssl writes to standard
    // error.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // With -nodes the key is written unencrypted, so it can be loaded below without a passphrase.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"),
                   QStringLiteral("-newkey"), QStringLiteral("ec"),
                   QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName,
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=") + subjectAltName,
                   QStringLiteral("-keyout"), keyFile(),
                   QStringLiteral("-out"), certificateFile()});
    // The wait also fails when openssl could not be started. A process that did finish may still
    // have crashed or reported an error, hence the other two checks.
    if (!openssl.waitForFinished(kOpensslTimeoutMs) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        m_errorText = QStringLiteral("openssl failed (%1): %2")
                          .arg(openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
        return;
    }
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(certificateFile(), QSsl::Pem);
    if (!certificates.isEmpty())
        m_certificate = certificates.constFirst();
    // QSsl::Ec has to match the "ec" given to -newkey above; a key of another type would load as
    // null and be reported below.
    QFile key(keyFile());
    if (key.open(QIODevice::ReadOnly))
        m_key = QSslKey(&key, QSsl::Ec, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull())
        m_errorText = QStringLiteral("openssl wrote a certificate or key that Qt cannot load");
}

bool TestCertificate::isValid() const
{
    return m_errorText.isEmpty();
}

QString TestCertificate::errorText() const
{
    return m_errorText;
}

QString TestCertificate::certificateFile() const
{
    return m_dir.filePath(QStringLiteral("certificate.pem"));
}

QString TestCertificate::keyFile() const
{
    return m_dir.filePath(QStringLiteral("key.pem"));
}

QSslCertificate TestCertificate::certificate() const
{
    return m_certificate;
}

QSslKey TestCertificate::key() const
{
    return m_key;
}
