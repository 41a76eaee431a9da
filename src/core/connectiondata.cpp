/*
 * Builds the addresses of connection data files and turns their content, as well as single port
 * and baud texts, into checked values. File content is cut into lines, then into fields without
 * outer blanks, and all fields land in one flat list that is read by position. Refused input comes
 * back as an empty optional or as a problem line for the caller to show. No state is kept between
 * calls.
 */
#include "core/connectiondata.h"

#include "core/textfields.h"
#include "platform/webdownload.h"

#include <QStringList>

namespace connectiondata {

namespace {

constexpr int kTunnelFieldCount = 7;
constexpr int kMaxPortNumber = 65535;

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

QString withoutBlanks(const QString &field)
{
    qsizetype start = 0;
    qsizetype end = field.size();
    while (start < end && isBlank(field.at(start)))
        ++start;
    while (end > start && isBlank(field.at(end - 1)))
        --end;
    return field.mid(start, end - start);
}

// Compares with '0' to '9' because QChar::isDigit() would also accept the digits of other scripts.
// Signs, decimal points and inner blanks fail as well.
bool isDecimalDigits(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// The lines of `text`, split at CR LF, CR and LF; line breaks at the end of
// the text open no further line, and an empty text has no line at all.
QStringList linesOf(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && isLineBreak(text.at(end - 1)))
        --end;
    text.truncate(end);
    if (text.isEmpty())
        return {};
    // CR LF has to be replaced first: replacing CR alone before it would turn one line end into
    // two and add an empty field that shifts the rest.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.split(QLatin1Char('\n'));
}

} // namespace

QString filePath(const QString &fileName)
{
    // A name "a/b" gives "/CAN/a%2Fb.dat".
    return QLatin1String("/CAN/") + QString::fromLatin1(QUrl::toPercentEncoding(fileName)) + QLatin1String(".dat");
}

QUrl fileUrl(const QString &host, int port, const QString &fileName)
{
    // The host and port are set with a bare "/" as the path, which the encoded path then replaces.
    QUrl url = webServerUrl(QStringLiteral("http"), host, port, QStringLiteral("/"));
    // The path is encoded already; StrictMode keeps its escapes as they are.
    url.setPath(filePath(fileName), QUrl::StrictMode);
    return url;
}

std::optional<quint16> portNumber(const QString &text)
{
    const QString field = withoutBlanks(text);
    if (!isDecimalDigits(field))
        return std::nullopt;
    // Digits only, so the leading number is the whole field.
    const std::optional<double> number = textfields::leadingNumber(field);
    // The range is checked on the double, before the cast: 65536 is refused here and does not wrap
    // to port 0.
    if (!number || *number < 1 || *number > kMaxPortNumber)
        return std::nullopt;
    return static_cast<quint16>(*number);
}

QString noPortNumberLine(const QString &text)
{
    return QLatin1String("++TCP-PORT IS NO NUMBER: ") + text;
}

TunnelConnectionDataResult parseTunnelConnectionData(const QByteArray &content)
{
    QStringList fields;
    for (const QString &line : linesOf(textfields::fromBytes(content))) {
        for (const QString &field : textfields::split(line))
            fields.append(withoutBlanks(field));
    }

    TunnelConnectionDataResult result;
    if (fields.size() < kTunnelFieldCount) {
        result.problem = QStringLiteral("++CONNECTIONDATA INCOMPLETE: %1 OF %2 FIELDS")
                             .arg(fields.size())
                             .arg(kTunnelFieldCount);
        return result;
    }

    TunnelConnectionData data;
    data.host = fields.mid(0, 4).join(QLatin1Char('.'));
    data.tcpPort = fields.at(4);
    data.baudRate = fields.at(5);
    const std::optional<LineSettings> lineSettings = tunnelLineSettings(data.baudRate);
    if (!lineSettings) {
        // Relaying at another speed than the server's would only garble the frames.
        result.problem = invalidBaudRateLine(data.baudRate);
        return result;
    }
    data.lineSettings = *lineSettings;
    const QString &loopback = fields.at(6);
    if (loopback == QLatin1String("0"))
        data.loopback = false;
    else if (loopback == QLatin1String("1"))
        data.loopback = true;
    else
        result.problem = QLatin1String("++LOOPBACK FLAG NOT 0 OR 1: ") + loopback;
    // Data is set even after a bad loopback field, so a caller has to look at both members: a
    // problem line alone does not mean that nothing applies.
    result.data = data;
    return result;
}

std::optional<LineSettings> tunnelLineSettings(const QString &baudField)
{
    // Digits alone also keep commas out, which would shift the parts of the settings text built
    // next.
    if (!isDecimalDigits(baudField))
        return std::nullopt;
    const std::optional<LineSettings> settings = LineSettings::fromText(baudField + QStringLiteral(",n,8,1"));
    // A text that parses may still name a speed the port does not support, hence the second test.
    if (!settings || !isSupportedBaudRate(settings->baudRate))
        return std::nullopt;
    return settings;
}

QString invalidBaudRateLine(const QString &baudField)
{
    return QLatin1String("++INVALID BAUDRATE: ") + baudField;
}

} // namespace connectiondata
