#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QFile;
class QSaveFile;

// Whole-file reads and the tool's own writes in the program directory.
//
// Every file the tool reads whole goes through readWholeFile, which refuses
// anything that is not a regular file (a device, a pipe, /dev/zero) and
// anything larger than the caller's limit before it reads a byte, so a file
// can never run the tool out of memory. Every file the tool writes goes
// through SafeFileWriter or openForAppend, which never follow a symbolic
// link: a link where the tool's file should be is refused with a sentence
// naming the file. The error texts are sentences for the user.
namespace localfile {

inline constexpr qint64 kMiB = 1024 * 1024;
// Text files the tool reads or downloads: settings' files, catalogue files,
// connection data, update information.
inline constexpr qint64 kTextFileLimit = 1 * kMiB;

// Why a read gave no bytes, for callers whose rules treat a missing file
// differently from one that must be refused.
enum class ReadFailure {
    None,
    Missing,      // no file of that name (also a link that leads nowhere)
    NotRegular,   // a directory, device, pipe or socket
    TooLarge,
    Unreadable,   // exists, but opening or reading it failed
};

struct ReadResult {
    std::optional<QByteArray> bytes;   // set on success
    QString errorText;                 // empty on success
    ReadFailure failure = ReadFailure::None;
};

// The whole file at `path` when it is a regular file of at most `maxBytes`.
// A link is followed: what counts is the file it leads to.
ReadResult readWholeFile(const QString &path, qint64 maxBytes);

// The sentence for a file larger than `maxBytes`, e.g. for a download.
QString tooLargeText(const QString &path, qint64 maxBytes);

// A limit in words: "1 MiB", "4194176 Byte".
QString byteCountText(qint64 bytes);

// True when `path` itself is a symbolic link (dangling or not).
bool isSymbolicLink(const QString &path);

// The sentence that refuses to write through the link `path`.
QString linkRefusedText(const QString &path);

struct WriteResult {
    bool ok = false;
    QString errorText;   // empty when ok
};

// Replaces a file as a whole: the bytes go to a temporary file beside it,
// every write is checked (unbuffered, so a full disk fails the write that met
// it), the file is synced, and only then renamed over the old one. Any failure
// keeps the old file as it was and says why. A link at the target is refused
// before anything is written.
class SafeFileWriter {
public:
    explicit SafeFileWriter(QString path);
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter &) = delete;
    SafeFileWriter &operator=(const SafeFileWriter &) = delete;

    // Refuses a link and creates the temporary file.
    WriteResult open();
    // False once a write failed; later writes do nothing.
    bool write(const QByteArray &bytes);
    // Syncs and renames; after a failed write it discards instead.
    WriteResult commit();
    // Drops the temporary file; the old file stays.
    void cancel();

    const QString &path() const { return m_path; }

private:
    QString m_path;
    QSaveFile *m_file = nullptr;
    QString m_error;
};

// One call for a file written whole.
WriteResult saveFile(const QString &path, const QByteArray &bytes);

// Opens `file` for appending at `path` (created when missing) without
// following a link, unbuffered. On failure `errorText` says why.
bool openForAppend(QFile &file, const QString &path, QString *errorText);

} // namespace localfile
