/*
 * Takes a firmware update from the first question to its ending. search yields an image address or
 * a reason to stop, install downloads that address to a local file, and flash loads the file,
 * opens the device port and runs the block transfer. run chains these steps, while flashFile
 * enters at flash with a file already on disk. search and flashFile disable the window and finish
 * enables it again, so a caller that takes the steps singly must end with finish. Recovery
 * replaces the serial number text from which the next search builds its first address.
 */
#include "device/firmwareupdate.h"

#include "core/reports.h"
#include "core/serialname.h"
#include "core/session.h"
#include "core/textfields.h"
#include "core/updateinformation.h"
#include "device/connect.h"
#include "device/devicelog.h"
#include "device/portscan.h"

#include <QFile>

namespace {

// Receives the probe's download. Nothing here reads it back, since install fetches the chosen
// address again into the image file.
const QString kProbeFile = QStringLiteral("firmware.txt");
const QString kImageFile = QStringLiteral("jdwiii.hzg");
const QString kQuestionTitle = QStringLiteral("Firmware-Update runterladen?");
const QString kPowerWarning =
    QStringLiteral(" Bitte stellen Sie sicher, dass die Stromversorgung des Gerätes stabil ist. Das Firmware-Update erfolgt auf eigene Gefahr.");

// A zero byte is not a blank, so a binary image that begins with zeros counts as content.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Every image the update downloads: the per-device file and both released kinds.
DownloadKind firmwareImage()
{
    // The limit works out to 32767 * 128 = 4194176 bytes. The callback gets the content type first
    // but notFirmwareText takes it second; both are byte arrays, so the compiler would not notice
    // a swap.
    return DownloadKind{kFirmwareImageLimit, [](const QByteArray &contentType, const QByteArray &start) {
                            return notFirmwareText(start, contentType);
                        }};
}

} // namespace

std::optional<QString> notFirmwareText(const QByteArray &start, const QByteArray &contentType)
{
    const qsizetype parameters = contentType.indexOf(';');
    // Parameters are cut off, so "text/html; charset=utf-8" compares as "text/html". Without a
    // semicolon the whole label is taken.
    const QByteArray type = (parameters < 0 ? contentType : contentType.first(parameters)).trimmed();
    QByteArrayView rest(start);
    // A byte-order mark counts as a blank: pages are sent with one.
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);
    while (!rest.isEmpty() && isBlank(rest.front()))
        rest = rest.sliced(1);
    const auto beginsWith = [&rest](QByteArrayView tag) {
        // The size test must come first, because first() may not ask for more bytes than the view
        // holds. A body shorter than the tag is simply no match.
        return rest.size() >= tag.size() && rest.first(tag.size()).compare(tag, Qt::CaseInsensitive) == 0;
    };
    // Tested before emptiness, so an empty body labelled text/html is reported as a web page.
    if (type.compare("text/html", Qt::CaseInsensitive) == 0 || beginsWith("<!DOCTYPE") || beginsWith("<html"))
        return QStringLiteral("Keine Firmware: Der Server hat eine Webseite geschickt; es wird nichts übertragen.");
    if (rest.isEmpty())
        return QStringLiteral("Keine Firmware: Die Datei vom Server ist leer; es wird nichts übertragen.");
    return std::nullopt;
}

// The session and the objects behind the reports are held by reference and must outlive this
// object.
FirmwareUpdate::FirmwareUpdate(Session &session, DeviceOperationReports reports)
    : m_session(session)
    , m_reports(reports)
{
}

QUrl FirmwareUpdate::updateServerUrl(const QString &path) const
{
    // The path holds texts from the device and from the recovery box: taken
    // as they are, so that "%", "?" or "#" in them are percent-encoded and
    // never start a query.
    QUrl url = webServerUrl(QStringLiteral("https"), m_session.settings.UpdateServerHost, m_session.settings.HttpsPort,
                            QStringLiteral("/"));
    url.setPath(path, QUrl::DecodedMode);
    return url;
}

QUrl FirmwareUpdate::probeUrl() const
{
    return updateServerUrl(QStringLiteral("/fwupdate/") + m_session.fields.fwupdateser);
}

QUrl FirmwareUpdate::informationUrl() const
{
    const HiddenFields &fields = m_session.fields;
    return updateServerUrl(updateInformationPath(fields.hwrevision, fields.btversion));
}

QUrl FirmwareUpdate::currentImageUrl() const
{
    const HiddenFields &fields = m_session.fields;
    bool isNumber = false;
    // Device type 3 has an image of its own. With hwrevision "2" and btversion "180", type 3 gives
    // "/fwupdate/2_180_3_lastfw"; another type, or a text that is no number, gives
    // "/fwupdate/2_180_lastfw".
    const bool typeThree = fields.ECUTYP.trimmed().toInt(&isNumber) == 3 && isNumber;
    return updateServerUrl(QStringLiteral("/fwupdate/%1_%2%3_lastfw")
                               .arg(fields.hwrevision, fields.btversion, typeThree ? QStringLiteral("_3") : QString()));
}

