/*
 * Connects to a device by reading its identity frame, then stores the frame's image and looks for
 * newer firmware. All entries that use the port meet in identify, which hands a complete frame to
 * accept; accept judges it and fills both the result and the session's fields. The run entries add
 * the firmware check themselves, while a caller of identifyOnLine makes it separately. That check
 * takes the device's own version from the session, so it has to follow a successful connect.
 */
#include "device/connect.h"

#include "core/reports.h"
#include "core/session.h"
#include "core/textfields.h"
#include "core/updateinformation.h"
#include "device/blocktransfer.h"
#include "device/countedpolls.h"
#include "device/devicelog.h"
#include "device/identityframe.h"
#include "device/identityreadout.h"
#include "device/portscan.h"
#include "platform/localfile.h"

// Revision 3 and build stage 2 give a name ending in "_3_2.txt". Both values go in with one arg
// call, so a percent sign in the first is not taken for a placeholder.
QString updateInformationPath(const QString &hardwareRevision, const QString &buildStage)
{
    return QStringLiteral("/fwupdate/ZEL_KORVA_%1_%2.txt").arg(hardwareRevision, buildStage);
}

QString storeImageFile(const QString &path, const QByteArray &frame)
{
    // The writer refuses a link in the file's place before the old file is read.
    localfile::SafeFileWriter writer(path);
    if (const localfile::WriteResult opened = writer.open(); !opened.ok)
        return opened.errorText;
    QByteArray content = frame.left(identityframe::kImageFileSize);
    const localfile::ReadResult older = localfile::readWholeFile(path, TransferImage::kMaxFileBytes);
    // With an older file of 2,000 bytes, the frame's 1,026 are followed by the old file's last
    // 974; a shorter old file adds nothing. A missing file is the normal first store. Any other
    // read failure stops here, because writing on would lose the old tail.
    if (older.bytes)
        content += older.bytes->mid(identityframe::kImageFileSize);
    else if (older.failure != localfile::ReadFailure::Missing)
        return older.errorText;
    writer.write(content);
    return writer.commit().errorText;
}

ConnectFlow::ConnectFlow(Session &session, StatusReport &status)
    : m_session(session)
    , m_status(status)
{
}

// Every status text of the flow goes through here, so that identify can return the last one in the
// result.
void ConnectFlow::setStatus(const QString &text)
{
    m_lastStatus = text;
    m_status.setStatus(text);
}

ConnectResult ConnectFlow::runOnLine(int selectedLine)
{
    return withFirmwareCheck(identifyOnLine(selectedLine));
}

ConnectResult ConnectFlow::run(int com)
{
    return withFirmwareCheck(identify(com));
}

ConnectResult ConnectFlow::identifyOnLine(int selectedLine)
{
    return identify(comNumberOfLine(m_session.List3, selectedLine));
}

// Results other than Connected pass through unchanged, so the web server is not asked about a
// device that was not identified.
ConnectResult ConnectFlow::withFirmwareCheck(ConnectResult result)
{
    if (result.outcome == ConnectResult::Outcome::Connected)
        result.updateAvailable = newerFirmwareKnown(result.identity);
    return result;
}

ConnectResult ConnectFlow::identify(std::optional<int> com)
{
    ConnectResult result;
    // A flow object can be used again; without this, a run could return a text of the run before.
    m_lastStatus.clear();
    SerialPort &devicePort = m_session.devicePort;
    identityreadout::preparePort(devicePort);

    if (!com) {
        result.outcome = ConnectResult::Outcome::NoPortSelected;
        setStatus(QStringLiteral("ERROR"));
    } else {
        // The session's port is shared with other operations, so it is closed before it gets
        // another number. The terminal port takes the same number but is not opened here.
        devicePort.close();
        devicePort.setPortNumber(*com);
        m_session.terminalPort.setPortNumber(*com);

        setStatus(QStringLiteral("Öffne Com-Port"));
        if (!devicePort.open()) {
            result.outcome = ConnectResult::Outcome::PortNotOpened;
            result.portError = QStringLiteral("COM %1: %2 (%3)").arg(*com).arg(devicePort.errorText(), devicePort.errorDetail());
            // The caller tells the user; the log keeps it.
            qCInfo(lcDevice).noquote() << "connect:" << result.portError;
            setStatus(QStringLiteral("ERROR"));
        } else {
            setStatus(QStringLiteral("Com-Port geöffnet"));
            setStatus(QStringLiteral("Datenanforderung..."));
            const identityreadout::Result readout = identityreadout::connectReadout(devicePort);
            switch (readout.outcome) {
            case identityreadout::Outcome::Frame:
                // Replaces the whole result. That loses nothing, as lastStatus is filled in only
                // after the branches have joined.
                result = accept(readout.frame);
                break;
            case identityreadout::Outcome::NoEcho:
                setStatus(QStringLiteral("Reset nicht erkannt!"));
                result.outcome = ConnectResult::Outcome::NoEcho;
                // The ending overwrites the reset message in the status bar, so lastStatus is
                // "ERROR" here; the outcome is what tells the cases apart.
                failureEnding(true);
                break;
            case identityreadout::Outcome::NoFrame:
            case identityreadout::Outcome::PortLost:
                result.outcome = ConnectResult::Outcome::NoFrame;
                // A readout that stopped before its last request, for example on a lost port,
                // leaves "ERROR" with a byte count as the last text.
                failureEnding(readout.requests == identityreadout::kMaxRequests);
                break;
            }
        }
    }

    // Comes after failureEnding, which still needs the open port to count its bytes.
    devicePort.close();
    result.lastStatus = m_lastStatus;
    return result;
}

