#pragma once

#include "device/deviceidentity.h"

#include <QByteArray>
#include <QString>

#include <optional>

class StatusReport;
struct Session;

// What the connect shows besides the status bar.
class ConnectReport {
public:
    virtual ~ConnectReport() = default;
    virtual void setConnectEnabled(bool enabled) = 0;
    // "SERIENNUMMER: " and the text; also for a frame that is then rejected.
    virtual void showSerialNumber(const QString &serialNumber) = 0;
    // Device frame instead of the connection frame, the identity lines, and
    // "CONFIG-UPLOAD", "CAN-BUS TUNNEL" and "TELNET TERMINAL" enabled.
    virtual void showConnected(const DeviceIdentity &identity) = 0;
    // The maker's server knows newer firmware: "UPDATE VERFÜGBAR" blinks.
    virtual void startUpdateBlink() = 0;
};

// Shows nothing: for callers without a window, which learn the outcome from
// the result and the status lines.
class SilentConnectReport final : public ConnectReport {
public:
    void setConnectEnabled(bool) override {}
    void showSerialNumber(const QString &) override {}
    void showConnected(const DeviceIdentity &) override {}
    void startUpdateBlink() override {}
};

struct ConnectResult {
    enum class Outcome {
        Connected,
        NoPortSelected,
        PortNotOpened,
        NoEcho,
        NoFrame,
        Rejected,
    };
    Outcome outcome = Outcome::NoPortSelected;
    QString lastStatus;     // the status bar's last text
    QString rejectReason;   // for Outcome::Rejected, a sentence
    QString portError;      // for Outcome::PortNotOpened: the sentence and the system's own text
    DeviceIdentity identity;
    QString imageFile;      // full path of "<serial>.eep"
    bool imageStored = false;
    bool updateAvailable = false;
};

// The click on "VERBINDEN": reads the identity frame on a COM port, judges
// it and, on acceptance, keeps the identity in the session's hidden fields,
// stores the configuration image as "<serial>.eep" in the program directory
// and asks the maker's web server for newer firmware. The device port is
// closed again at the end of every path.
class ConnectFlow {
public:
    ConnectFlow(Session &session, StatusReport &status, ConnectReport &report);

    // The window's entry: the COM number of port-list line `selectedLine`.
    ConnectResult runOnLine(int selectedLine);
    ConnectResult run(int com);

private:
    ConnectResult runOn(std::optional<int> com);
    ConnectResult accept(const QByteArray &frame);
    void failureEnding(bool reachedLastRequest);
    bool newerFirmwareKnown(const DeviceIdentity &identity);
    void setStatus(const QString &text);

    Session &m_session;
    StatusReport &m_status;
    ConnectReport &m_report;
    QString m_lastStatus;
};

// The update information file of a device on the web servers.
QString updateInformationPath(const QString &hardwareRevision, const QString &buildStage);

// Writes frame bytes 0 to 1025 over the start of `path`: bytes past them of
// an older, longer file keep their values. The new content replaces the old
// in one rename once every byte has reached the disk, so a crash or a full
// disk never leaves a half-written image; a link in the file's place is
// refused. Returns an empty string on success, else a sentence that says why
// (naming the file); the old file is then as it was.
QString storeImageFile(const QString &path, const QByteArray &frame);
