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
// without the lines.
class CanLog {
public:
    explicit CanLog(QString path);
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

private:
    void noteFailure(const QString &what);

    QFile m_file;
    QByteArray m_pending;
    bool m_open = false;
    bool m_failed = false;
    QString m_problem;
};