FirmwareUpdate::Result FirmwareUpdate::run(int com)
{
    const Offer offer = search();
    // A stopped offer has an empty address and must not reach install. Both branches go on to
    // finish.
    const Result result = offer.stopped ? Result{*offer.stopped, std::nullopt} : install(com, offer);
    finish();
    return result;
}

FirmwareUpdate::Offer FirmwareUpdate::search()
{
    Questions &questions = m_reports.questions;
    // The window stays disabled through every return of this method, refusals included.
    m_reports.window.setWindowEnabled(false);
    m_reports.pump.pump();

    if (!questions.askYesNo(QStringLiteral("Firmware-Update suchen?"),
                            QStringLiteral("Soll im Internet nach einem Softwareupdate gesucht werden?"))) {
        return stop(Ending::Declined);
    }
    // The setting and the serial number text are checked before the first request, so a refusal
    // here leaves the probe file untouched.
    if (m_session.settings.UpdateServerHost.isEmpty())
        return searchFailed(missingSettingText(QStringLiteral("UpdateServerHost")));

    // The serial number text names the server's file and ours: a text that
    // could name anything else (after a recovery entry) asks nothing.
    if (const std::optional<QString> why = serialname::unfitText(m_session.fields.fwupdateser)) {
        questions.showMessage(QStringLiteral("Firmware-Update"), *why);
        return stop(Ending::Failed);
    }
    WebDownload &web = m_session.web;
    const QUrl probe = probeUrl();
    // The probe is a full download, not a look at the headers: it goes through the same size limit
    // and content check as the image that is flashed later.
    const DownloadResult probed = web.downloadToFile(probe, m_session.programFile(kProbeFile), firmwareImage());
    if (probed.ok) {
        // No version is compared on this branch: a file for the serial number is offered even when
        // the device's firmware is just as new.
        if (!questions.askYesNo(kQuestionTitle,
                                QStringLiteral("Auf dem Server befindet sich ein Update speziell für die Seriennummer des Gerätes! "
                                               "Möchten Sie das Update einspielen?")
                                    + kPowerWarning)) {
            return stop(Ending::Declined);
        }
        return Offer{std::nullopt, probe, false};
    }

    // The server has a per-device file but it is no image or too large, or
    // it cannot be stored here: the current image must not take its place.
    const bool answered = probed.httpStatus >= 200 && probed.httpStatus <= 299;
    // A 404 goes on to the current image. A 200 whose body was refused ends the search, as does a
    // local file error under any status.
    if (answered || probed.fileFailed)
        return searchFailed(probed.errorText);
    qCInfo(lcDevice).noquote() << "Keine Firmware für diese Seriennummer auf dem Server:" << probed.errorText;

    const WebTextResult information = web.fetchText(informationUrl());
    if (!information.ok)
        return searchFailed(information.errorText);
    const updateinformation::UpdateInformation offered = updateinformation::parse(information.body);
    // Without field 2 there is no version to name in the question.
    if (!offered.versionText)
        return searchFailed({});
    // A missing number counts as 0 on either side. With none on both, 0 < 0 is false and the
    // device counts as current.
    const double newest = offered.newest.value_or(0.0);
    const double own = textfields::leadingNumber(m_session.fields.firmwareversion).value_or(0.0);
    // Only a strictly newer version is offered: 12 against 13 goes on, 13 against 13 ends as
    // Current.
    if (!(own < newest)) {
        questions.showMessage(QStringLiteral("Firmware ist aktuell!"),
                              QStringLiteral("Die aktuelle Firmware ist auf dem Gerät installiert!"));
        return stop(Ending::Current);
    }
    if (!questions.askYesNo(kQuestionTitle,
                            QStringLiteral("Auf dem Server befindet sich Firmwareversion ") + *offered.versionText
                                + QStringLiteral(". Soll die aktuelle Firmwareversion runtergeladen und auf dem Gerät installiert werden?")
                                + kPowerWarning)) {
        return stop(Ending::Declined);
    }
    return Offer{std::nullopt, currentImageUrl(), true};
}

// Expects an offer that was not stopped, and leaves the ending to the caller.
FirmwareUpdate::Result FirmwareUpdate::install(std::optional<int> com, const Offer &offer)
{
    const QUrl &image = offer.image;
    m_reports.log.showList();
    m_reports.log.Add_Item(QStringLiteral("Starte Download..."));
    WebDownload &web = m_session.web;
    const DownloadResult transfer =
        web.downloadToFile(image, m_session.programFile(kImageFile), firmwareImage(),
                           [this](qint64 received, qint64 total) { m_reports.progress.showProgress(received, total); });
    // Sent after success and failure alike, so the last download figures do not stand when the
    // block transfer starts.
    m_reports.progress.showProgress(0, 0);
    if (!transfer.ok) {
        qCWarning(lcDevice).noquote() << "Firmware-Download fehlgeschlagen:" << transfer.errorText;
        m_reports.log.Add_Item(QStringLiteral("Download fehlgeschlagen!"));
        reportReason(transfer.errorText);
        return Result{Ending::DownloadFailed, std::nullopt};
    }
    m_reports.log.Add_Item(QStringLiteral("Download erfolgreich"));
    return flash(com, m_session.programFile(kImageFile), true);
}

