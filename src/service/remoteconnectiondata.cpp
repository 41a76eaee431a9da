/*
 * Locates a device's connection data on the update server and turns the reply into host, port and
 * baud rate, giving nothing rather than a partly filled result when a check fails.
 */
#include "service/remoteconnectiondata.h"

#include "core/textfields.h"
#include "core/connectiondata.h"

#include <QStringList>

namespace remoteconnectiondata {

namespace {

constexpr int kFieldCount = 6;

QString fileName(const QString &serialNumberText)
{
    return QLatin1String("R_") + serialNumberText;
}

} // namespace

QString filePath(const QString &serialNumberText)
{
    return connectiondata::filePath(fileName(serialNumberText));
}

QUrl fileUrl(const QString &host, int port, const QString &serialNumberText)
{
    return connectiondata::fileUrl(host, port, fileName(serialNumberText));
}

std::optional<RemoteConnectionData> parseRemoteConnectionData(const QByteArray &reply)
{
    if (reply.isEmpty() || reply.startsWith('<'))
        return std::nullopt;
    const QStringList fields = textfields::split(textfields::fromBytes(reply));
    if (fields.size() < kFieldCount)
        return std::nullopt;
    const std::optional<quint16> port = connectiondata::portNumber(fields.at(4));
    if (!port)
        return std::nullopt;
    return RemoteConnectionData{fields.mid(0, 4).join(QLatin1Char('.')), *port, fields.at(5)};
}

} // namespace remoteconnectiondata
