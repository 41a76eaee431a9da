#include "cli/cli_flashall.h"

#include "cli/cli_commands.h"
#include "core/reports.h"
#include "core/session.h"
#include "device/blocktransfer.h"
#include "device/portscan.h"
#include "platform/consoleprocess.h"
#include "platform/stoprequest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr int kRescanIntervalMs = 1000;
// A line of a port's run longer than this is cut there: the run is this
// program, but its lines carry file names and system texts.
constexpr qint64 kMaxLineBytes = 16 * 1024;

const QString kFlashed = QStringLiteral("Erfolgreich geflasht!");

// The lines after which a flash that failed stops without a line of its
// own, and the words for the failure.
struct SilentStop {
    QString lastLine;
    QString failure;
};
const QList<SilentStop> &silentStops()
{
    // The firmware's loader did not open the transfer after its reset.
    static const QList<SilentStop> kStops{
        {QStringLiteral("Controllerreset empfangen"), QStringLiteral("Handshake fehlgeschlagen!")},
    };
    return kStops;
}

// The scan's ports are not printed: the devices' runs speak for them. The
// scan selects a device's line as soon as the device has answered, which
// `found` is told with its COM number (from the scan's port-number list).
class QuietPortList final : public PortListReport {
public:
    QuietPortList(const QStringList &comNumbers, std::function<void(int)> found)
        : m_comNumbers(comNumbers)
        , m_found(std::move(found))
    {
    }
    void clearPortList() override {}
    void addPortLine(const QString &) override {}
    void selectPortLine(int index) override
    {
        if (const std::optional<int> com = comNumberOfLine(m_comNumbers, index); com && m_found)
            m_found(*com);
    }

private:
    const QStringList &m_comNumbers;
    std::function<void(int)> m_found;
};

// A scan yields between ports: the runs' lines go on arriving and are
// printed meanwhile, so that no run waits on a full pipe. A stop ends the
// scan at its next port.
class StationPump final : public Pump, public ProgressReport {
public:
    explicit StationPump(const bool &stopping)
        : m_stopping(stopping)
    {
    }
    void pump() override { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
    bool closing() const override { return m_stopping; }
    void showProgress(qint64, qint64) override {}

private:
    const bool &m_stopping;
};

// One device's run of `flash --port N FILE`.
struct PortRun {
    int com = 0;
    QString serial;
    QProcess process;
    QString lastOut;   // the last line on its standard output
    QString lastErr;
};

class FlashStation {
public:
    FlashStation(Session &session, const FlashStationCall &call, QTextStream &out, QTextStream &err)
        : m_session(session)
        , m_call(call)
        , m_out(out)
        , m_err(err)
        , m_pump(m_stopping)
    {
    }

    int runAll()
    {
        // Ctrl+C too waits for the transfers: cut off, they would leave
        // devices without firmware.
        StopRequest stop;
        stop.install();
        QObject::connect(&stop, &StopRequest::requested, &m_loop, [this] { onStop(); });
        const QList<ScannedPort> devices = rescan();
        if (m_stopping && m_runs.empty() && m_summaries.empty()) {
            m_err << QStringLiteral("Abgebrochen: kein Gerät geflasht.") << Qt::endl;
            return kExitFailed;
        }
        if (devices.isEmpty()) {
            m_err << QStringLiteral("Kein Gerät gefunden: an COM %1 bis %2 hat keines geantwortet.")
                         .arg(kFirstComPort)
                         .arg(kLastComPort)
                  << Qt::endl;
            return kExitFailed;
        }
        if (!m_runs.empty())
            m_loop.exec();
        for (const auto &[com, summary] : m_summaries)
            m_out << summaryLine(com, m_serials.value(com), summary) << '\n';
        m_out.flush();
        return everyDeviceFlashed() ? kExitOk : kExitFailed;
    }

    int runWatch()
    {
        StopRequest stop;
        stop.install();
        QObject::connect(&stop, &StopRequest::requested, &m_loop, [this] { onStop(); });
        m_err << QStringLiteral("Warte auf Geräte; jedes wird einmal geflasht (Strg+C beendet).") << Qt::endl;
        m_rescanTimer.setSingleShot(true);
        m_rescanTimer.setInterval(kRescanIntervalMs);
        QObject::connect(&m_rescanTimer, &QTimer::timeout, &m_loop, [this] { tick(); });
        QTimer::singleShot(0, &m_loop, [this] { tick(); });
        m_loop.exec();
        return everyDeviceFlashed() ? kExitOk : kExitFailed;
    }