// Includes the ending, so no finish call is needed after it. The serial number text is reset here
// too, although no server was asked.
FirmwareUpdate::Result FirmwareUpdate::flashFile(int com, const QString &imagePath)
{
    m_reports.window.setWindowEnabled(false);
    m_reports.pump.pump();
    m_reports.log.showList();
    const Result result = flash(com, imagePath, false);
    finish();
    return result;
}

FirmwareUpdate::Result FirmwareUpdate::flash(std::optional<int> com, const QString &imagePath, bool afterDownload)
{
    // The file is loaded before the port is touched, so an unusable image fails without opening
    // the device port.
    const TransferImageLoad load = LoadTransferImage(imagePath);
    if (!load.image) {
        m_reports.log.Add_Item(load.error);
        return Result{Ending::Failed, std::nullopt};
    }
    m_reports.log.Add_Item(QStringLiteral("auf Reset warten..."));
    m_reports.status.setStatus(QStringLiteral("öffne COM-Port"));
    SerialPort &port = m_session.devicePort;
    // A missing COM number fails only here, which for install means after the download has
    // finished.
    if (const std::optional<QString> failure = openTransferPort(port, com)) {
        m_reports.log.Add_Item(*failure);
        return Result{Ending::Failed, std::nullopt};
    }
    BlockTransfer transfer(port, transferprofile::firmware(),
                           TransferReports{m_reports.status, m_reports.log, m_reports.progress, m_reports.pump});
    const TransferOutcome outcome = transfer.run(*load.image);
    // Only a downloaded image that was flashed successfully is deleted. After a failed transfer it
    // stays on disk, and a file given to flashFile is kept in either case. On those paths closing
    // the port is left to finish.
    if (outcome == TransferOutcome::Success && afterDownload) {
        port.close();
        QFile::remove(imagePath);
    }
    return Result{Ending::Transferred, outcome};
}

void FirmwareUpdate::reportReason(const QString &why)
{
    if (why.isEmpty())
        return;
    m_reports.log.showList();
    m_reports.log.Add_Item(why);
}

// An empty reason stands for update information without a version text: the log then gets a
// substitute sentence and the event list gets no line.
FirmwareUpdate::Offer FirmwareUpdate::searchFailed(const QString &why)
{
    // The message box names no reason; the log keeps it.
    qCWarning(lcDevice).noquote() << "Suche nach einem Firmware-Update fehlgeschlagen:"
                                  << (why.isEmpty() ? QStringLiteral("Die Update-Information nennt keine Version.") : why);
    reportReason(why);
    m_reports.questions.showMessage(QStringLiteral("Suche fehlgeschlagen!"),
                                    QStringLiteral("Informationen konnten nicht runtergeladen werden"));
    return stop(Ending::SearchFailed);
}

// Can be called whether the port is open, closed or was never opened. It also uses up a recovery
// number: after one update, even a declined one, the number must be entered again.
void FirmwareUpdate::finish()
{
    if (m_session.devicePort.isOpen())
        m_session.devicePort.close();
    m_reports.status.setStatus(QStringLiteral("READY"));
    m_reports.window.setWindowEnabled(true);
    // Every ending leaves this text: files named after the serial number see
    // it until the next connect or recovery.
    m_session.fields.fwupdateser = QStringLiteral("KJS");
}

Recovery::Recovery(Session &session, Questions &questions)
    : m_session(session)
    , m_questions(questions)
{
}

bool Recovery::run()
{
    const std::optional<QString> answer = m_questions.askText(
        QStringLiteral("Recovery"),
        QStringLiteral("Diese Funktion ist dafür gedacht, falls ein Firmwareupdate fehlschlug. Bitte wenden Sie sich zuerst an den "
                       "technischen Support, da eine entsprechende Datei auf dem Server vorbereitet werden muss. Bitte geben Sie die "
                       "Nummer ein, die der technische Support Ihnen mitgeteilt hat."));
    // A cancelled box gives an empty text, as an empty input does: the user
    // backs out, the serial number text is emptied and nothing else happens.
    // The firmware update refuses that empty text before it asks the server.
    const QString number = answer.value_or(QString());
    if (number.isEmpty()) {
        m_session.fields.fwupdateser.clear();
        return false;
    }
    // An unfit number leaves the previous serial number text as it was, unlike an empty input,
    // which clears it.
    if (const std::optional<QString> why = serialname::unfitText(number)) {
        m_questions.showMessage(QStringLiteral("Recovery"), *why);
        return false;
    }
    // Stored as typed, without trimming or a change of case. search applies the same check again
    // before it builds an address from it.
    m_session.fields.fwupdateser = number;
    return true;
}
