#pragma once

#include "device/deviceidentity.h"

#include <QByteArray>
#include <QString>

#include <optional>

class StatusReport;
struct Session;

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
    DeviceIdentity identity;  // for Outcome::Rejected only the serial number
    QString imageFile;      // full path of "<serial>.eep"
    bool imageStored = false;
    bool updateAvailable = false;
};

// The click on "VERBINDEN": reads the identity frame on a COM port, judges
// it and, on acceptance, keeps the identity in the session's hidden fields,
// stores the configuration image as "<serial>.eep" in the program directory
// and asks the maker's web server for newer firmware. The device port is
// closed again at the end of every path, before the web server is asked.
class ConnectFlow {
public:
    ConnectFlow(Session &session, StatusReport &status);

    // The COM number of port-list line `selectedLine`.
    ConnectResult runOnLine(int selectedLine);
    ConnectResult run(int com);

    // The connect in two steps, for a window that shows the device before
    // the web server has answered: the identity, then the firmware check.
    ConnectResult identifyOnLine(int selectedLine);
    // True when the maker's web server knows newer firmware than `identity`'s.
    bool newerFirmwareKnown(const DeviceIdentity &identity);

private:
    ConnectResult identify(std::optional<int> com);
    ConnectResult withFirmwareCheck(ConnectResult result);
    ConnectResult accept(const QByteArray &frame);
    void failureEnding(bool reachedLastRequest);
    void setStatus(const QString &text);

    Session &m_session;
    StatusReport &m_status;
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
