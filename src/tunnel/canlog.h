#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

// CAN_LOG.txt, the tunnel's log file: one line per entry, each ended by
// CR LF, bytes written as they are. It stays open while a connection is up.
//
// Lines are buffered and reach the disk at `flush()` (the relay's state
// timer calls it) and at `close()`, so a flood of frames costs no system
// call per frame. A failure to open or write is told once, through
// `takeProblem()`, until the file is opened again; the relay goes on
// without the lines. The file is opened without following a link: a link
// in its place is such a failure.
//
// The file never grows past `rotateBytes`: lines that would take it further
// go to a new file, and the old one becomes CAN_LOG.1.txt beside it (in
// place of an earlier one), so the two hold at most twice that on disk. The
// new file's first line is kRotatedLine.
class CanLog {
public:
    static constexpr qint64 kRotateBytes = 64 * 1024 * 1024;
    static constexpr const char *kRotatedLine = "++CAN_LOG.txt FULL - EARLIER LINES IN CAN_LOG.1.txt";

    explicit CanLog(QString path, qint64 rotateBytes = kRotateBytes);
    ~CanLog();
    CanLog(const CanLog &) = delete;
    CanLog &operator=(const CanLog &) = delete;

    // Opens for appending, creating the file; does nothing while open.
    void open();
    void close();
    bool isOpen() const { return m_open; }

    // Appends `line` and CR LF; nothing while closed.
    void writeLine(QByteArrayView line);
    void writeLine(QByteArrayView prefix, QByteArrayView bytes);
    void flush();

    // What went wrong since the last call, once; empty otherwise.
    QString takeProblem();

    // The file that takes the lines of a full one.
    QString olderPath() const;

private:
    bool openFile();
    bool rotate();
    void noteFailure(const QString &sentence);

    QString m_path;
    qint64 m_rotateBytes;
    QFile m_file;
    qint64 m_size = 0;
    QByteArray m_pending;
    bool m_open = false;
    bool m_failed = false;
    QString m_problem;
};
