#pragma once

#include "device/blocktransfer.h"
#include "device/deviceoperation.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

struct Session;

// The largest firmware image a download may bring: as many bytes as the
// block counter's 32767 blocks of 128 bytes hold.
inline constexpr qint64 kFirmwareImageLimit = qint64(TransferImage::kMaxBlocks) * TransferImage::kBlockSize;

// Nothing when a download labelled `contentType` (its Content-Type as sent,
// empty when none) whose body begins with `start` may be a firmware image,
// else the event-list line that refuses it. A web page is none: the type
// text/html, or a start that, after blanks, is "<!DOCTYPE" or "<html" in any
// case, as captive portals and error pages answer with 200. Neither is an
// empty body, nor one that is blank as far as `start` goes.
std::optional<QString> notFirmwareText(const QByteArray &start, const QByteArray &contentType);
inline bool isFirmwareImage(const QByteArray &start, const QByteArray &contentType)
{
    return !notFirmwareText(start, contentType);
}

// "FIRMWARE-UPDATE": finds a firmware image for the connected device on the
// update server, asks the user, downloads it to "jdwiii.hzg" and flashes it
// with the block transfer's firmware profile. A file prepared for the
// device's serial number takes precedence over the current image of its
// hardware revision and build stage, which is offered only when newer than
// the device's firmware. Everything is fetched over HTTPS with the
// certificate verified: the image is code that will run in a vehicle. Every
// image is downloaded within kFirmwareImageLimit and refused when it is a
// web page or empty, so nothing but an image reaches the port. Why the
// update could not go on (a missing setting, a failed fetch or download) is
// also a line in the event list.
//
// Every path ends in one ending: the port closed, "READY", the window
// enabled, and the serial number text set to "KJS" (the caller starts the
// countdown and enables "FIRMWARE-UPDATE" again). After a successful flash
// of a download "jdwiii.hzg" is deleted; the window's controller then
// disconnects the device and lists the ports anew before the ending.
class FirmwareUpdate {
public:
    enum class Ending {
        Declined,        // No to a question
        SearchFailed,    // "Suche fehlgeschlagen!"
        Current,         // "Firmware ist aktuell!"
        DownloadFailed,  // also an image refused as no firmware
        Failed,          // the image or the port could not be had (the event list says why), or the serial
                         // number text names no file (a message says why)
        Transferred,     // the run ended; `outcome` says how
    };
    struct Result {
        Ending ending = Ending::Declined;
        std::optional<TransferOutcome> outcome;
        bool flashed() const { return outcome == TransferOutcome::Success; }
    };

    // What the search found to install, or why the update stops.
    struct Offer {
        std::optional<Ending> stopped;
        QUrl image;
        bool released = false;   // the current image of the revision, not a file for this device
    };

    FirmwareUpdate(Session &session, DeviceOperationReports reports);

    // The whole update of the device on COM `com`: search, install, ending.
    Result run(int com);
    // The same in its steps, for a caller that acts between them: the
    // questions and the server up to the image, the download and flash of
    // that image into the device on `com`, and the ending.
    Offer search();
    Result install(std::optional<int> com, const Offer &offer);
    void finish();
    // A local image flashed on COM `com`, without the server; the file stays.
    Result flashFile(int com, const QString &imagePath);

    // The server's files for the identity texts in the session.
    QUrl probeUrl() const;
    QUrl informationUrl() const;
    QUrl currentImageUrl() const;

private:
    Result flash(std::optional<int> com, const QString &imagePath, bool afterDownload);
    QUrl updateServerUrl(const QString &path) const;
    static Offer stop(Ending how) { return Offer{how, {}, false}; }
    // "Suche fehlgeschlagen!", with `why` in the event list.
    Offer searchFailed(const QString &why);
    // Why the update cannot go on, in the event list.
    void reportReason(const QString &why);

    Session &m_session;
    DeviceOperationReports m_reports;
};

// "RECOVERY": for a device whose firmware update failed. The number that
// technical support gives takes the place of the serial number text, so that
// the next firmware update fetches the file support has prepared. A number
// that could name anything but a file of its own (serialname::unfitText) is
// refused with a message; an empty input empties the serial number text.
class Recovery {
public:
    Recovery(Session &session, Questions &questions);
    // True when a number was taken: the window then shows the device frame
    // without a connection.
    bool run();

private:
    Session &m_session;
    Questions &m_questions;
};
