#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QString>

namespace devicesim {

// The --log file: one line per event, milliseconds since start first.
// Flushed line by line, so a killed simulator still leaves its story.
class EventLog {
public:
    // Appends to `path`; false with `*error` set when it cannot be opened.
    bool open(const QString &path, QString *error);
    void write(const QString &line);

private:
    QFile m_file;
    QElapsedTimer m_clock;
};

} // namespace devicesim
