/*
 * Appends raw chunks to an unbuffered file; until open() has succeeded, append() quietly does
 * nothing, so callers can pass bytes on without checking whether recording is on.
 */
#include "recordfile.h"

namespace devicesim {

bool RecordFile::open(const QString &path, const QString &option, QString *error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        *error = QStringLiteral("--%1: cannot open %2: %3").arg(option, path, m_file.errorString());
        return false;
    }
    return true;
}

void RecordFile::append(const QByteArray &bytes)
{
    if (m_file.isOpen() && !bytes.isEmpty())
        m_file.write(bytes);
}

} // namespace devicesim
