/*
 * Reads whole files up to a size limit and replaces files so that the old content survives a
 * failed write. Reading returns either the complete bytes or a failure kind with a sentence for
 * the user. Writing goes through SafeFileWriter in the order open, write as often as needed,
 * commit; the new content goes to a temporary file that takes the target's place only at commit.
 * The first write error is remembered and decides what commit does, and saveFile runs the whole
 * sequence for a single block.
 */
#include "platform/localfile.h"

#include "platform/platformlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <utility>

namespace localfile {

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QString byteCountText(qint64 bytes)
{
    constexpr qint64 kKiB = 1024;
    // A larger unit is used only when it divides evenly, so the text is never rounded: 3072 gives
    // "3 KiB", 1536 stays "1536 Byte".
    if (bytes >= kMiB && bytes % kMiB == 0)
        return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    if (bytes >= kKiB && bytes % kKiB == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kKiB);
    return QStringLiteral("%1 Byte").arg(bytes);
}

QString tooLargeText(const QString &path, qint64 maxBytes)
{
    return QStringLiteral("Die Datei %1 ist zu groß (mehr als %2).").arg(shown(path), byteCountText(maxBytes));
}

ReadResult readWholeFile(const QString &path, qint64 maxBytes)
{
    ReadResult result;
    // Fills the shared result and returns a copy of it. The bytes are moved in only at the very
    // end, so a failure never carries part of a file.
    const auto fail = [&result](ReadFailure failure, QString text) {
        result.failure = failure;
        result.errorText = std::move(text);
        return result;
    };
    const QFileInfo info(path);
    if (!info.exists())
        return fail(ReadFailure::Missing, QStringLiteral("Die Datei %1 wurde nicht gefunden.").arg(shown(path)));
    if (!info.isFile())
        return fail(ReadFailure::NotRegular, QStringLiteral("%1 ist keine gewöhnliche Datei.").arg(shown(path)));
    // Refuses a file known to be too large before any memory is reserved for it.
    if (info.size() > maxBytes)
        return fail(ReadFailure::TooLarge, tooLargeText(path, maxBytes));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return fail(ReadFailure::Unreadable,
                    QStringLiteral("Die Datei %1 kann nicht gelesen werden (%2).").arg(shown(path), file.errorString()));
    }
    // The file may have grown since it was looked at: read in pieces, never
    // more than one byte past the limit, and memory follows the file's size.
    QByteArray bytes;
    bytes.reserve(qsizetype(info.size()));
    char piece[64 * 1024];
    // With a limit of 100, a file of exactly 100 bytes gets one more read for 1 byte, which
    // returns 0 and ends the loop. A longer file reaches 101 bytes, which ends the loop and is
    // reported below as too large.
    while (bytes.size() <= maxBytes) {
        const qint64 got = file.read(piece, std::min<qint64>(sizeof piece, maxBytes + 1 - bytes.size()));
        if (got < 0) {
            return fail(ReadFailure::Unreadable,
                        QStringLiteral("Die Datei %1 kann nicht gelesen werden (%2).").arg(shown(path), file.errorString()));
        }
        if (got == 0)
            break;
        bytes.append(piece, qsizetype(got));
    }
    if (bytes.size() > maxBytes)
        return fail(ReadFailure::TooLarge, tooLargeText(path, maxBytes));
    result.bytes = std::move(bytes);
    return result;
}

bool isSymbolicLink(const QString &path)
{
    // A new QFileInfo for each call, because one object caches what it has seen and could miss a
    // link put there since.
    return QFileInfo(path).isSymLink();
}

QString linkRefusedText(const QString &path)
{
    return QStringLiteral("Die Datei %1 ist ein Verweis auf eine andere Datei; das Programm schreibt nicht hinein.")
        .arg(shown(path));
}

// The writer's failures are logged at info level: every caller hands the
// returned sentence to the user.
SafeFileWriter::SafeFileWriter(QString path)
    : m_path(std::move(path))
{
}

// A writer that goes away without a commit discards what it wrote.
SafeFileWriter::~SafeFileWriter()
{
    cancel();
}

WriteResult SafeFileWriter::open()
{
    // Opening again drops an unfinished earlier attempt and its error, so a writer can be reused.
    cancel();
    m_error.clear();
    if (isSymbolicLink(m_path))
        return {false, linkRefusedText(m_path)};
    auto *file = new QSaveFile(m_path);
    // Without the fallback, open fails when no temporary file can be created in the directory.
    // With it, the old file would be overwritten in place and lost if a write failed.
    file->setDirectWriteFallback(false);
    // Unbuffered, so a full disk fails the write that met it and not a flush
    // that nobody checks.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QString why = file->errorString();
        delete file;
        qCInfo(lcPlatform).noquote() << "Cannot create" << m_path << ":" << why;
        const QString kept = QFileInfo::exists(m_path) ? QStringLiteral("; die alte Datei bleibt erhalten") : QString();
        return {false, QStringLiteral("Die Datei %1 konnte nicht geschrieben werden (%2)%3.").arg(shown(m_path), why, kept)};
    }
    m_file = file;
    return {true, {}};
}

bool SafeFileWriter::write(const QByteArray &bytes)
{
    // After one failed write the later ones are refused too, so no piece can follow a gap.
    if (!m_file || !m_error.isEmpty())
        return false;
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 step = m_file->write(bytes.constData() + done, bytes.size() - done);
        // A write may take fewer bytes than offered, hence the loop. 0 counts as failure as well,
        // since going on without progress might never end.
        if (step <= 0) {
            m_error = m_file->errorString();
            qCInfo(lcPlatform).noquote() << "Cannot write" << m_path << ":" << m_error;
            return false;
        }
        done += step;
    }
    return true;
}

WriteResult SafeFileWriter::commit()
{
    if (!m_file)
        return {false, QStringLiteral("Die Datei %1 wurde nicht geöffnet.").arg(shown(m_path))};
    // A link may have taken the file's place while it was written.
    if (m_error.isEmpty() && isSymbolicLink(m_path)) {
        cancel();
        return {false, linkRefusedText(m_path)};
    }
    QString why = m_error;
    // A remembered write error keeps commit from being called, so incomplete content never
    // replaces the old file.
    if (why.isEmpty() && !m_file->commit())
        why = m_file->errorString();
    // Deletes the file object on success and failure alike, which is why the error text was copied
    // out before. After a successful commit the file is closed and its new content stays.
    cancel();
    if (why.isEmpty())
        return {true, {}};
    qCInfo(lcPlatform).noquote() << "Cannot save" << m_path << ":" << why;
    return {false, QStringLiteral("Die Datei %1 konnte nicht geschrieben werden (%2); die alte Datei bleibt erhalten.")
                       .arg(shown(m_path), why)};
}

void SafeFileWriter::cancel()
{
    if (!m_file)
        return;
    // Deleting a QSaveFile that was not committed removes its temporary file and leaves the target
    // as it was.
    if (m_file->isOpen())
        m_file->cancelWriting();
    delete m_file;
    m_file = nullptr;
}

WriteResult saveFile(const QString &path, const QByteArray &bytes)
{
    SafeFileWriter writer(path);
    WriteResult opened = writer.open();
    if (!opened.ok)
        return opened;
    // The result can be ignored here: a failed write stays in m_error, and commit returns it as
    // the sentence for the user.
    writer.write(bytes);
    return writer.commit();
}

} // namespace localfile