    // Scans the ports that no run has and starts a run into each device found
    // that is due one; the devices found. Kept apart from the timer, so that
    // a sign of a device plugged in can ask for it as well.
    QList<ScannedPort> rescan()
    {
        if (m_scanning || m_stopping)
            return {};
        m_scanning = true;
        m_ended.clear();
        QList<int> busy;
        for (const auto &[com, run] : m_runs)
            busy << com;
        // Only these can be missed by this scan: a run that ends while it
        // goes had its port left out.
        QStringList endedBefore;
        for (auto it = m_met.cbegin(); it != m_met.cend(); ++it) {
            if (!isRunning(it.key()))
                endedBefore << it.key();
        }
        // --all starts each device's run as the scan finds it, while the
        // scan goes on through the ports after it.
        const bool all = m_call.mode == FlashStationCall::Mode::All;
        QuietPortList list(m_session.List3, [this, all](int com) {
            if (all)
                start(com, QString());
        });
        const PortScanResult result = scanPorts(m_session.devicePort, m_session.List3, list, m_pump, m_pump, busy);
        m_scanning = false;
        if (const QString hint = accessHint(result); hint != m_lastHint) {
            if (!hint.isEmpty())
                m_err << hint << Qt::endl;
            m_lastHint = hint;
        }

        QList<ScannedPort> devices;
        for (const ScannedPort &port : result.ports) {
            if (!port.isDevice())
                continue;
            devices << port;
            m_serials[port.com] = port.serialNumber;
            if (const auto run = m_runs.find(port.com); run != m_runs.end())
                run->second->serial = port.serialNumber;
        }
        if (m_stopping || all)
            return devices;
        // A failed device that has gone from a scan is tried again when it
        // comes back; one that stays plugged in is left alone.
        for (const QString &serial : std::as_const(endedBefore)) {
            const bool present = std::any_of(devices.cbegin(), devices.cend(),
                                             [&](const ScannedPort &port) { return port.serialNumber == serial; });
            if (!present)
                m_met[serial].gone = true;
        }
        for (const ScannedPort &device : std::as_const(devices)) {
            if (isDue(device))
                start(device.com, device.serialNumber);
        }
        return devices;
    }

private:
    // The next scan a second after the end of this one.
    void tick()
    {
        rescan();
        if (!m_stopping)
            m_rescanTimer.start();
    }

    struct Met {
        bool flashed = false;
        bool gone = false;   // since its last run
    };

    struct Summary {
        QString outcome;
        bool flashed = false;
    };
    static QString summaryLine(int com, const QString &serial, const Summary &summary)
    {
        return QStringLiteral("COM %1 %2: %3").arg(com).arg(serial, summary.outcome);
    }

    bool isRunning(const QString &serial) const
    {
        return std::any_of(m_runs.cbegin(), m_runs.cend(), [&](const auto &entry) { return entry.second->serial == serial; });
    }

    bool isDue(const ScannedPort &device) const
    {
        if (isRunning(device.serialNumber))
            return false;
        const auto met = m_met.constFind(device.serialNumber);
        return met == m_met.cend() || (!met->flashed && met->gone);
    }

    bool everyDeviceFlashed() const
    {
        return std::all_of(m_met.cbegin(), m_met.cend(), [](const Met &met) { return met.flashed; })
            && std::all_of(m_summaries.cbegin(), m_summaries.cend(), [](const auto &entry) { return entry.second.flashed; });
    }

    // A run into the device on COM `com`; its serial number may come later.
    void start(int com, const QString &serial)
    {
        auto owned = std::make_unique<PortRun>();
        PortRun &run = *owned;
        run.com = com;
        run.serial = serial;
        m_runs[com] = std::move(owned);
        if (m_call.mode == FlashStationCall::Mode::Watch)
            m_met[serial] = Met{};

        QProcess &process = run.process;
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        keepFromConsoleSignals(process);
        QObject::connect(&process, &QProcess::readyReadStandardOutput, &m_loop,
                         [this, &run] { printLines(run, QProcess::StandardOutput, false); });
        QObject::connect(&process, &QProcess::readyReadStandardError, &m_loop,
                         [this, &run] { printLines(run, QProcess::StandardError, false); });
        QObject::connect(&process, &QProcess::finished, &m_loop, [this, &run](int exitCode, QProcess::ExitStatus status) {
            end(run, status == QProcess::NormalExit ? std::optional<int>(exitCode) : std::nullopt);
        });
        QObject::connect(&process, &QProcess::errorOccurred, &m_loop, [this, &run](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                end(run, std::nullopt);
        });
        const QStringList arguments = m_call.commonArguments
            + QStringList{QStringLiteral("flash"), QStringLiteral("--port"), QString::number(com), m_call.imageFile};
        process.start(QCoreApplication::applicationFilePath(), arguments);
    }

