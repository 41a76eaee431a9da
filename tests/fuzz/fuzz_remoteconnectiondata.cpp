// The remote service's connection data, the reply for "/CAN/R_<serial>.dat":
// six comma-separated fields, a web page meaning none. The same bytes, as
// UTF-8, serve as the serial number text the path is built from (the
// recovery number is typed by the user).

#include "fuzzsupport.h"

#include "service/remoteconnectiondata.h"

namespace {

const QString kHost = QStringLiteral("updates.example");

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::quietLogs();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > fuzzsupport::kMaxInputBytes)
        return 0;
    const QByteArray reply = fuzzsupport::bytesOf(data, size);

    const QString serialNumberText = QString::fromUtf8(reply);
    const QString path = remoteconnectiondata::filePath(serialNumberText);
    fuzzsupport::check(path.startsWith(QLatin1String("/CAN/R_")) && path.endsWith(QLatin1String(".dat"))
                           && path.count(QLatin1Char('/')) == 2 && !path.contains(QLatin1Char('?'))
                           && !path.contains(QLatin1Char('#')),
                       "the serial number text stays one file name in /CAN/");
    const QUrl url = remoteconnectiondata::fileUrl(kHost, 0, serialNumberText);
    fuzzsupport::check(url.isValid() && url.host() == kHost && url.path(QUrl::FullyEncoded) == path,
                       "the URL asks the update server for that file");

    const std::optional<remoteconnectiondata::RemoteConnectionData> connection =
        remoteconnectiondata::parseRemoteConnectionData(reply);
    if (!connection)
        return 0;
    fuzzsupport::check(!reply.startsWith('<'), "a web page is no connection data");
    fuzzsupport::check(connection->port >= 1, "a port is 1 to 65535");
    return 0;
}
