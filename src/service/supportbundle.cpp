/*
 * Packs settings, ports, configuration images, terminal and CAN records and logs into one ZIP file
 * for support. write() gathers the inputs in a Collector, which keeps either the bytes or a line
 * saying why a file was left out, so one bad input does not stop the bundle. "version.txt" is made
 * last because it lists what was skipped; then known secrets are replaced in the contents of all
 * entries, the archive is built in memory and saved. The order matters: text added after the
 * replacement would miss it.
 */
#include "service/supportbundle.h"

#include "core/toollog.h"
#include "platform/localfile.h"
#include "platform/secretstore.h"
#include "service/servicelog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUrl>

#include <zip.h>

#include <algorithm>
#include <deque>
#include <optional>

namespace supportbundle {

namespace {

// A configuration image is 1026 bytes; a larger file of that name is no image.
constexpr qint64 kImageFileLimit = 64 * 1024;
// More images than a workshop keeps are left out rather than read.
constexpr int kMaxImageFiles = 200;

// One file of the archive: `name` is its path in there, with "/" between directories. The archive
// reads `bytes` in place, so an entry must not change or move until the archive is closed.
struct Entry {
    QString name;
    QByteArray bytes;
};

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Why `path` is left out before it is read, if it is.
std::optional<QString> unfitInput(const QFileInfo &info)
{
    // Links are tested first because exists() follows them: a link to a missing file would
    // otherwise be reported as "fehlt".
    if (info.isSymLink())
        return QStringLiteral("ein Verweis auf eine andere Datei");
    if (!info.exists())
        return QStringLiteral("fehlt");
    if (!info.isFile())
        return QStringLiteral("keine gewöhnliche Datei");
    return std::nullopt;
}

// The last `maxBytes` of the file at `path`.
std::optional<QByteArray> readTail(const QString &path, qint64 maxBytes, QString &why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("nicht lesbar (%1)").arg(file.errorString());
        return std::nullopt;
    }
    const qint64 size = file.size();
    // A file of 100 bytes with a limit of 30 is read from offset 70; one of 30 bytes or fewer is
    // read from its start. The tail may begin in the middle of a line.
    if (size > maxBytes && !file.seek(size - maxBytes)) {
        why = QStringLiteral("nicht lesbar (%1)").arg(file.errorString());
        return std::nullopt;
    }
    // The file may grow while it is read: never more than the limit.
    QByteArray bytes = file.read(maxBytes);
    // An empty result alone is no failure, since an empty file reads the same; only error() tells
    // the two apart.
    if (bytes.isEmpty() && file.error() != QFileDevice::NoError) {
        why = QStringLiteral("nicht lesbar (%1)").arg(file.errorString());
        return std::nullopt;
    }
    return bytes;
}

// Each file given to addFile() ends either in `entries` or, with its reason, in `skipped`. The
// order of the calls is the order in the archive.
class Collector {
public:
    // Adds the file at `path` as `name`: whole when `tail` is false (and
    // refused above `maxBytes`), else its last `maxBytes`.
    void addFile(const QString &name, const QString &path, qint64 maxBytes, bool tail)
    {
        const QFileInfo info(path);
        if (const std::optional<QString> why = unfitInput(info)) {
            skip(name, *why);
            return;
        }
        if (tail) {
            QString why;
            if (std::optional<QByteArray> bytes = readTail(path, maxBytes, why))
                entries.push_back({name, std::move(*bytes)});
            else
                skip(name, why);
            return;
        }
        localfile::ReadResult read = localfile::readWholeFile(path, maxBytes);
        if (!read.bytes) {
            skip(name, read.errorText);
            return;
        }
        entries.push_back({name, std::move(*read.bytes)});
    }

    void skip(const QString &name, const QString &why) { skipped << QStringLiteral("%1: %2").arg(name, why); }

    // A deque, because "version.txt" is put in front after everything else has been collected.
    std::deque<Entry> entries;
    QStringList skipped;
};

// `skipped` must be complete by now: a file left out later would not be listed.
QString versionText(const SupportBundleSources &sources, const QStringList &skipped)
{
    QString text = sources.toolVersion + QLatin1Char('\n');
    text += QStringLiteral("Qt %1 (gebaut mit %2)\n").arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR));
    text += QStringLiteral("Betriebssystem: %1 (%2 %3, %4)\n")
                .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                     QSysInfo::currentCpuArchitecture());
    text += QStringLiteral("Erstellt: %1\n").arg(QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    if (!skipped.isEmpty()) {
        text += QStringLiteral("Nicht enthalten:\n");
        for (const QString &line : skipped)
            text += QStringLiteral("  ") + line + QLatin1Char('\n');
    }
    return text;
}

