#pragma once

#include "device/blocktransfer.h"
#include "device/deviceoperation.h"

#include <QUrl>

#include <optional>

struct Session;

// "FIRMWARE-UPDATE": finds a firmware image for the connected device on the
// update server, asks the user, downloads it to "jdwiii.hzg" and flashes it
// with the block transfer's firmware profile. A file prepared for the
// device's serial number takes precedence over the current image of its
// hardware revision and build stage, which is offered only when newer than
// the device's firmware. Everything is fetched over HTTPS with the
// certificate verified: the image is code that will run in a vehicle.
//
// Every path ends in one ending: the port closed, the countdown started,
// "FIRMWARE-UPDATE" and the window enabled, "READY", and the serial number
// text set to "KJS". After a successful flash the device is disconnected,
// the ports are listed anew and "jdwiii.hzg" is deleted.
class FirmwareUpdate {
public:
    enum class Ending {
        Declined,        // No to a question
        SearchFailed,    // "Suche fehlgeschlagen!"
        Current,         // "Firmware ist aktuell!"
        DownloadFailed,
        Failed,          // the image or the port could not be had (the event list says why), or the serial
                         // number text names no file (a message says why)
        Transferred,     // the run ended; `outcome` says how
    };
    struct Result {
        Ending ending = Ending::Declined;
        std::optional<TransferOutcome> outcome;
        bool flashed() const { return outcome == TransferOutcome::Success; }
    };

    FirmwareUpdate(Session &session, DeviceOperationReports reports, ConnectionView &connection);

    // The window's entry: the device on the COM number of port-list line `selectedLine`.
    Result runOnLine(int selectedLine);
    Result run(int com);
    // A local image flashed on COM `com`, without the server; the file stays.
    Result flashFile(int com, const QString &imagePath);

    // The server's files for the identity texts in the session.
    QUrl probeUrl() const;
    QUrl informationUrl() const;
    QUrl currentImageUrl() const;

private:
    Result runOn(std::optional<int> com);
    Result download(std::optional<int> com, const QUrl &image);
    Result flash(std::optional<int> com, const QString &imagePath, bool afterDownload);
    QUrl updateServerUrl(const QString &path) const;
    // The ending, then the result.
    Result ended(Ending how, std::optional<TransferOutcome> outcome = std::nullopt);
    void ending();

    Session &m_session;
    DeviceOperationReports m_reports;
    ConnectionView &m_connection;
};

// "RECOVERY": for a device whose firmware update failed. The number that
// technical support gives takes the place of the serial number text, so that
// the next firmware update fetches the file support has prepared. A number
// that could name anything but a file of its own (serialname::unfitText) is
// refused with a message; an empty input empties the serial number text.
class Recovery {
public:
    Recovery(Session &session, Questions &questions, ConnectionView &connection);
    void run();

private:
    Session &m_session;
    Questions &m_questions;
    ConnectionView &m_connection;
};
