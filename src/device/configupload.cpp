#include "device/configupload.h"

#include "core/reports.h"
#include "core/session.h"
#include "device/portscan.h"

#include <QFile>

#include <utility>

ConfigUpload::ConfigUpload(Session &session, DeviceOperationReports reports)
    : m_session(session)
    , m_reports(reports)
{
}

ConfigUpload::Result ConfigUpload::runOnLine(int selectedLine)
{
    return runOn(comNumberOfLine(m_session.List3, selectedLine));
}

ConfigUpload::Result ConfigUpload::run(int com)
{
    return runOn(com);
}

ConfigUpload::Result ConfigUpload::runOn(std::optional<int> com)
{
    Result result;
    m_reports.window.setWindowEnabled(false);
    m_reports.pump.pump();
    m_reports.status.setStatus(QStringLiteral("öffne COM-Port"));
    m_reports.log.Add_Item(QStringLiteral("öffne COM-Port"));

    // Taken at once, so that no path leaves it set: the ending deletes the
    // ".tmp" it names, and a later click must show the file dialog again.
    const QString direct = std::exchange(m_session.fields.eepromdirect, QString());

    SerialPort &port = m_session.devicePort;
    if (const std::optional<QString> failure = openTransferPort(port, com)) {
        // Said where the user looks: the event list stays up for the countdown.
        m_reports.log.showList();
        m_reports.log.Add_Item(*failure);
        ending(false);
        return result;
    }
    QString source = direct;
    if (source.isEmpty()) {
        const std::optional<QString> chosen = m_reports.questions.chooseOpenFile();
        if (!chosen) {
            result.ending = Ending::Cancelled;
            ending(true);
            return result;
        }
        source = *chosen;
    }

    m_reports.pump.pump();
    m_reports.log.showList();
    const TransferImageLoad load = LoadTransferImage(source);
    if (!load.image) {
        m_reports.log.Add_Item(load.error);
        ending(false);
        return result;
    }
    m_reports.pump.pump();
    BlockTransfer transfer(port, transferprofile::configuration(),
                           TransferReports{m_reports.status, m_reports.log, m_reports.progress, m_reports.pump});
    result.outcome = transfer.run(*load.image);
    result.ending = Ending::Transferred;
    if (result.outcome == TransferOutcome::Abandoned)
        port.close();   // at once, as the abandon in this profile always has
    ending(false);
    return result;
}

void ConfigUpload::ending(bool cancelled)
{
    m_reports.window.setWindowEnabled(true);
    m_reports.status.setStatus(QStringLiteral("READY"));
    if (m_session.devicePort.isOpen())
        m_session.devicePort.close();
    if (cancelled)
        return;
    // A serial number text that names no file names no ".tmp" either.
    if (const SerialFilePath upload = m_session.serialFile(serialname::SerialFile::Upload); !upload.path.isEmpty())
        QFile::remove(upload.path);
}
