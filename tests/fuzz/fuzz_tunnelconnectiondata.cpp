// The tunnel's connection data file "/CAN/<connect ID>.dat" ("connectid.sys"
// once downloaded): seven fields, separated by commas and line breaks. Its
// port and baud rate are read as the relay reads them. The same bytes, as
// UTF-8, serve as a typed connect ID, which must stay one file name under
// /CAN/ of the update server.

#include "fuzzsupport.h"

#include "platform/serialport.h"
#include "core/connectiondata.h"

namespace {

const QString kHost = QStringLiteral("updates.example");

void checkConnectId(const QString &connectId)
{
    const QString path = connectiondata::filePath(connectId);
    fuzzsupport::check(path.startsWith(QLatin1String("/CAN/")) && path.endsWith(QLatin1String(".dat")),
                       "a connection data path lies in /CAN/");
    const QString name = path.mid(5);
    fuzzsupport::check(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('?'))
                           && !name.contains(QLatin1Char('#')) && !name.contains(QLatin1Char('\\')),
                       "the connect ID stays one path segment");
    const QUrl url = connectiondata::fileUrl(kHost, 0, connectId);
    fuzzsupport::check(url.isValid() && url.host() == kHost && !url.hasQuery() && !url.hasFragment(),
                       "the URL asks the update server for a file");
    fuzzsupport::check(url.path(QUrl::FullyEncoded) == path, "the URL's path is the file's path");
}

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
    const QByteArray content = fuzzsupport::bytesOf(data, size);
    checkConnectId(QString::fromUtf8(content));

    const connectiondata::TunnelConnectionDataResult parsed = connectiondata::parseTunnelConnectionData(content);
    if (!parsed.data) {
        fuzzsupport::check(!parsed.problem.isEmpty(), "unusable connection data says why");
        return 0;
    }
    const connectiondata::TunnelConnectionData &connection = *parsed.data;
    fuzzsupport::check(connection.loopback.has_value() == parsed.problem.isEmpty(), "a bad loopback flag is the only problem");
    if (const std::optional<quint16> port = connectiondata::portNumber(connection.tcpPort))
        fuzzsupport::check(*port >= 1, "a port is 1 to 65535");
    else
        fuzzsupport::check(connectiondata::noPortNumberLine(connection.tcpPort).endsWith(connection.tcpPort), "the line names the text");
    if (const std::optional<LineSettings> line = LineSettings::fromText(connection.baudRate + QStringLiteral(",n,8,1"))) {
        fuzzsupport::check(line->baudRate > 0, "a baud rate is positive");
        fuzzsupport::check(LineSettings::fromText(line->toText()) == line, "line settings read back as written");
    }
    return 0;
}
