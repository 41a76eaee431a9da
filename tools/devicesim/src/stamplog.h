#pragma once

#include <QFile>
#include <QString>

#include <string>

namespace devicesim {

// One line "<sequence> <nanoseconds>\n" per data frame written to the line.
// Lines collect in memory and reach the file every kFlushLines lines, on
// flush() and when the log goes, so stamping costs no system call.
class StampLog {
public:
    static constexpr int kFlushLines = 4096;

    StampLog() = default;
    ~StampLog();
    StampLog(const StampLog &) = delete;
    StampLog &operator=(const StampLog &) = delete;

    // Replaces `path`; false with `*error` set when it cannot be opened.
    bool open(const QString &path, QString *error);
    void add(quint32 sequence, qint64 ns);
    void flush();

private:
    QFile m_file;
    std::string m_lines;
    int m_count = 0;
};

} // namespace devicesim