    void printLines(PortRun &run, QProcess::ProcessChannel channel, bool toTheEnd)
    {
        QProcess &process = run.process;
        process.setReadChannel(channel);
        QTextStream &stream = channel == QProcess::StandardOutput ? m_out : m_err;
        QString &last = channel == QProcess::StandardOutput ? run.lastOut : run.lastErr;
        bool printed = false;
        while (process.canReadLine() || (toTheEnd && process.bytesAvailable() > 0)
               || process.bytesAvailable() >= kMaxLineBytes) {
            QByteArray bytes = process.readLine(kMaxLineBytes);
            while (bytes.endsWith('\n') || bytes.endsWith('\r'))
                bytes.chop(1);
            last = QString::fromUtf8(bytes);
            stream << QStringLiteral("COM %1: ").arg(run.com) << last << '\n';
            printed = true;
        }
        if (printed)
            stream.flush();
    }

    QString failureOf(const PortRun &run, std::optional<int> exitCode) const
    {
        if (!exitCode) {
            const QString why = run.process.errorString();
            return run.process.error() == QProcess::FailedToStart ? QStringLiteral("nicht gestartet: %1").arg(why)
                                                                    : QStringLiteral("abgebrochen: %1").arg(why);
        }
        for (const SilentStop &stop : silentStops()) {
            if (run.lastOut == stop.lastLine)
                return stop.failure;
        }
        if (!run.lastOut.isEmpty() && !BlockTransfer::isBlockLine(run.lastOut))
            return run.lastOut;
        if (!run.lastErr.isEmpty())
            return run.lastErr;
        return QStringLiteral("fehlgeschlagen (Exit-Code %1)").arg(*exitCode);
    }

    void end(PortRun &run, std::optional<int> exitCode)
    {
        const auto entry = m_runs.find(run.com);
        if (entry == m_runs.end() || entry->second.get() != &run)
            return;   // a start failure comes as an error and again as an end
        printLines(run, QProcess::StandardOutput, true);
        printLines(run, QProcess::StandardError, true);
        const bool flashed = exitCode == kExitOk;
        const Summary summary{flashed ? kFlashed : failureOf(run, exitCode), flashed};
        if (m_call.mode == FlashStationCall::Mode::All) {
            // Printed at the end, when the scan has given every serial number.
            m_summaries[run.com] = summary;
        } else {
            m_met[run.serial] = Met{flashed, false};
            m_out << summaryLine(run.com, run.serial, summary) << '\n';
            m_out.flush();
        }
        // The process is still inside its own signal: it goes at the next
        // scan, or with the station.
        run.process.disconnect(&m_loop);
        m_ended.push_back(std::move(entry->second));
        m_runs.erase(entry);
        if (m_runs.empty() && (m_call.mode == FlashStationCall::Mode::All || m_stopping))
            m_loop.quit();
    }

    void onStop()
    {
        if (m_stopping)
            return;
        m_stopping = true;
        m_rescanTimer.stop();
        if (m_runs.empty()) {
            m_loop.quit();
            return;
        }
        QStringList ports;
        for (const auto &[com, run] : m_runs)
            ports << QStringLiteral("COM %1").arg(com);
        m_err << QStringLiteral("Ende nach den laufenden Übertragungen (%1).").arg(ports.join(QStringLiteral(", ")))
              << Qt::endl;
    }

    Session &m_session;
    const FlashStationCall &m_call;
    QTextStream &m_out;
    QTextStream &m_err;
    bool m_stopping = false;
    bool m_scanning = false;
    StationPump m_pump;
    QEventLoop m_loop;
    QTimer m_rescanTimer;
    QString m_lastHint;
    std::map<int, std::unique_ptr<PortRun>> m_runs;   // by COM number
    QHash<QString, Met> m_met;                        // by serial number
    std::vector<std::unique_ptr<PortRun>> m_ended;
    std::map<int, Summary> m_summaries;               // --all: by COM number
    QHash<int, QString> m_serials;                    // by COM number, from the last scan
};

} // namespace

int runFlashStation(Session &session, const FlashStationCall &call, QTextStream &out, QTextStream &err)
{
    // The same refusal `flash` gives, once, before any device is touched.
    if (const TransferImageLoad load = LoadTransferImage(call.imageFile); !load.image) {
        err << load.error << Qt::endl;
        return kExitFailed;
    }
    FlashStation station(session, call, out, err);
    return call.mode == FlashStationCall::Mode::All ? station.runAll() : station.runWatch();
}
