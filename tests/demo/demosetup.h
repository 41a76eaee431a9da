#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

// The demo as scripts/demo.sh starts it: zelkorva-demo-servers with the
// device simulator, in a program directory of its own with the sample
// catalogue, and the secrets the script exports. Ended (by its PID,
// through QProcess) by stop() or with the object.
class DemoSetup {
public:
    static constexpr char kMailPassword[] = "demo-test-password";
    static constexpr char kCatalogueKey[] = "Kx7Qm2Lp9Wz4";

    ~DemoSetup() { stop(); }

    static QProcessEnvironment environment()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZELKORVA_MAIL_PASSWORD"), QLatin1String(kMailPassword));
        environment.insert(QStringLiteral("ZELKORVA_CATALOGUE_KEY"), QLatin1String(kCatalogueKey));
        return environment;
    }

    // Starts it and waits for its READY line; the line as it came (empty
    // when it did not come up).
    QByteArray start(const QString &catalogueDirectory)
    {
        if (!m_dir.isValid())
            return {};
        const QDir catalogue(catalogueDirectory);
        for (const QString &name : catalogue.entryList({QStringLiteral("vehicles.inc"), QStringLiteral("*.txt")}, QDir::Files))
            QFile::copy(catalogue.filePath(name), file(name));
        m_servers.setProcessEnvironment(environment());
        m_servers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_servers.start(QStringLiteral(ZELKORVA_DEMO_SERVERS_PATH),
                        {QStringLiteral("--dir"), m_dir.path(), QStringLiteral("--devicesim"), QStringLiteral(ZELKORVA_DEVICESIM_PATH)});
        QByteArray ready;
        while (!ready.contains('\n') && m_servers.waitForReadyRead(kStartMs))
            ready += m_servers.readAllStandardOutput();
        return ready;
    }

    // Ends it; true when it ended by itself on SIGTERM, with exit code 0,
    // and took the device's port with it.
    bool stop()
    {
        if (m_servers.state() == QProcess::NotRunning)
            return false;
        m_servers.terminate();
        if (!m_servers.waitForFinished(kStopMs)) {
            m_servers.kill();
            m_servers.waitForFinished(kStopMs);
            return false;
        }
        return m_servers.exitStatus() == QProcess::NormalExit && m_servers.exitCode() == 0
               && !QFileInfo::exists(file(QStringLiteral("ports/com3")));
    }

    QString directory() const { return m_dir.path(); }
    QString file(const QString &name) const { return QDir(m_dir.path()).filePath(name); }
    QByteArray read(const QString &name) const
    {
        QFile content(file(name));
        return content.open(QIODevice::ReadOnly) ? content.readAll() : QByteArray();
    }
    QStringList mails() const { return QDir(file(QStringLiteral("mail"))).entryList({QStringLiteral("*.eml")}, QDir::Files); }

private:
    static constexpr int kStartMs = 20000;
    static constexpr int kStopMs = 10000;

    QTemporaryDir m_dir;
    QProcess m_servers;
};
