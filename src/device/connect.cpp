#include "device/connect.h"

#include "app/hiddenfields.h"
#include "app/settings.h"
#include "app/textfields.h"
#include "device/devicelog.h"
#include "device/hextext.h"
#include "device/identityframe.h"
#include "device/identityreadout.h"
#include "platform/serialport.h"
#include "platform/webdownload.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

constexpr int kLowestBuildStage = 179;
constexpr int kHighestBuildStage = 181;

} // namespace

QString updateInformationPath(const QString &hardwareRevision, const QString &buildStage)
{
    return QStringLiteral("/fwupdate/ZEL_KORVA_%1_%2.txt").arg(hardwareRevision, buildStage);
}

QString storeImageFile(const QString &path, const QByteArray &frame)
{
    QByteArray content = frame.left(identityframe::kImageFileSize);
    QFile older(path);
    if (older.exists()) {
        if (!older.open(QIODevice::ReadOnly))
            return older.errorString();
        content += older.readAll().mid(identityframe::kImageFileSize);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    file.write(content);
    if (!file.commit())
        return file.errorString();
    return {};
}

ConnectFlow::ConnectFlow(SerialPort &devicePort, SerialPort &terminalPort, MainState &state, WebDownload &web,
                         const AppSettings &settings, QString programDirectory)
    : m_devicePort(devicePort)
    , m_terminalPort(terminalPort)
    , m_state(state)
    , m_web(web)
    , m_settings(settings)
    , m_programDirectory(std::move(programDirectory))
{
}

void ConnectFlow::setStatus(ConnectReport &report, const QString &text)
{
    m_lastStatus = text;
    report.setStatus(text);
}

ConnectResult ConnectFlow::run(int selectedLine, ConnectReport &report)
{
    ConnectResult result;
    m_lastStatus.clear();
    identityreadout::preparePort(m_devicePort);
    report.setConnectEnabled(false);

    bool comOk = false;
    const int com = selectedLine >= 0 && selectedLine < m_state.List3.size()
                        ? m_state.List3.at(selectedLine).toInt(&comOk)
                        : 0;
    if (!comOk) {
        result.outcome = ConnectResult::Outcome::NoPortSelected;
        setStatus(report, QStringLiteral("ERROR"));
    } else {
        m_devicePort.close();
        m_devicePort.setPortNumber(com);
        m_terminalPort.setPortNumber(com);

        setStatus(report, QStringLiteral("Öffne Com-Port"));
        if (!m_devicePort.open()) {
            qCWarning(lcDevice) << "connect: COM" << com << "did not open:" << m_devicePort.errorText();
            result.outcome = ConnectResult::Outcome::PortNotOpened;
            setStatus(report, QStringLiteral("ERROR"));
        } else {
            setStatus(report, QStringLiteral("Com-Port geöffnet"));
            setStatus(report, QStringLiteral("Datenanforderung..."));
            const identityreadout::Result readout =
                identityreadout::run(m_devicePort, identityreadout::kConnectPollsPerRequest);
            switch (readout.outcome) {
            case identityreadout::Outcome::Frame:
                result = accept(readout.frame, report);
                break;
            case identityreadout::Outcome::NoEcho:
                setStatus(report, QStringLiteral("Reset nicht erkannt!"));
                result.outcome = ConnectResult::Outcome::NoEcho;
                failureEnding(true, report);
                break;
            case identityreadout::Outcome::NoFrame:
            case identityreadout::Outcome::PortLost:
                result.outcome = ConnectResult::Outcome::NoFrame;
                failureEnding(readout.requests == identityreadout::kMaxRequests, report);
                break;
            }
        }
    }

    m_devicePort.close();
    report.setConnectEnabled(true);
    result.lastStatus = m_lastStatus;
    return result;
}

void ConnectFlow::failureEnding(bool reachedLastRequest, ConnectReport &report)
{
    int waiting = 0;
    if (m_devicePort.isOpen()) {
        m_devicePort.read();
        waiting = m_devicePort.bytesWaiting();
    }
    setStatus(report, QStringLiteral("ERROR%1").arg(waiting));
    if (reachedLastRequest)
        setStatus(report, QStringLiteral("ERROR"));
}

ConnectResult ConnectFlow::accept(const QByteArray &frame, ConnectReport &report)
{
    using namespace identityframe;
    ConnectResult result;

    // The status bar shows each byte's value as it is added to the sum.
    const quint8 sum = checksumOf(frame, [&](quint8 byte) { setStatus(report, QString::number(byte)); });
    const bool checksumOk = sum == byteAt(frame, kChecksumOffset);

    const QString serialNumber = hextext::fromBytes(frame.mid(kSerialNumberOffset, kSerialNumberSize));
    m_state.fields.fwupdateser = serialNumber;
    report.showSerialNumber(serialNumber);

    const int stage = byteAt(frame, kBuildStageOffset);
    if (!checksumOk || stage < kLowestBuildStage || stage > kHighestBuildStage) {
        // Frames of the older layout (byte 127 = 5) are turned away like any
        // other: the tool offers no function for them.
        result.outcome = ConnectResult::Outcome::Rejected;
        result.rejectReason = !checksumOk
                                  ? QStringLiteral("Prüfsumme falsch")
                                  : QStringLiteral("Ausbaustufe %1 nicht unterstützt (erlaubt %2 bis %3)")
                                        .arg(stage)
                                        .arg(kLowestBuildStage)
                                        .arg(kHighestBuildStage);
        qCInfo(lcDevice) << "identity frame rejected:" << result.rejectReason;
        return result;
    }

    setStatus(report, QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
    DeviceIdentity &identity = result.identity;
    identity.serialNumber = serialNumber;
    identity.buildStage = QString::number(stage);
    identity.hardwareRevision = QString::number(byteAt(frame, kHardwareRevisionOffset));
    identity.deviceType = QString::number(byteAt(frame, kDeviceTypeOffset));
    identity.firmwareVersion = QString::number(firmwareVersion(frame));
    HiddenFields &fields = m_state.fields;
    fields.btversion = identity.buildStage;
    fields.firmwareversion = identity.firmwareVersion;
    fields.hwrevision = identity.hardwareRevision;
    fields.ECUTYP = identity.deviceType;
    report.showConnected(identity);
    result.outcome = ConnectResult::Outcome::Connected;

    result.imageFile = QDir(m_programDirectory).filePath(fields.fwupdateser + QStringLiteral(".eep"));
    const QString storeError = storeImageFile(result.imageFile, frame);
    result.imageStored = storeError.isEmpty();
    if (!result.imageStored) {
        qCWarning(lcDevice) << "image file" << result.imageFile << "not written:" << storeError;
        setStatus(report, QStringLiteral("VERBUNDEN - Abbild %1 nicht gespeichert: %2")
                              .arg(QDir::toNativeSeparators(result.imageFile), storeError));
    }

    result.updateAvailable = newerFirmwareKnown(identity);
    if (result.updateAvailable)
        report.startUpdateBlink();
    return result;
}

bool ConnectFlow::newerFirmwareKnown(const DeviceIdentity &identity)
{
    if (m_settings.MakerWebServerHost.isEmpty()) {
        qCInfo(lcDevice) << "update check skipped:" << missingSettingText(QStringLiteral("MakerWebServerHost"));
        return false;
    }
    const QUrl url = webServerUrl(QStringLiteral("https"), m_settings.MakerWebServerHost, m_settings.HttpsPort,
                                  updateInformationPath(identity.hardwareRevision, identity.buildStage));
    const WebTextResult reply = m_web.fetchText(url);
    if (!reply.ok) {
        qCInfo(lcDevice) << "update check skipped:" << reply.errorText;
        return false;
    }
    const QStringList fields = textfields::split(textfields::fromBytes(reply.body));
    const std::optional<double> newest = textfields::leadingNumber(fields.value(0));
    const std::optional<double> own = textfields::leadingNumber(m_state.fields.firmwareversion);
    if (!newest || !own)
        return false;
    return *own < *newest;
}
