#include "simulateddevice.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QtGlobal>

#include <sys/resource.h>

SimulatedDevice::SimulatedDevice(QString directory, int com, QStringList options)
    : m_directory(std::move(directory))
    , m_com(com)
    , m_options(std::move(options))
{
}

SimulatedDevice::~SimulatedDevice()
{
    stop();
}

QString SimulatedDevice::program()
{
    return QStringLiteral(ZELKORVA_DEVICESIM_PATH);
}

QString SimulatedDevice::linkPath() const
{
    return QDir(m_directory).filePath(QStringLiteral("com%1").arg(m_com));
}

bool SimulatedDevice::running() const
{
    return m_process.state() != QProcess::NotRunning;
}

std::unique_ptr<SimulatedDevice> SimulatedDevice::started(const QString &directory, int com, const QStringList &options)
{
    auto device = std::make_unique<SimulatedDevice>(directory, com, options);
    if (!device->start())
        qWarning("%s", qPrintable(device->errorText()));
    return device;
}

bool SimulatedDevice::start()
{
    // After its echo the tool discards what waits and then awaits the frame:
    // a tool held off the CPU past the gap loses the frame's start, so the
    // tests, which share the cores, leave it more room than the simulator's
    // default. A test's own --frame-delay-ms comes later and wins; a tunnel
    // without the identity exchange sends no frame.
    QStringList arguments{QStringLiteral("--dir"), m_directory, QStringLiteral("--com"), QString::number(m_com)};
    if (!m_options.contains(QStringLiteral("--tunnel")) || m_options.contains(QStringLiteral("--tunnel-after-identity")))
        arguments << QStringLiteral("--frame-delay-ms") << QString::number(kTestFrameDelayMs);
    arguments += m_options;
    // For a failure that will not show up twice: every simulator's own log.
    const QString logDirectory = qEnvironmentVariable("ZELKORVA_DEVICESIM_LOG_DIR");
    if (!logDirectory.isEmpty())
        arguments << QStringLiteral("--log") << QDir(logDirectory).filePath(QStringLiteral("com%1-%2.log").arg(m_com).arg(QDateTime::currentMSecsSinceEpoch()));
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // The device must echo within the tool's poll window (50 ms at connect),
    // also on a busy machine: a higher priority where the user may give one.
    m_process.setChildProcessModifier([] { ::setpriority(PRIO_PROCESS, 0, -10); });
    m_process.start(program(), arguments);
    if (!m_process.waitForStarted(5000)) {
        m_error = QStringLiteral("simulator did not start: ") + m_process.errorString();
        return false;
    }
    const QByteArray ready = "READY " + linkPath().toLocal8Bit();
    QByteArray output;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 5000) {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line == ready)
                return true;
            output += line + '\n';
        }
        if (m_process.state() == QProcess::NotRunning)
            break;
        m_process.waitForReadyRead(100);
    }
    m_error = QStringLiteral("simulator not ready: %1 %2")
                  .arg(QString::fromLocal8Bit(output), QString::fromLocal8Bit(m_process.readAllStandardError()));
    stop();
    return false;
}

void SimulatedDevice::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}