void ConnectFlow::failureEnding(bool reachedLastRequest)
{
    int waiting = 0;
    if (m_session.devicePort.isOpen()) {
        CountedPolls polls(m_session.devicePort);
        // The count taken next covers only bytes that arrive after this discard. It is usually 0,
        // and stays 0 when the port is closed, which shows "ERROR0".
        polls.discardWaiting();
        waiting = polls.bytesWaiting();
    }
    setStatus(QStringLiteral("ERROR%1").arg(waiting));
    if (reachedLastRequest)
        setStatus(QStringLiteral("ERROR"));
}

ConnectResult ConnectFlow::accept(const QByteArray &frame)
{
    using namespace identityframe;
    ConnectResult result;

    // The status bar shows each byte's value as it is added to the sum.
    checksumOf(frame, [&](quint8 byte) { setStatus(QString::number(byte)); });

    // The serial number text changes before the frame is judged, so a
    // rejected frame leaves its own.
    const QString serialNumber = serialNumberText(frame);
    m_session.fields.fwupdateser = serialNumber;
    result.identity.serialNumber = serialNumber;

    // A rejected frame changes only the serial number; the session's other identity fields keep
    // the values of the last accepted device.
    if (const Verdict verdict = judge(frame); !verdict.accepted()) {
        result.outcome = ConnectResult::Outcome::Rejected;
        result.rejectReason = verdict.rejectReason;
        qCInfo(lcDevice) << "identity frame rejected:" << result.rejectReason;
        return result;
    }

    setStatus(QStringLiteral("CHECKSUMME OK - VERBUNDEN!"));
    DeviceIdentity &identity = result.identity;
    identity.serialNumber = serialNumber;
    identity.buildStage = QString::number(byteAt(frame, kBuildStageOffset));
    identity.hardwareRevision = QString::number(byteAt(frame, kHardwareRevisionOffset));
    identity.deviceType = QString::number(byteAt(frame, kDeviceTypeOffset));
    identity.firmwareVersion = QString::number(firmwareVersion(frame));
    HiddenFields &fields = m_session.fields;
    fields.btversion = identity.buildStage;
    fields.firmwareversion = identity.firmwareVersion;
    fields.hwrevision = identity.hardwareRevision;
    fields.ECUTYP = identity.deviceType;
    // Set before the image is stored: a failed store clears imageStored and changes the status
    // text, but the device still counts as connected.
    result.outcome = ConnectResult::Outcome::Connected;

    const SerialFilePath image = m_session.serialFile(serialname::SerialFile::Image);
    result.imageFile = image.path;
    // An empty path means the serial number gives no usable file name; its error text then stands
    // in for the store's, and nothing is written.
    const QString storeError = image.path.isEmpty() ? image.errorText : storeImageFile(image.path, frame);
    result.imageStored = storeError.isEmpty();
    if (!result.imageStored) {
        // The sentence names the file and says that an older one was kept.
        qCInfo(lcDevice).noquote() << "image file" << result.imageFile << "not written:" << storeError;
        setStatus(QStringLiteral("VERBUNDEN - Abbild nicht gespeichert: %1").arg(storeError));
    }
    return result;
}

// False also stands for "could not be found out": no host set, no reply, or a version without a
// number. The log names the reason for the first two.
bool ConnectFlow::newerFirmwareKnown(const DeviceIdentity &identity)
{
    const AppSettings &settings = m_session.settings;
    if (settings.MakerWebServerHost.isEmpty()) {
        qCInfo(lcDevice).noquote() << "update check skipped:" << missingSettingText(QStringLiteral("MakerWebServerHost"));
        return false;
    }
    const QUrl url = webServerUrl(QStringLiteral("https"), settings.MakerWebServerHost, settings.HttpsPort,
                                  updateInformationPath(identity.hardwareRevision, identity.buildStage));
    const WebTextResult reply = m_session.web.fetchText(url);
    if (!reply.ok) {
        qCInfo(lcDevice).noquote() << "update check skipped:" << reply.errorText;
        return false;
    }
    // A field 1 without a number skips the check.
    const std::optional<double> newest = updateinformation::parse(reply.body).newest;
    const std::optional<double> own = textfields::leadingNumber(m_session.fields.firmwareversion);
    if (!newest || !own)
        return false;
    // Compared as numbers, so 9 is older than 10, which a text comparison would reverse. Equal
    // versions give no update.
    return *own < *newest;
}
