#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace devicesim {

// A file that receives, raw and appended, every byte a protocol hears. Each
// chunk goes out in one unbuffered write before the next chunk is read from
// the line, so a reader finds the bytes there as soon as the device has them.
class RecordFile {
public:
    // Appends to `path` (created if missing); false with `*error` set when it
    // cannot be opened. `option` names the file in that error.
    bool open(const QString &path, const QString &option, QString *error);
    void append(const QByteArray &bytes);

private:
    QFile m_file;
};

} // namespace devicesim
