#pragma once

#include "app/mainview.h"
#include "device/deviceidentity.h"

#include <QByteArray>
#include <QString>

class SerialPort;
class WebDownload;
struct AppSettings;
struct MainState;

// What the connect shows besides the status bar.
class ConnectReport : public StatusReport {
public:
    virtual void setConnectEnabled(bool enabled) = 0;
    // "SERIENNUMMER: " and the text; also for a frame that is then rejected.
    virtual void showSerialNumber(const QString &serialNumber) = 0;
    // Device frame instead of the connection frame, the identity lines, and
    // "CONFIG-UPLOAD", "CAN-BUS TUNNEL" and "TELNET TERMINAL" enabled.
    virtual void showConnected(const DeviceIdentity &identity) = 0;
    // The maker's server knows newer firmware: "UPDATE VERFÜGBAR" blinks.
    virtual void startUpdateBlink() = 0;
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
    DeviceIdentity identity;
    QString imageFile;      // full path of "<serial>.eep"
    bool imageStored = false;
    bool updateAvailable = false;
};

// The click on "VERBINDEN": reads the identity frame on the COM port of the
// selected port-list line, judges it and, on acceptance, keeps the identity
// in the hidden fields, stores the configuration image as "<serial>.eep" in
// the program directory and asks the maker's web server for newer firmware.
// The device port is closed again at the end of every path.
class ConnectFlow {
public:
    ConnectFlow(SerialPort &devicePort, SerialPort &terminalPort, MainState &state, WebDownload &web,
                const AppSettings &settings, QString programDirectory);

    ConnectResult run(int selectedLine, ConnectReport &report);

private:
    ConnectResult accept(const QByteArray &frame, ConnectReport &report);
    void failureEnding(bool reachedLastRequest, ConnectReport &report);
    bool newerFirmwareKnown(const DeviceIdentity &identity);
    void setStatus(ConnectReport &report, const QString &text);

    SerialPort &m_devicePort;
    SerialPort &m_terminalPort;
    MainState &m_state;
    WebDownload &m_web;
    const AppSettings &m_settings;
    QString m_programDirectory;
    QString m_lastStatus;
};

// The update information file of a device on the web servers.
QString updateInformationPath(const QString &hardwareRevision, const QString &buildStage);

// Writes frame bytes 0 to 1025 over the start of `path`: bytes past them of
// an older, longer file keep their values. The new content replaces the old
// in one rename, so a crash never leaves a half-written image. Returns an
// empty string on success, else why it failed.
QString storeImageFile(const QString &path, const QByteArray &frame);
