#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

// An append-only text file that is renamed once it would grow past a size:
// "name" becomes "name.1", "name.1" becomes "name.2" and so on, the oldest
// kept one is replaced. The file and its folder are never written through a
// symbolic link (a link at either is refused, see localfile). Not thread
// safe: the caller serialises appends.
class RotatingLogFile {
public:
    // `directory` is created on first use; `kept` renamed files are kept.
    RotatingLogFile(QString directory, QString fileName, qint64 maxBytes, int kept);

    // Appends `bytes` whole, renaming first when the file would grow past
    // the size. False with `errorText()` when the file cannot be written;
    // the next call tries again.
    bool append(const QByteArray &bytes);

    const QString &errorText() const { return m_error; }
    QString filePath() const;
    // The file and the renamed ones ("name", "name.1" ...), newest first,
    // whether they exist or not.
    QStringList filePaths() const;

private:
    bool open();
    void rotate();

    QString m_directory;
    QString m_fileName;
    qint64 m_maxBytes;
    int m_kept;
    QFile m_file;
    QString m_error;
};
