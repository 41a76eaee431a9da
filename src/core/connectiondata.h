#pragma once

#include "platform/serialport.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The connection data files on the update server: where they are asked for,
// the tunnel's file format, and the port number rule that the tunnel's
// `tcpport` box and the remote service's reply share.
namespace connectiondata {

// "/CAN/" + `fileName` + ".dat", percent-encoded as it goes on the wire. Every
// character but letters, digits, "-", ".", "_" and "~" is encoded ("/", "\",
// "?", "#" and "%" among them), so the name stays one path segment and
// cannot leave /CAN/ nor start a query; with ".dat" behind it, ".." is only
// the file name "...dat".
QString filePath(const QString &fileName);

// The HTTP URL of that file on `host`; `port` 0 is the default port. Build it
// here rather than with webServerUrl(), which takes a path not yet encoded
// and would encode the percent signs of filePath() a second time.
QUrl fileUrl(const QString &host, int port, const QString &fileName);

// A TCP port written as decimal text: blanks around it allowed, nothing else,
// 1 to 65535. "4000abc", "40.5" and "0" are no port; nothing is guessed from
// a leading part, since a wrong port would connect somewhere else.
std::optional<quint16> portNumber(const QString &text);

// The window log line for a `tcpport` text that portNumber() refuses.
QString noPortNumberLine(const QString &text);

// The tunnel's connection data file: seven fields.
struct TunnelConnectionData {
    QString host;                 // fields 1 to 4 joined with "."
    QString tcpPort;              // field 5, as the `tcpport` box shows it
    QString baudRate;             // field 6, as "++BAUDRATE: " shows it
    LineSettings lineSettings;    // field 6 + ",n,8,1"
    std::optional<bool> loopback; // field 7; unset when it is neither "0" nor "1"
};

struct TunnelConnectionDataResult {
    // Unset when the file has fewer than seven fields or a baud field the
    // port cannot take: then nothing of it applies.
    std::optional<TunnelConnectionData> data;
    // A line for the window log when something was wrong (too few fields, a
    // loopback field other than 0 or 1); empty otherwise.
    QString problem;
};

// Reads the file (one character per byte). Fields are separated by commas and
// line breaks (CR LF, CR or LF); blanks and tabs around a field are dropped.
// Each separator ends a field, so an empty field ("10,,0") or an empty line
// keeps its place as an empty text rather than shifting the rest; line breaks
// at the very end of the file end the last field and open none. Only the
// first seven fields are read. The baud field must be a whole number in
// decimal digits that the port takes as its speed (tunnelLineSettings()),
// else the file cannot be used. A bad loopback field leaves `loopback` unset
// and the other fields apply. The port is not checked here: the user may
// still edit the box, so it is read with portNumber() where it is used.
TunnelConnectionDataResult parseTunnelConnectionData(const QByteArray &content);

// The tunnel port's line settings for a baud field: the field followed by
// ",n,8,1"; nothing when the field is not decimal digits alone or the port
// cannot run at that speed.
std::optional<LineSettings> tunnelLineSettings(const QString &baudField);

// The window log line for a baud field that tunnelLineSettings() refuses.
QString invalidBaudRateLine(const QString &baudField);

} // namespace connectiondata