// Judges a settings key by its name alone. The words are looked for anywhere in it, so a harmless
// key such as "Keyboard" counts as secret too; that costs support a value but gives none away.
bool looksSecret(QString key)
{
    // Settings keys may be percent-encoded and carry a group. "Mail\Pass%77ord" is decoded to
    // "Mail\Password", cut to its last part and lowered to "password", which contains "pass".
    // Without the decoding the word could hide behind an escape.
    key = QUrl::fromPercentEncoding(key.toLatin1());
    key = key.section(QLatin1Char('/'), -1).section(QLatin1Char('\\'), -1).trimmed().toLower();
    // A public key says who signed; it is no secret and tells support much.
    if (key.contains(QLatin1String("publickey")))
        return false;
    static const char *const kWords[] = {"pass", "pwd", "secret", "token", "credential", "key"};
    return std::any_of(std::begin(kWords), std::end(kWords),
                       [&key](const char *word) { return key.contains(QLatin1String(word)); });
}

// Every secret, as UTF-8 and as Latin-1 (the terminal's text), longest first
// so that a secret inside another goes with it.
QByteArrayList secretForms(const QStringList &secrets)
{
    QByteArrayList forms;
    for (const QString &secret : secrets) {
        // An empty text matches anywhere, so it must not reach the replacement in write().
        if (secret.isEmpty())
            continue;
        forms << secret.toUtf8();
        const QByteArray latin = secret.toLatin1();
        // The Latin-1 form counts only if it converts back unchanged; otherwise it would hold
        // substitute characters and could match unrelated text. "café" gives two forms, of five
        // and four bytes, while plain ASCII gives the same bytes twice and is listed once.
        if (QString::fromLatin1(latin) == secret && !forms.contains(latin))
            forms << latin;
    }
    std::sort(forms.begin(), forms.end(), [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
    return forms;
}

QString zipErrorText(zip_error_t *error)
{
    return QString::fromLocal8Bit(zip_error_strerror(error));
}

// The archive of `entries`, made in memory; empty with `why` on failure.
std::optional<QByteArray> archiveBytes(const std::deque<Entry> &entries, QString &why)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        why = zipErrorText(&error);
        zip_error_fini(&error);
        return std::nullopt;
    }
    // On success the archive takes over `buffer`; on failure it still belongs to this function and
    // is freed here.
    zip_t *archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        why = zipErrorText(&error);
        zip_source_free(buffer);
        zip_error_fini(&error);
        return std::nullopt;
    }
    zip_error_fini(&error);
    // The buffer outlives the archive: its bytes are read after the close.
    zip_source_keep(buffer);
    // One time for all entries, so they carry the same date however long the packing takes.
    const time_t now = time_t(QDateTime::currentSecsSinceEpoch());
    for (const Entry &entry : entries) {
        // The entries' bytes live until the close, which reads them.
        zip_source_t *data = zip_source_buffer(archive, entry.bytes.constData(), zip_uint64_t(entry.bytes.size()), 0);
        const QByteArray name = entry.name.toUtf8();
        const zip_int64_t index = data ? zip_file_add(archive, name.constData(), data, ZIP_FL_ENC_UTF_8) : -1;
        // Once added, `data` belongs to the archive; after a failed add it must be freed here. The
        // error text is read before the discard, which destroys the archive holding it. One failed
        // entry gives up the whole archive.
        if (index < 0) {
            if (data)
                zip_source_free(data);
            why = QString::fromLocal8Bit(zip_strerror(archive));
            zip_discard(archive);
            zip_source_free(buffer);
            return std::nullopt;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 0);
        zip_file_set_mtime(archive, zip_uint64_t(index), now, 0);
    }
    // The compression happens in this call, so errors from it show up only here. A failed close
    // leaves the archive open, and it still has to be discarded.
    if (zip_close(archive) != 0) {
        why = QString::fromLocal8Bit(zip_strerror(archive));
        zip_discard(archive);
        zip_source_free(buffer);
        return std::nullopt;
    }
    QByteArray bytes;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_open(buffer) == 0) {
        if (zip_source_stat(buffer, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
            bytes.resize(qsizetype(stat.size));
            // A short read clears the bytes, so a cut-off archive takes the same error path as an
            // unreadable one.
            if (zip_source_read(buffer, bytes.data(), stat.size) != zip_int64_t(stat.size))
                bytes.clear();
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    // With at least one entry the archive has some bytes, so empty means that opening, sizing or
    // reading the buffer failed.
    if (bytes.isEmpty()) {
        why = QStringLiteral("das Archiv konnte nicht zusammengestellt werden");
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// Takes the values from the environment and from the store, even if both exist for one name, since
// either may have found its way into a log. Names without a readable value are passed over.
QStringList knownSecrets(const SecretStore &store)
{
    QStringList secrets;
    for (const QString &name : SecretStore::names()) {
        const QByteArray variable = SecretStore::environmentVariable(name).toLatin1();
        if (const QString value = qEnvironmentVariable(variable.constData()); !value.isEmpty())
            secrets << value;
        if (const SecretResult stored = store.readStored(name); stored.ok && !stored.value.isEmpty())
            secrets << stored.value;
    }
    secrets.removeDuplicates();
    return secrets;
}

// Replaces the values of secret-looking keys and leaves the other lines as they are.
// "Password=abc" keeps "Password=" and gets the placeholder in place of "abc"; lines without "="
// have no value to replace.
QByteArray withoutSecretValues(const QByteArray &iniText)
{
    QByteArrayList lines = iniText.split('\n');
    for (QByteArray &line : lines) {
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        // A commented-out password is still a password.
        QByteArray key = line.first(equals).trimmed();
        // Repeats so that mixed or spaced marks go too: "; # Password" ends as "Password".
        while (key.startsWith(';') || key.startsWith('#'))
            key = key.mid(1).trimmed();
        if (!looksSecret(QString::fromUtf8(key)))
            continue;
        // The text is cut at line feeds only, so a Windows line still ends in a carriage return.
        // It is put back to keep the file's line endings.
        const bool carriageReturn = line.endsWith('\r');
        line = line.first(equals + 1) + kPlaceholder + (carriageReturn ? "\r" : "");
    }
    return lines.join('\n');
}

SupportBundleResult write(const QString &outPath, const SupportBundleSources &sources)
{
    SupportBundleResult result;
    // Refused before any input is read.
    if (localfile::isSymbolicLink(outPath)) {
        result.errorText = localfile::linkRefusedText(outPath);
        return result;
    }
    const QDir directory(sources.programDirectory);
    Collector collector;

    const QFileInfo settings(sources.settingsFile);
    if (const std::optional<QString> why = unfitInput(settings)) {
        collector.skip(QStringLiteral("settings.ini"), *why);
    } else if (localfile::ReadResult read = localfile::readWholeFile(sources.settingsFile, localfile::kTextFileLimit);
               read.bytes) {
        collector.entries.push_back({QStringLiteral("settings.ini"), withoutSecretValues(*read.bytes)});
    } else {
        collector.skip(QStringLiteral("settings.ini"), read.errorText);
    }

    QByteArray ports;
    for (const QString &line : sources.portLines)
        ports += line.toUtf8() + '\n';
    // Added even when there are no ports; the empty file then shows that none were listed.
    collector.entries.push_back({QStringLiteral("ports.txt"), ports});

    const QFileInfoList images = directory.entryInfoList({QStringLiteral("*.eep")},
                                                         QDir::Files | QDir::System | QDir::Hidden, QDir::Name);
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QFileInfo &image = images.at(i);
        // The list is sorted by name, so the first 200 images, at 0 to 199, go in, and each one
        // from 200 on gets its own line in `skipped`.
        if (i >= kMaxImageFiles) {
            collector.skip(image.fileName(), QStringLiteral("mehr als %1 .eep-Dateien").arg(kMaxImageFiles));
            continue;
        }
        collector.addFile(image.fileName(), image.filePath(), kImageFileLimit, false);
    }
    // These records can grow long and their newest lines are at the end, so only the tail is taken
    // instead of refusing a large file.
    for (const char *record : {"terminal_log.txt", "CAN_LOG.txt"}) {
        const QString name = QString::fromLatin1(record);
        collector.addFile(name, directory.filePath(name), kRecordTailBytes, true);
    }
    const QStringList logs = ToolLog::filePaths(sources.programDirectory);
    for (qsizetype i = 0; i < logs.size(); ++i) {
        const QString name = QStringLiteral("logs/") + QFileInfo(logs.at(i)).fileName();
        // The renamed files are there once the log has grown; only the
        // first counts as missing.
        if (i > 0 && !QFileInfo(logs.at(i)).exists() && !QFileInfo(logs.at(i)).isSymLink())
            continue;
        collector.addFile(name, logs.at(i), ToolLog::kFileBytes, true);
    }

    // Stands after the last addFile(), so the list of skipped files is complete, and before the
    // replacement below, which then covers this text as well.
    collector.entries.push_front(
        {QStringLiteral("version.txt"), versionText(sources, collector.skipped).toUtf8()});

    // A second pass besides withoutSecretValues(): it finds a known secret wherever it stands, in
    // a log or under a harmless settings key, while the first also removes values that are in no
    // store.
    const QByteArrayList secrets = secretForms(sources.secrets);
    for (Entry &entry : collector.entries) {
        for (const QByteArray &secret : secrets)
            entry.bytes.replace(secret, kPlaceholder);
    }

    QString why;
    const std::optional<QByteArray> archive = archiveBytes(collector.entries, why);
    if (!archive) {
        qCWarning(lcService).noquote() << "Supportpaket" << shown(outPath) << "nicht erstellt:" << why;
        result.errorText = QStringLiteral("Das Supportpaket %1 konnte nicht erstellt werden (%2).").arg(shown(outPath), why);
        return result;
    }
    const localfile::WriteResult saved = localfile::saveFile(outPath, *archive);
    if (!saved.ok) {
        result.errorText = saved.errorText;
        return result;
    }
    // The names are reported only once the file is saved; after a failure `entries` and `skipped`
    // stay empty and only the error text is set.
    for (const Entry &entry : collector.entries)
        result.entries << entry.name;
    result.skipped = collector.skipped;
    result.ok = true;
    qCInfo(lcService).noquote() << "Supportpaket" << shown(outPath) << "geschrieben," << result.entries.size()
                                << "Dateien";
    return result;
}

} // namespace supportbundle
